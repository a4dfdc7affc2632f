/*
 * Downloads a file and its list of running CRCs over plain sockets, recomputes the CRCs locally
 * and judges both the content and the speed. TransferFile drives it: it checks the two server
 * paths, clears leftovers, makes a private directory, fetches the list and then the data with
 * ReadFile, runs ComputeFileCrc, compares the lists and last of all looks at the rate. Failures
 * travel as ZunError, and the destructors of the socket and directory classes clean up on the way
 * out. The CRC table and the two remembered buffer sizes are file-level variables used without a
 * lock.
 */
#include "tc/network/sockets/httpclient.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/network/socket.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace {

constexpr std::size_t crcBlockSize = 65536;
// A receive during the header takes at most this much, so little of the body arrives outside the
// timed loop.
constexpr std::size_t firstReceiveSize = 256;
// A header that has not ended by then is not an answer of a file server.
constexpr std::size_t headerLimit = 16384;
constexpr std::size_t bodyReceiveSize = 16777216;
constexpr int windowSize = 16777216;
constexpr std::uint64_t longBodyBytes = 1048576;
constexpr std::uint64_t longBodyPauseMs = 6000;

std::uint32_t crcTable[256];
bool crcTableBuilt = false;
// Both stay at -1 until SetWindowSize has gone through completely; TransferFile puts them back to
// -1 at its start, so its speed error reports this transfer's sizes.
int oldReceiveSize = -1;
int newReceiveSize = -1;

// One socket of the client, closed on every way out.
class ClientSocket {
public:
    ClientSocket() = default;
    ~ClientSocket() { Close(); }
    // A copy would hold the same handle and close it a second time.
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    void Close() {
        platform::closeSocket(handle);
        // Forgetting the handle keeps the destructor, which runs after an explicit Close() too,
        // from closing a number the system may have given to another socket by then.
        handle = platform::invalidSocket;
    }
    platform::SocketHandle handle = platform::invalidSocket;
};

// Asks for the same size in both directions and reads each back, since the system may grant a
// different one. The sizes are remembered only when all steps succeed; an early -1 leaves the
// remembered ones as they were.
int SetWindowSize(platform::SocketHandle s, int size) {
    debugPrint("SetWindowSize() with size %d\n", size);
    int oldSend = 0, newSend = 0, oldReceive = 0, newReceive = 0;
    if (!platform::socketBufferSize(s, false, oldSend)) return -1;
    debugPrint("  Old send buffer size = %d\n", oldSend);
    if (!platform::setSocketBufferSize(s, false, size) || !platform::socketBufferSize(s, false, newSend)) return -1;
    debugPrint("  New send buffer size = %d\n", newSend);
    if (!platform::socketBufferSize(s, true, oldReceive)) return -1;
    debugPrint("  Old recv buffer size = %d\n", oldReceive);
    if (!platform::setSocketBufferSize(s, true, size) || !platform::socketBufferSize(s, true, newReceive)) return -1;
    debugPrint("  New recv buffer size = %d\n", newReceive);
    newReceiveSize = newReceive;
    oldReceiveSize = oldReceive;
    return oldReceive;
}

void Connect(ClientSocket& socket, const std::string& server, std::uint16_t port) {
    debugPrint("Connect()\n");
    socket.handle = platform::openSocket(platform::SocketKind::stream);
    if (socket.handle == platform::invalidSocket) {
        debugPrint("Error creating socket");
        throw ZunError("Error creating socket", "", "");
    }
    // This has to come before connecting: TCP agrees on window scaling in the handshake, so a
    // large receive buffer set later could not be fully used. The result is ignored, so a socket
    // that refuses the size still makes the transfer.
    SetWindowSize(socket.handle, windowSize);
    std::uint32_t address = platform::parseIpv4(server);
    if (address == platform::noIpv4Address || address == 0) {
        debugPrint("%s: Bad IP address\n", server.c_str());
        socket.Close();
        throw ZunError("Bad IP address", ":" + server, "");
    }
    if (!platform::connectSocket(socket.handle, address, port)) {
        debugPrint("%s: %s\n", "Error connecting to server", server.c_str());
        socket.Close();
        throw ZunError("Error connecting to server", ":" + server, "");
    }
}

void ThrowIfCanceled(const TransferSettings& settings) {
    // The callback may be left unset, and calling an empty std::function would throw, so it is
    // tested first.
    if (!settings.canceled || !settings.canceled()) return;
    debugPrint("The transfer was canceled\n");
    throw ZunError("Cancel", "The file transfer was canceled", "");
}

// Sleeps the scaled milliseconds in slices, looking at the cancel between them.
void PauseUnlessCanceled(std::uint64_t milliseconds, const TransferSettings& settings) {
    // The callback is asked again inside ThrowIfCanceled, so it has to go on answering true once
    // it has said so; otherwise the pause merely ends early and the transfer goes on.
    if (!platform::sleepMsUnless(milliseconds, settings.canceled)) ThrowIfCanceled(settings);
}

// One receive, after waiting for the server at most the time-out, in slices so that a cancel ends the
// wait at once.
long Receive(ClientSocket& socket, char* buffer, std::size_t capacity, const TransferSettings& settings) {
    const int timeoutSeconds = settings.timeoutSeconds;
    // A time-out of 5 becomes 5000 ms; 0 or a negative one becomes -1 in the call below, a wait
    // without limit.
    const std::uint64_t limitMs = timeoutSeconds > 0 ? static_cast<std::uint64_t>(timeoutSeconds) * 1000 : 0;
    const int ready = platform::waitReadableUnless(socket.handle, limitMs != 0 ? static_cast<long>(limitMs) : -1,
                                                   settings.canceled);
    // Looked at before the wait's result, so that a canceled wait is reported as "Cancel" and not
    // as a time-out or a receive error.
    ThrowIfCanceled(settings);
    if (ready == 0) {
        debugPrint("Error receiving data from server: nothing within %d s\n", timeoutSeconds);
        socket.Close();
        throw ZunError("Error receiving data from server",
                       "No data from the server within " + std::to_string(timeoutSeconds) + " s", "");
    }
    // A wait that failed counts as a failed receive and takes the same error path. A result of 0
    // is no error: it tells the caller that the server closed the connection.
    long n = ready == 1 ? platform::receiveOnSocket(socket.handle, buffer, capacity) : -1;
    if (n < 0) {
        debugPrint("%s: %d\n", "Error receiving data from server", platform::lastSocketError());
        socket.Close();
        throw ZunError("Error receiving data from server", "", "");
    }
    // The terminator lands one past the received bytes, so the caller's buffer must hold capacity
    // + 1; both buffers in ReadFile are made one byte larger for this.
    buffer[n] = '\0';
    return n;
}

// A file of the transfer, written through the platform's helper in the transfer's own directory.
class LocalFile {
public:
    bool Create(const std::string& path) { return file.open(path, platform::PositionedFile::Open::create); }
    bool Write(const void* data, std::size_t size) {
        // An empty write succeeds without touching the file. It happens when the header ends
        // exactly with a receive, and when an empty data file yields no CRC lines.
        if (size == 0) return true;
        if (!file.writeAt(offset, data, size)) return false;
        // The offset moves only after a successful write, so consecutive calls append to the file.
        offset += size;
        return true;
    }
    void Close() { file.close(); }

private:
    platform::PositionedFile file;
    std::uint64_t offset = 0;
};

bool UsableFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Fetches one file over a connection of its own: request, header, then body. The rate covers only
// the receives of the body loop, and a connection that closes early is logged, not thrown.
void ReadFile(const std::string& server, const std::string& path, const std::string& localPath, double& rate,
              const TransferSettings& settings) {
    debugPrint("ReadFile()\n");
    ClientSocket socket;
    Connect(socket, server, settings.port);
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    debugPrint("Command = %s\n", request.c_str());
    long sent = platform::sendOnSocket(socket.handle, request.data(), request.size());
    if (sent < 0) {
        debugPrint("%s: %d\n", "Error sending data to server", platform::lastSocketError());
        throw ZunError("Error sending data to server", "", "");
    }
    if (sent < 1) throw ZunError("Error sending data to server", "Error sending HTTP request:" + request, "");

    LocalFile out;
    // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    std::string name = localPath.substr(localPath.rfind('/') + 1);
    if (!UsableFileName(name) || !out.Create(localPath)) {
        debugPrint("%s %s for writing\n", "Error open file", name.c_str());
        throw ZunError("Error open file", name + " not open for writing", "");
    }

    // The header, however the server splits it.
    std::string header;
    std::size_t headerEnd = std::string::npos;
    char small[firstReceiveSize + 1];
    // The whole text gathered so far is searched each time, so a blank line split between two
    // receives is still found, as when one ends in "\r\n" and the next begins with "\r\n".
    while (headerEnd == std::string::npos) {
        long n = Receive(socket, small, firstReceiveSize, settings);
        header.append(small, static_cast<std::size_t>(n));
        std::size_t lineEnd = header.find('\n');
        // The status is judged as soon as its line is complete, so an error answer ends the
        // transfer without waiting for the rest of the header. If the connection closed before a
        // line end, lineEnd is npos and all the text is taken as the status.
        if (lineEnd != std::string::npos || n == 0) {
            std::string status = header.substr(0, lineEnd);
            if (status.find(" OK") == std::string::npos) {
                debugPrint("%s = %s\n", "HTTP status error", status.c_str());
                throw ZunError("HTTP status error", status + "," + request, "");
            }
        }
        headerEnd = header.find("\r\n\r\n");
        if (headerEnd != std::string::npos) break;
        // Tested after the search for the end, so a header may pass the limit in its last receive:
        // at 16384 bytes one more receive of up to 256 is still allowed.
        if (n == 0 || header.size() > headerLimit) {
            debugPrint("%s\n", "HTTP header incomplete");
            throw ZunError("HTTP status error", "The server's answer has no complete header," + request, "");
        }
    }
    std::string status = header.substr(0, header.find('\n'));
    debugPrint("HTTP Status = %s\n", status.c_str());

    // Without a length the body runs to the end of the connection, as HTTP/1.0 allows.
    bool haveLength = false;
    std::uint64_t contentLength = 0;
    std::size_t lengthAt = header.find("Content-Length:");
    // The gathered text may already hold the start of the body; a match there must not be taken
    // for a header field.
    if (lengthAt != std::string::npos && lengthAt < headerEnd) {
        std::size_t i = lengthAt + std::strlen("Content-Length:");
        while (i < headerEnd && header[i] == ' ') ++i;
        // A length past 64 bits saturates rather than wrapping to a small one: the body then runs to the
        // end of the connection.
        constexpr std::uint64_t most = ~std::uint64_t{0};
        while (i < headerEnd && header[i] >= '0' && header[i] <= '9') {
            auto digit = static_cast<std::uint64_t>(header[i++] - '0');
            // The test is made before multiplying, so nothing wraps. With 1844674407370955161 read
            // so far, a next digit 5 gives exactly the 64-bit maximum, while a 6 lowers the bound
            // to 1844674407370955160 and saturates. Once there, further digits leave it at the
            // maximum.
            contentLength = contentLength > (most - digit) / 10 ? most : contentLength * 10 + digit;
            // Set only by a digit, so a field without a number counts as no length at all, not as
            // a length of 0.
            haveLength = true;
        }
        debugPrint("Content-Length = %llu\n", static_cast<unsigned long long>(contentLength));
    }
    std::size_t bodyAt = headerEnd + 4;
    // The last header receive usually brings some body along. If the blank line starts at 40 and
    // 256 bytes are in, the body starts at 44 and 212 bytes of it are already here.
    std::uint64_t firstBody = header.size() - bodyAt;
    // Bytes past the announced length are dropped. This also keeps contentLength - received from
    // wrapping below zero.
    if (haveLength && firstBody > contentLength) firstBody = contentLength;
    if (!out.Write(header.data() + bodyAt, static_cast<std::size_t>(firstBody)))
        throw ZunError("Error open file", name + " not open for writing", "");
    std::uint64_t received = firstBody;

    rate = 0;
    double timeSum = 0;
    // The pause lies outside the timed receives, so its 6000 ms do not lower the rate; the server
    // can meanwhile fill the socket's receive buffer. A body with 1 MiB or less to come, or one
    // without a length, starts at once.
    if (haveLength && contentLength - received > longBodyBytes) PauseUnlessCanceled(longBodyPauseMs, settings);
    // At 16 MiB the buffer is too large to put on a thread's stack safely across platforms.
    std::unique_ptr<char[]> buffer(new char[bodyReceiveSize + 1]);
    // With no length only a closed connection ends the loop. A length already satisfied by the
    // header's receives skips it, leaving timeSum at 0 and so a rate of DBL_MAX.
    while (!haveLength || received < contentLength) {
        std::size_t want = bodyReceiveSize;
        // Never asks beyond the announced length: a server that keeps the connection open would
        // otherwise leave the last receive waiting for bytes that do not come.
        if (haveLength && contentLength - received < want) want = static_cast<std::size_t>(contentLength - received);
        auto start = std::chrono::steady_clock::now();
        long n = Receive(socket, buffer.get(), want, settings);
        // Time spent waiting for the server counts, time spent writing to disk does not.
        timeSum += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A body cut short is not thrown here; TransferFile's comparison of the CRC lists is what
        // judges it.
        if (n == 0) break;
        if (!out.Write(buffer.get(), static_cast<std::size_t>(n)))
            throw ZunError("Error open file", name + " not open for writing", "");
        received += static_cast<std::uint64_t>(n);
    }
    out.Close();
    if (!haveLength) contentLength = received;
    if (received < contentLength)
        debugPrint("Connection closed after %llu of %llu bytes\n", static_cast<unsigned long long>(received),
                   static_cast<unsigned long long>(contentLength));
    // The bytes that arrived: a length the server claimed but never sent would make a slow transfer
    // look fast.
    rate = TransferRateMbps(received, timeSum);
    debugPrint("Received time(s) = %6.4f and rate(mbps) = %8.4g\n", timeSum, rate);
    debugPrint("ReadFile() was successful!\n");
}

// A transfer's directory is named after its process, "filetransfer.<pid>.XXXXXX", so that the next
// transfer can tell what a host killed mid-transfer left: its partial download stayed for good.
constexpr const char* transferPrefix = "filetransfer.";
// A mismatch's files stay for a look, but only the last mismatch's, as one set of fixed names would:
// each failing try kept a whole copy of the data file in the write directory for good. A kept transfer's
// directory holds an empty directory of this name; a download is a file, so a live transfer's never does.
constexpr const char* keptMark = "kept";

// Empties one level only and then removes the mark before the directory, which has to be empty to
// go. Any other subdirectory inside makes the directory stay.
void RemoveTransferFiles(const std::string& path) {
    for (const platform::DirectoryEntry& file : platform::listDirectory(path))
        if (!file.isDirectory) platform::removeFile(platform::joinPath(path, file.name));
    platform::removeEmptyDirectory(platform::joinPath(path, keptMark));
    platform::removeEmptyDirectory(path);
}

// The process a transfer directory's name holds; 0 when it holds none (an earlier build's).
std::uint32_t TransferProcess(const std::string& name) {
    std::size_t at = std::strlen(transferPrefix), end = name.find('.', at);
    // At most nine digits are taken, so the value cannot exceed 999999999 and the 32-bit sum below
    // cannot overflow. In "filetransfer.1234.ab12CD" the digits run from 13 to 17 and give 1234;
    // "filetransfer.ab12CD" has no second dot and gives 0.
    if (end == std::string::npos || end == at || end - at > 9) return 0;
    std::uint32_t pid = 0;
    for (std::size_t i = at; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    return pid;
}

// Removes the kept transfers (all of them but `except`) or, with `kept` false, those of processes that
// are gone and kept nothing.
void RemoveTransfers(const std::string& parent, bool kept, const std::string& except = "") {
    for (const platform::DirectoryEntry& entry : platform::listDirectory(parent)) {
        // rfind with position 0 is a starts-with test, so other entries of the work directory are
        // left alone.
        if (!entry.isDirectory || entry.name.rfind(transferPrefix, 0) != 0) continue;
        const std::string path = platform::joinPath(parent, entry.name);
        if (path == except || !platform::isOwnDirectory(path)) continue;
        // The mark sorts the directories into two groups, and a call handles just one: finished
        // transfers kept after a mismatch, or unmarked ones that may still be running.
        if (platform::isOwnDirectory(platform::joinPath(path, keptMark)) != kept) continue;
        if (!kept) {
            const std::uint32_t pid = TransferProcess(entry.name);
            // A name without a process id is left, as its owner cannot be checked. This process's
            // own directories stay too, since another of its transfers may be using them, and so
            // do those of processes that still exist.
            if (pid == 0 || pid == platform::currentProcessId() || platform::processExists(pid)) continue;
        }
        RemoveTransferFiles(path);
    }
}

// The transfer's own directory and the files in it; emptied and removed unless kept.
class TransferDirectory {
public:
    // The path stays empty when the directory could not be made; TransferFile tests for that
    // before asking for file names.
    explicit TransferDirectory(const std::string& parent)
        : path(platform::makePrivateDirectory(parent, transferPrefix + std::to_string(platform::currentProcessId()) + ".")) {}
    ~TransferDirectory() {
        if (path.empty() || keep) return;
        // The files go first because only an empty directory can be removed. Names whose file was
        // never created are in the list too, so the results are not looked at.
        for (const std::string& file : files) platform::removeFile(file);
        platform::removeEmptyDirectory(path);
    }
    // Registers the name for removal without creating anything, so a download that breaks off
    // halfway is covered as well.
    std::string File(const std::string& name) {
        files.push_back(platform::joinPath(path, name));
        return files.back();
    }
    std::string path;
    bool keep = false;

private:
    std::vector<std::string> files;
};

}  // namespace

// "/files/a.bin" splits into "/files/" and "a.bin" and returns false. "a.bin" leaves the directory
// empty and returns true, which TransferFile refuses. "/files/" gives an empty name, caught there
// by UsableFileName.
bool SplitServerPath(const std::string& path, std::string& directory, std::string& name) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory.clear();
        name = path;
        return true;
    }
    directory = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
    return false;
}

std::string ComputedCrcFileName(const std::string& crcFileName) {
    // "crc.txt" becomes "crc2.txt" and "a.txt.txt" becomes "a2.txt"; a name without ".txt" is kept
    // whole, so "crc" also gives "crc2.txt". The result never equals the name passed in, so the
    // computed list cannot overwrite the downloaded one.
    return crcFileName.substr(0, crcFileName.find(".txt")) + "2.txt";
}

void BuildCrcTable() {
    if (crcTableBuilt) return;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        // Works from the highest bit down, and the bit shifted out stands for the polynomial's
        // x^32 term. For entry 1, seven shifts move 0x01000000 to 0x80000000; the eighth shifts
        // that bit out and leaves 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        crcTable[i] = c;
    }
    crcTableBuilt = true;
}

// Start with 0 and pass each result back in to continue over the next piece; splitting the data
// differently does not change the outcome. From 0, byte 0x01 gives 0x04C11DB7; byte 0x04 then
// picks entry 0, so the result is that value shifted left by eight bits, 0xC11DB700.
std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    BuildCrcTable();
    for (std::size_t i = 0; i < count; ++i) crc = (crc << 8) ^ crcTable[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

std::uint32_t ComputeFileCrc(const std::string& dataFile, const std::string& outputFile) {
    debugPrint("ComputeFileCrc()\n");
    BuildCrcTable();
    std::ifstream in(dataFile, std::ios::binary);
    if (!in) {
        debugPrint("%s not open for reading\n", dataFile.c_str());
        throw ZunError("Error open file", dataFile + " not open for reading", "");
    }
    LocalFile out;
    if (!out.Create(outputFile)) {
        debugPrint("%s not open for writing\n", outputFile.c_str());
        throw ZunError("Error open file", outputFile + " not open for writing", "");
    }
    std::uint32_t crc = 0;
    std::vector<char> block(crcBlockSize);
    std::string lines;
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        // Reached on an empty file, which gives no lines and a CRC of 0, and after a file that is
        // an exact multiple of the block: 65536 bytes make one line, 65537 make two.
        if (got == 0) break;
        // The CRC is carried from block to block and not restarted, so line i covers the first i
        // blocks. This must match how the server's list was made.
        crc = UpdateCrc(crc, reinterpret_cast<const std::uint8_t*>(block.data()), got);
        lines += std::to_string(crc) + "\n";
        // Lines are gathered to avoid a write per block. A line has at most 11 characters, so at
        // least 5958 blocks, about 372 MiB of data, pass before the first write here; smaller
        // files are written once after the loop.
        if (lines.size() > crcBlockSize) {
            if (!out.Write(lines.data(), lines.size()))
                throw ZunError("Error open file", outputFile + " not open for writing", "");
            lines.clear();
        }
        if (got < block.size()) break;
    }
    if (!out.Write(lines.data(), lines.size())) throw ZunError("Error open file", outputFile + " not open for writing", "");
    out.Close();
    return crc;
}

std::vector<std::uint32_t> ReadCrcList(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        debugPrint("%s not open for reading\n", file.c_str());
        throw ZunError("Error open file", file + " not open for reading", "");
    }
    std::vector<std::uint32_t> list;
    // Reading stops at the end or at the first word that is not a number, and what came before is
    // kept. An empty file gives an empty list, not an error.
    unsigned long value = 0;
    while (in >> value) list.push_back(static_cast<std::uint32_t>(value));
    return list;
}

// Blocks count from 1, leaving 0 free for equality: {5, 9} against {5, 7} gives 2. If the lists
// agree as far as the shorter one goes, its length is returned, so 3 entries against 5 give 3. Two
// empty lists are equal.
int CompareCrcValues(const std::vector<std::uint32_t>& reference, const std::vector<std::uint32_t>& computed) {
    std::size_t n = std::min(reference.size(), computed.size());
    for (std::size_t i = 0; i < n; ++i)
        if (reference[i] != computed[i]) return static_cast<int>(i + 1);
    if (reference.size() == computed.size()) return 0;
    // A list that ends early never matches: an empty one differs at the first block.
    return n == 0 ? 1 : static_cast<int>(n);
}

int CompareCrcLists(const std::string& referenceFile, const std::string& computedFile) {
    return CompareCrcValues(ReadCrcList(referenceFile), ReadCrcList(computedFile));
}

double TransferRateMbps(std::uint64_t bytes, double seconds) {
    // Whole megabits would make every file under 128 KiB arrive at 0 Mbit/s: the bits count.
    if (seconds < noMeasurableTimeSeconds) return DBL_MAX;
    // 1048576 bytes in half a second are 8 Mbit over 0.5 s, a rate of 16.
    return static_cast<double>(bytes) * 8.0 / 1048576.0 / seconds;
}

bool RateIsAcceptable(std::int32_t expectedMbps, double actualMbps) {
    if (actualMbps >= DBL_MAX) return true;
    double cut = std::trunc(actualMbps);
    if (cut >= static_cast<double>(expectedMbps)) return true;
    double shortfall = static_cast<double>(expectedMbps) - cut;
    // Both the rate and the quarter lose their fractions. For an expected 100 the allowance is 25,
    // so 75.9 counts as 75 and passes while 74.9 counts as 74 and fails. For an expected 3 the
    // allowance truncates to 0, so 2.9 fails.
    return shortfall <= std::trunc(static_cast<double>(expectedMbps) * 0.25);
}

int OldReceiveBufferSize() { return oldReceiveSize; }
int NewReceiveBufferSize() { return newReceiveSize; }

int TransferFile(const std::string& dataFilePath, const std::string& crcFilePath, const std::string& server,
                 std::int32_t expectedRateMbps, const TransferSettings& settings) {
    std::string dataDirectory, dataName, crcDirectory, crcName;
    // A path ending in "/", "." or ".." names no file: its download would land on the transfer's own
    // directory.
    if (SplitServerPath(dataFilePath, dataDirectory, dataName) || !UsableFileName(dataName)) {
        debugPrint("File path: %s\n", dataFilePath.c_str());
        throw ZunError("Server path error", "File path: " + dataFilePath, "");
    }
    if (SplitServerPath(crcFilePath, crcDirectory, crcName) || !UsableFileName(crcName)) {
        debugPrint("CRC32 file path: %s\n", crcFilePath.c_str());
        throw ZunError("Server path error", "CRC32 file path: " + crcFilePath, "");
    }
    // Two names the same would be one file.
    if (dataName == crcName || ComputedCrcFileName(crcName) == dataName) {
        throw ZunError("Server path error", "CRC32 file path: " + crcFilePath, "");
    }
    oldReceiveSize = newReceiveSize = -1;
    // Clears what dead processes left before this transfer needs the space; directories kept after
    // a mismatch stay until the next mismatch.
    RemoveTransfers(settings.workDirectory, false);
    TransferDirectory directory(settings.workDirectory);
    if (directory.path.empty()) {
        debugPrint("%s for writing\n", "Error open file");
        throw ZunError("Error open file", settings.workDirectory + " not open for writing", "");
    }
    std::string localCrc = directory.File(crcName), localData = directory.File(dataName),
                computedCrc = directory.File(ComputedCrcFileName(crcName));
    double rate = 0;
    double ignored = 0;
    // The list's rate is discarded; only the data file's download is judged for speed.
    ReadFile(server, crcFilePath, localCrc, ignored, settings);
    ReadFile(server, dataFilePath, localData, rate, settings);
    debugPrint("Cleanup()\n");

    BuildCrcTable();
    ComputeFileCrc(localData, computedCrc);
    int block = CompareCrcLists(localCrc, computedCrc);
    if (block != 0) {
        debugPrint("Mismatch at block %d\n", block);
        // Set before anything else, so that the destructor leaves the files even if a later step
        // here throws.
        directory.keep = true;
        // Older kept directories go first, with this one excepted by its path; the mark that makes
        // this one a kept transfer follows.
        RemoveTransfers(settings.workDirectory, true, directory.path);
        platform::makeOwnDirectory(platform::joinPath(directory.path, keptMark));
        debugPrint("The files stay in %s\n", directory.path.c_str());
        throw ZunError("File checksum error", "Checksum mismatch at block " + std::to_string(block) + "\n", "");
    }

    // The rate can be DBL_MAX, and converting a double outside the range of a 32-bit integer is
    // undefined, so it is capped first. This whole number serves only the log; the check and the
    // error text use the rate itself.
    auto actual = static_cast<std::int32_t>(rate >= 2147483647.0 ? 2147483647 : std::trunc(rate));
    debugPrint("Actual rate (mbps) = %d ", actual);
    if (!RateIsAcceptable(expectedRateMbps, rate)) {
        debugPrint("%s: Expected=%d, Actual=%d, Default TcpSize= %d, New TcpSize=%d\n", "Transfer speed error",
                   expectedRateMbps, actual, oldReceiveSize, newReceiveSize);
        std::ostringstream text;
        text << "Expected=" << expectedRateMbps << ",Actual=" << rate << ",Default TcpSize=" << oldReceiveSize
             << ",New TcpSize=" << newReceiveSize;
        throw ZunError("Transfer speed error", text.str(), "");
    }
    return 0;
}
