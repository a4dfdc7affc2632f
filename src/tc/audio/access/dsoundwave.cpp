/*
 * Reads and writes RIFF WAVE files and uses them to play and record through the direct sound
 * library, which is loaded at run time. Playback loads a file's whole data chunk into one sound
 * buffer and starts it; recording captures into one buffer, sleeps for the requested time, then
 * hands the captured bytes to the writer. The reader must open a file before its data can be
 * started and read, and the writer gathers everything in memory until it closes. Both device
 * classes keep raw pointers that Close releases and nulls, so it can run after any failure and
 * again from the destructor.
 */
#include "tc/audio/access/dsoundwave.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/windows/wmi.h"

namespace ds = platform::dsound;

namespace {

constexpr std::uint32_t riffId = platform::fourCc('R', 'I', 'F', 'F'), waveId = platform::fourCc('W', 'A', 'V', 'E'),
                        fmtId = platform::fourCc('f', 'm', 't', ' '), dataId = platform::fourCc('d', 'a', 't', 'a');

// Emits the lowest byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00
// 00.
void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The id must hold at least four characters. An odd body gets a padding byte that the size field
// leaves out: 5 bytes are written with size 5 and take 6, which keeps the next chunk on an even
// offset.
void chunk(std::string& out, const char* id, const std::string& body) {
    out.append(id, 4);
    putLe(out, static_cast<std::uint32_t>(body.size()), 4);
    out += body;
    if (body.size() & 1) out.push_back('\0');
}

}  // namespace

// On an unknown flag the caller's record is left untouched. The last two fields are derived: 2
// channels of 16 bits give a block of 4 bytes, and at 44100 samples per second 176400 bytes per
// second.
bool WaveFormatOfFlag(std::uint32_t flag, ds::WaveFormatEx& format) {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0, bits = 0;
    if (!platform::waveFormatOfFlag(flag, rate, channels, bits)) return false;
    format = {};
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
    format.avgBytesPerSec = rate * format.blockAlign;
    return true;
}

std::uint32_t WaveFileReader::Open(const std::string& file) {
    Close();
    const std::string path = platform::multimediaReadPath(file);
    if (path.empty()) return waveFileFailed;
    file_ = platform::mmioOpenRead(path);
    platform::MmioChunk fmt;
    // Only 16 bytes are read into this; the last two stay zero, so a PCM format is kept with an
    // extra-byte count of 0.
    std::uint8_t head[18] = {};
    // The tests run in file order: the RIFF chunk must be entered before "fmt " is looked for
    // inside it, and its size is checked before the fixed 16 bytes are read.
    if (!file_ || !platform::mmioDescend(*file_, riff_, nullptr, riffId, waveId) ||
        !platform::mmioDescend(*file_, fmt, &riff_, fmtId) || fmt.size < 16 || platform::mmioRead(*file_, head, 16) != 16) {
        Close();
        return waveFileFailed;
    }
    std::vector<std::uint8_t> format(head, head + 18);
    const bool pcm = (head[0] | head[1] << 8) == ds::formatPcm;
    // The fields are put together from little-endian bytes: the rate from offset 4, the channels
    // from 2 and the bits per sample from 14.
    if (pcm && !platform::playablePcmFormat(head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24,
                                            static_cast<std::uint16_t>(head[2] | head[3] << 8),
                                            static_cast<std::uint16_t>(head[14] | head[15] << 8))) {
        Close();
        return waveFileFailed;
    }
    if (!pcm) {
        // Another coding: its extra bytes follow the 16 (their count first), all inside the chunk.
        std::uint8_t size[2];
        if (fmt.size < 18 || platform::mmioRead(*file_, size, 2) != 2) {
            Close();
            return waveFileFailed;
        }
        const std::uint32_t extra = size[0] | size[1] << 8;
        format[16] = size[0];
        format[17] = size[1];
        format.resize(18 + extra);
        // The count comes from the file, so it is held against the chunk size first. With 4 extra
        // bytes the chunk must be at least 22 long.
        if (fmt.size < 18 + extra || platform::mmioRead(*file_, format.data() + 18, extra) != extra) {
            Close();
            return waveFileFailed;
        }
    }
    platform::mmioAscend(*file_, fmt);
    // Stored last, so a header that fails partway never leaves a format behind.
    format_ = std::move(format);
    return 0;
}

// Gives a default record when no format is held, as after Close. For other codings the extra bytes
// are left out.
ds::WaveFormatEx WaveFileReader::PcmFormat() const {
    ds::WaveFormatEx f;
    if (format_.size() >= sizeof f) std::memcpy(&f, format_.data(), sizeof f);
    return f;
}

std::uint32_t WaveFileReader::StartDataRead() {
    platform::MmioChunk data;
    // Going back to the start of the RIFF contents lets this be called again at any time to
    // rewind, wherever earlier reads stopped. A failure closes the reader, which also drops its
    // format.
    if (!file_ || !platform::mmioSeek(*file_, riff_.dataOffset) || !platform::mmioDescend(*file_, data, &riff_, dataId)) {
        Close();
        return waveFileFailed;
    }
    dataBytes_ = left_ = data.size;
    return 0;
}

std::uint32_t WaveFileReader::Read(std::uint32_t count, std::uint8_t* buffer, std::uint32_t& read) {
    read = 0;
    if (!file_ || !buffer) return waveFileFailed;
    // Asking for more than is left is no error: 100 with 40 left reads 40 and answers 0. Failure
    // means the file held fewer bytes than its data chunk announced, and `read` still tells how
    // many arrived.
    const std::uint32_t wanted = std::min(count, left_);
    read = static_cast<std::uint32_t>(platform::mmioRead(*file_, buffer, wanted));
    left_ -= read;
    return read == wanted ? 0 : waveFileFailed;
}

void WaveFileReader::Close() {
    file_.reset();
    format_.clear();
    riff_ = {};
    dataBytes_ = left_ = 0;
}

WaveFileWriter::~WaveFileWriter() {
    // A writer destroyed while still open writes its file here, with a sample count of 0.
    if (open_) Close(0);
}

// No file is written yet; this settles the path and format and starts with empty data. The caller
// must supply 18 bytes even for PCM, of which 16 are kept. Another coding with 4 extra bytes keeps
// 22.
std::uint32_t WaveFileWriter::Create(const std::string& file, const std::vector<std::uint8_t>& format) {
    path_ = platform::multimediaFilePath(file);
    if (path_.empty() || format.size() < 18) return waveFileFailed;
    const bool pcm = (format[0] | format[1] << 8) == ds::formatPcm;
    const std::size_t size = pcm ? 16 : 18 + static_cast<std::size_t>(format[16] | format[17] << 8);
    if (format.size() < size) return waveFileFailed;
    format_.assign(format.begin(), format.begin() + static_cast<std::ptrdiff_t>(size));
    data_.clear();
    open_ = true;
    return 0;
}

std::uint32_t WaveFileWriter::Write(std::uint32_t count, const std::uint8_t* bytes) {
    if (!open_ || (count && !bytes)) return waveFileFailed;
    data_.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
}

std::uint32_t WaveFileWriter::Close(std::uint32_t samples) {
    if (!open_) return waveFileFailed;
    // Cleared before the write, so the destructor does not write a second time, even when the
    // write fails.
    open_ = false;
    // The form type goes in without a size of its own, and the outer RIFF size counts it. PCM with
    // 100 data bytes gives 4 + 24 + 12 + 108 = 148, in a file of 156 bytes.
    std::string body = "WAVE", fact;
    chunk(body, "fmt ", std::string(format_.begin(), format_.end()));
    putLe(fact, samples, 4);
    chunk(body, "fact", fact);
    chunk(body, "data", data_);
    std::string file;
    chunk(file, "RIFF", body);
    data_.clear();
    return platform::writeFileAtomic(path_, file, 0600, false) ? 0 : waveFileFailed;
}

DSoundPlay::DSoundPlay() {
    library_ = platform::openLibrary(ds::libraryName);
    // Without the library or its entry point this stays null, and Open then answers
    // notImplemented.
    if (library_) create_ = reinterpret_cast<ds::CreateFunction>(platform::librarySymbol(library_, ds::createName));
}

DSoundPlay::~DSoundPlay() {
    // The sound objects' code lives in the library, so they must be released before it is
    // unloaded.
    Close();
    if (library_) platform::closeLibrary(library_);
}

std::uint32_t DSoundPlay::Open(std::uintptr_t window, const char* file) {
    if (!create_) return ds::notImplemented;
    // An existing sound object is reused, so opening another file does not create the device
    // again.
    std::uint32_t result = sound_ ? 0 : create_(nullptr, &sound_, nullptr);
    // Setting the primary buffer's format below requires the priority level, so this has to come
    // first.
    if (result == 0) result = sound_->SetCooperativeLevel(window, ds::cooperativePriority);
    if (result == 0) {
        ds::BufferDescription primaryDescription;
        primaryDescription.flags = ds::capsPrimaryBuffer;
        ds::SoundBuffer* primary = nullptr;
        result = sound_->CreateSoundBuffer(&primaryDescription, &primary, nullptr);
        if (result == 0) {
            ds::WaveFormatEx f;
            WaveFormatOfFlag(2048, f);
            result = primary->SetFormat(&f);
            primary->Release();
        }
    }
    if (result == 0) {
        // The previous file's reader and buffer go before the new ones are made. Each pointer is
        // nulled at once, so the Close on the failure path cannot free it twice.
        delete reader_;
        reader_ = nullptr;
        if (buffer_) buffer_->Release();
        buffer_ = nullptr;
        reader_ = new WaveFileReader;
        result = reader_->Open(file ? file : "");
        if (result == 0) result = reader_->StartDataRead();
        if (result == 0) {
            const ds::WaveFormatEx f = reader_->PcmFormat();
            ds::BufferDescription d;
            d.flags = ds::capsStatic | ds::capsGlobalFocus;
            // The buffer takes the entire data chunk, so playing needs no refilling.
            d.bufferBytes = reader_->DataBytes();
            d.format = &f;
            result = sound_->CreateSoundBuffer(&d, &buffer_, nullptr);
            bufferBytes_ = d.bufferBytes;
        }
    }
    if (result != 0) {
        Close();
        return result;
    }
    // Filling the buffer: its failures are not reported (the buffer then plays what it holds).
    std::vector<std::uint8_t> block(bufferBytes_);
    std::uint32_t read = 0;
    reader_->Read(bufferBytes_, block.data(), read);
    // Puts the reader back at the start of the data, with its count of bytes left restored.
    reader_->StartDataRead();
    void* first = nullptr;
    std::uint32_t firstBytes = 0;
    if (buffer_->Lock(0, bufferBytes_, &first, &firstBytes, nullptr, nullptr, 0) == 0 && first) {
        // The smaller count bounds the copy on both sides: a short file read and a short locked
        // region.
        std::memcpy(first, block.data(), std::min(firstBytes, read));
        buffer_->Unlock(first, firstBytes, nullptr, 0);
    }
    return 0;
}

std::uint32_t DSoundPlay::Play() { return buffer_ ? buffer_->Play(0, 0, 0) : ds::uninitialized; }

// A failed Play does not hang the wait, because a buffer that is missing or not playing counts as
// done. The caller still gets Play's own result.
std::uint32_t DSoundPlay::PlayAndWait() {
    const std::uint32_t result = Play();
    while (!IsDone()) {
    }
    return result;
}

// The buffer is released before the object that created it. The library stays loaded, so Open may
// follow.
std::uint32_t DSoundPlay::Close() {
    delete reader_;
    reader_ = nullptr;
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
    if (sound_) sound_->Release();
    sound_ = nullptr;
    bufferBytes_ = 0;
    return 0;
}

std::uint32_t DSoundPlay::Rewind() { return buffer_ ? buffer_->SetCurrentPosition(0) : ds::uninitialized; }

// A status that cannot be read counts as done, which keeps a waiting caller from looping on a
// broken device.
bool DSoundPlay::IsDone() {
    std::uint32_t status = 0;
    return !buffer_ || buffer_->GetStatus(&status) != 0 || !(status & ds::statusPlaying);
}

DSoundRec::DSoundRec() {
    library_ = platform::openLibrary(ds::libraryName);
    if (library_)
        create_ = reinterpret_cast<ds::CaptureCreateFunction>(platform::librarySymbol(library_, ds::captureCreateName));
}

DSoundRec::~DSoundRec() {
    Close();
    if (library_) platform::closeLibrary(library_);
}

std::uint32_t DSoundRec::Open(std::uint32_t flag) {
    if (!create_) return ds::notImplemented;
    // COM is joined at most once between two closes. The flag makes Close leave it only if the
    // join succeeded, keeping the two calls balanced.
    if (!comJoined_) {
        const std::int32_t joined = platform::comInitialize(false);
        if (joined < 0) return static_cast<std::uint32_t>(joined);
        comJoined_ = true;
    }
    std::uint32_t result = capture_ ? 0 : create_(nullptr, &capture_, nullptr);
    if (result != 0) {
        Close();
        return result;
    }
    if (!WaveFormatOfFlag(flag, format_)) {
        Close();
        return ds::badFormat;
    }
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
    ds::CaptureBufferDescription d;
    // Room for ten seconds at the format's byte rate; 176400 bytes per second needs 1764000 bytes.
    d.bufferBytes = 10 * format_.avgBytesPerSec;
    d.format = &format_;
    result = capture_->CreateCaptureBuffer(&d, &buffer_, nullptr);
    if (result != 0) {
        Close();
        return result;
    }
    return 0;
}

std::uint32_t DSoundRec::Record(std::uint32_t milliseconds, const char* file) {
    if (!buffer_) return ds::uninitialized;
    // Frees the format and writer and passes the result through, so each early return is one
    // statement. The successful path uses it too, for the clean-up alone.
    const auto fail = [this](std::uint32_t result) {
        delete actualFormat_;
        actualFormat_ = nullptr;
        delete writer_;
        writer_ = nullptr;
        return result;
    };
    actualFormat_ = new std::vector<std::uint8_t>(sizeof(ds::WaveFormatEx));
    ds::WaveFormatEx actual;
    // The file's header is built from the format the buffer reports, so that it describes the
    // captured bytes.
    std::uint32_t result = buffer_->GetFormat(&actual, sizeof actual, nullptr);
    if (result != 0) return fail(result);
    std::memcpy(actualFormat_->data(), &actual, sizeof actual);
    writer_ = new WaveFileWriter;
    // Creating the writer before capture starts means an unusable path is reported without waiting
    // out the recording.
    if ((result = writer_->Create(file ? file : "", *actualFormat_)) != 0) return fail(result);
    if ((result = buffer_->Start(0)) != 0) return fail(result);
    // Blocks the calling thread for the whole recording.
    platform::sleepMs(milliseconds);
    buffer_->Stop();
    std::uint32_t readAt = 0;
    if ((result = buffer_->GetCurrentPosition(nullptr, &readAt)) != 0) return fail(result);
    void* first = nullptr;
    std::uint32_t firstBytes = 0;
    // With nothing captured the lock is skipped and firstBytes stays 0, so a file with an empty
    // data chunk is written. Otherwise the region runs from 0 to the read position and cannot
    // wrap, which is why no second part is asked for.
    if (readAt) {
        if ((result = buffer_->Lock(0, readAt, &first, &firstBytes, nullptr, nullptr, 0)) != 0) return fail(result);
        result = writer_->Write(firstBytes, static_cast<const std::uint8_t*>(first));
        buffer_->Unlock(first, firstBytes, nullptr, 0);
        if (result != 0) return fail(result);
    }
    // The floor of 1 keeps the division below from dividing by zero for fewer than 8 bits per
    // sample.
    const std::uint32_t sampleBytes = std::max<std::uint32_t>(1, actual.bitsPerSample / 8);
    result = writer_->Close(firstBytes / sampleBytes);
    fail(0);
    return result;
}

std::uint32_t DSoundRec::Close() {
    delete actualFormat_;
    actualFormat_ = nullptr;
    delete writer_;
    writer_ = nullptr;
    if (buffer_) buffer_->Release();
    buffer_ = nullptr;
    if (capture_) capture_->Release();
    capture_ = nullptr;
    // COM is left last, after the capture objects that depend on it are released.
    if (comJoined_) platform::comUninitialize();
    comJoined_ = false;
    return 0;
}
