// The access loop of the block access tests, over any test class that carries the access members
// (BlocksPerAccess, StartBlock, EndBlock, BlockCount, SkipFactor, the limits, the totals and the three
// buffers) and grants the engine friendship: the passes of one order and the access step of each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/streams/ptstream.h"
#include "tc/framework/utilities/randomnumber.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/env.h"
#include "tc/framework/component/device.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/blockdevices/blockdevice.h"

namespace accessengine {

inline constexpr uint64_t selectiveBlocksPerGigabyte = 2097152;
inline constexpr uint64_t verifyDataBlock = 6187;
// The largest step the buffers may take: a device reporting a huge block size fails clearly.
inline constexpr uint64_t maxStepBytes = 64ull << 20;

// The rows of 16 bytes where the two differ: offset, the first's bytes, markers, the second's bytes.
std::string hexDumpDifferences(const uint8_t* first, const uint8_t* second, uint64_t length);

// The blocks a save-write-read-compare-restore step has its pattern over wait in the write directory
// (their address, count and size, their data and the pattern) until they are written back: a host killed
// meanwhile leaves the next such run on the disk the data to put back, rather than the pattern for good.
// The file of a device; empty for one that names no single unit.
std::string keptStepFile(Device* device);
// The name such a file had before the unit's separators were kept in it ("1000" for unit 1-0-0-0):
// a host killed under that name leaves its blocks there.
std::string formerKeptStepFile(Device* device);
std::string keptStep(uint64_t block, uint16_t count, uint64_t size, const uint8_t* data, const uint8_t* pattern);
// Writes back the blocks a killed run kept while the disk still holds that run's pattern there (not data
// written since); the kept file goes once it is settled.
void putBackKeptStep(const std::string& file, BlockDevice& blocks, uint32_t blockSize);
// The same for the device's kept file under its name and its former one.
void putBackKeptSteps(Device* device, BlockDevice& blocks, uint32_t blockSize);
// Whether a killed run left the device such a file, under either name.
bool keptStepLeft(Device* device);

}  // namespace accessengine

// The fields of an access run, in their stream order, with the width of BlocksPerAccess of the test
// class. A copy has every field but the buffers.
template <class PerAccess>
struct AccessFields {
    AccessFields() = default;
    AccessFields(const AccessFields& other)
        : SelectiveSize(other.SelectiveSize),
          RetryBudget(other.RetryBudget),
          BlocksPerAccess(other.BlocksPerAccess),
          HardErrorLimit(other.HardErrorLimit),
          SoftErrorLimit(other.SoftErrorLimit),
          HardErrors(other.HardErrors),
          SoftErrors(other.SoftErrors),
          RunCount(other.RunCount),
          BlockSize(other.BlockSize),
          DeviceBlocks(other.DeviceBlocks),
          LastTestableBlock(other.LastTestableBlock),
          StartBlock(other.StartBlock),
          EndBlock(other.EndBlock),
          BlockCount(other.BlockCount),
          SkipFactor(other.SkipFactor),
          TargetDevice(other.TargetDevice),
          hflag(other.hflag),
          VerifyDataMode(other.VerifyDataMode),
          SelectiveActive(other.SelectiveActive),
          AccessModeText(other.AccessModeText),
          AccessOrderText(other.AccessOrderText),
          RandomGenerator(other.RandomGenerator) {}
    AccessFields& operator=(const AccessFields&) = delete;

    // SelectiveSize to AccessOrderText, the device as a back reference.
    void StreamFields(ptstream& stream, bool storing) {
        if (storing) {
            optstream& out = stream.output();
            out.writeInt16(static_cast<int16_t>(SelectiveSize));
            out.writeInt32(static_cast<int32_t>(RetryBudget));
            if constexpr (sizeof(PerAccess) == 8)
                out.writeUInt64(BlocksPerAccess);
            else
                out.writeInt32(static_cast<int32_t>(BlocksPerAccess));
            for (uint32_t field : {HardErrorLimit, SoftErrorLimit, HardErrors, SoftErrors, RunCount, BlockSize})
                out.writeInt32(static_cast<int32_t>(field));
            for (uint64_t field : {DeviceBlocks, LastTestableBlock, StartBlock, EndBlock, BlockCount, SkipFactor})
                out.writeUInt64(field);
            out.writeBackReference(TargetDevice);
            out.writeInt16(hflag);
            out.writeByte(VerifyDataMode);
            out.writeByte(SelectiveActive);
            out.writeString(AccessModeText);
            out.writeString(AccessOrderText);
        } else {
            iptstream& in = stream.input();
            SelectiveSize = in.readUInt16();
            RetryBudget = in.readUInt32();
            if constexpr (sizeof(PerAccess) == 8)
                BlocksPerAccess = in.readUInt64();
            else
                BlocksPerAccess = in.readUInt32();
            for (uint32_t* field : {&HardErrorLimit, &SoftErrorLimit, &HardErrors, &SoftErrors, &RunCount, &BlockSize})
                *field = in.readUInt32();
            for (uint64_t* field :
                 {&DeviceBlocks, &LastTestableBlock, &StartBlock, &EndBlock, &BlockCount, &SkipFactor})
                *field = in.readUInt64();
            in.readBackReference(TargetDevice);
            hflag = in.readInt16();
            VerifyDataMode = in.readByte();
            SelectiveActive = in.readByte();
            AccessModeText = in.readString();
            AccessOrderText = in.readString();
        }
    }

    uint16_t SelectiveSize = 0;
    uint32_t RetryBudget = 0;
    PerAccess BlocksPerAccess = 0;
    uint32_t HardErrorLimit = 0;
    uint32_t SoftErrorLimit = 0;
    uint32_t HardErrors = 0;
    uint32_t SoftErrors = 0;
    uint32_t RunCount = 0;
    uint32_t BlockSize = 0;
    uint64_t DeviceBlocks = 0;
    uint64_t LastTestableBlock = 0;
    uint64_t StartBlock = 0;
    uint64_t EndBlock = 0;
    uint64_t BlockCount = 0;
    uint64_t SkipFactor = 0;
    Device* TargetDevice = nullptr;
    int16_t hflag = 0;
    uint8_t VerifyDataMode = 0;
    uint8_t SelectiveActive = 0;
    std::string AccessModeText;
    std::string AccessOrderText;
    uint64_t BufferSize = 0;
    // The device's error counts of every transfer of the current access step, which may make several.
    uint32_t StepHardErrors = 0;
    uint32_t StepSoftErrors = 0;
    cRandomNumber RandomGenerator{0};
    std::vector<uint8_t> DataBuffer, PatternBuffer, ReadBackBuffer;
};

template <class T>
struct AccessEngine {
    static void GrowBuffers(T& t, uint64_t size) {
        if (size > accessengine::maxStepBytes) throw ZunError("Out Of Memory", "", "");
        if (t.BufferSize >= size && t.DataBuffer.size() >= size) return;
        try {
            t.DataBuffer.assign(size, 0);
            t.PatternBuffer.assign(size, 0);
            t.ReadBackBuffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
            t.DataBuffer.clear();
            t.PatternBuffer.clear();
            t.ReadBackBuffer.clear();
            t.BufferSize = 0;
            throw ZunError("Out Of Memory", "", "");
        }
        t.BufferSize = size;
    }

    static void CheckLimits(const T& t) {
        if (t.HardErrors > t.HardErrorLimit || t.SoftErrors > t.SoftErrorLimit)
            throw ZunError("Error limit exceeded", "", "");
    }

    static uint64_t RandomBlock(T& t, uint64_t low, uint64_t high) {
        if (high > low) return low + static_cast<uint64_t>(t.RandomGenerator.Next32()) % (high - low);
        return low;
    }

    static void FillRandomPattern(T& t, uint8_t* buffer, uint64_t length) {
        for (uint64_t word = 0; word < length / 4; ++word) {
            uint32_t value = t.RandomGenerator.Next32();
            for (int byte = 0; byte < 4; ++byte) buffer[word * 4 + byte] = static_cast<uint8_t>(value >> (8 * byte));
        }
    }

    // The device counts errors per transfer only: a step's are gathered before its next transfer clears them.
    static void Transfer(T& t, BlockDevice* blocks, int32_t mode, uint64_t block, uint16_t count, uint8_t* buffer) {
        blocks->AccessDevice(mode, block, count, buffer);
        t.StepHardErrors += static_cast<uint32_t>(blocks->GetHardErrorCount());
        t.StepSoftErrors += static_cast<uint32_t>(blocks->GetSoftErrorCount());
    }

    static void ReportMismatch(T& t, const std::string& what, uint64_t block, const uint8_t* expected,
                               const uint8_t* got, uint64_t size) {
        t.output << getLocalizedString(what) << ": " << getLocalizedString("Block") << ' ' << block << '\n'
                 << accessengine::hexDumpDifferences(expected, got, size) << '\n';
        ++t.HardErrors;
    }

    // One access step of BlocksPerAccess blocks at `block`; `device` the test's block device when the
    // caller has it (a run's loop looks it up once).
    static void AccessAt(T& t, uint64_t block, int32_t mode, uint64_t size, BlockDevice* device = nullptr,
                         const std::string* keptFile = nullptr) {
        auto count = static_cast<uint16_t>(t.BlocksPerAccess);
        BlockDevice* blocks = device ? device : t.Blocks();
        GrowBuffers(t, size);
        t.StepHardErrors = t.StepSoftErrors = 0;
        Transfer(t, blocks, mode, block, count, t.DataBuffer.data());
        if (t.VerifyDataMode) {
            std::fill_n(t.PatternBuffer.begin(), size, 0x55);
            if (std::memcmp(t.DataBuffer.data(), t.PatternBuffer.data(), size) != 0)
                ReportMismatch(t, "Test Tarabin CD Read-Verify Error", block, t.DataBuffer.data(),
                               t.PatternBuffer.data(), size);
        }
        if (t.AccessModeText != "RWRC") return;
        const char* const compareError = "Save-Write-Read-Compare-Restore Error";
        if (t.AccessOrderText == "REGION") {
            Transfer(t, blocks, 1, block, count, t.DataBuffer.data());
            Transfer(t, blocks, 0, block, count, t.ReadBackBuffer.data());
            if (std::memcmp(t.DataBuffer.data(), t.ReadBackBuffer.data(), size) != 0)
                ReportMismatch(t, compareError, block, t.DataBuffer.data(), t.ReadBackBuffer.data(), size);
            return;
        }
        FillRandomPattern(t, t.PatternBuffer.data(), size);
        std::string own;
        if (!keptFile) {
            own = accessengine::keptStepFile(dynamic_cast<Device*>(blocks));
            keptFile = &own;
        }
        if (!keptFile->empty() &&
            !keepState(*keptFile, accessengine::keptStep(block, count, size, t.DataBuffer.data(), t.PatternBuffer.data())))
            debugPrint("AccessTest: the blocks at %llu could not be kept in %s\n", static_cast<unsigned long long>(block),
                       keptFile->c_str());
        auto restore = [&] {
            Transfer(t, blocks, 1, block, count, t.DataBuffer.data());
            if (!keptFile->empty()) platform::removeFile(*keptFile);
        };
        try {
            Transfer(t, blocks, 1, block, count, t.PatternBuffer.data());
            Transfer(t, blocks, 0, block, count, t.ReadBackBuffer.data());
        } catch (const ZunError&) {
            // The user's data goes back before the failure is reported.
            t.output << getLocalizedString(compareError) << ": " << getLocalizedString("Block") << ' ' << block
                     << '\n';
            restore();
            throw;
        }
        // The whole step is compared, its last bytes too.
        if (std::memcmp(t.PatternBuffer.data(), t.ReadBackBuffer.data(), size) != 0) {
            ReportMismatch(t, compareError, block, t.PatternBuffer.data(), t.ReadBackBuffer.data(), size);
            debugPrint("compare failed\n");
        }
        restore();
    }

    // The run's two header lines: the order, mode and name; the range and the blocks per access.
    static void WriteHeader(T& t) {
        t.output << getLocalizedString(t.AccessOrderText) << ' ' << getLocalizedString(t.AccessModeText) << ' '
                 << getLocalizedString("Access Test") << '\n';
        t.output << getLocalizedString("Block") << ": " << t.StartBlock << '-' << t.EndBlock << " (" << t.BlockCount
                 << ") @ " << t.BlocksPerAccess << '\n';
    }

    // The loops of the run ("complete": the three orders in turn), guarded against standard-library
    // exceptions (written as a line: not passed); a run not canceled reseeds the generator and passes.
    static bool RunGuarded(T& t) {
        t.HardErrors = t.SoftErrors = 0;
        try {
            if (t.AccessOrderText == "complete") {
                for (const char* order : {"SEQUENTIAL", "RANDOM", "BUTTERFLY"}) t.RunOrder(order);
            } else {
                t.RunOrder(t.AccessOrderText);
            }
            if (t.StopRequested()) return false;
            t.RandomGenerator.Seed(static_cast<int32_t>(t.RunCount));
            ++t.RunCount;
            return true;
        } catch (const ZunError&) {
            throw;
        } catch (const std::exception& error) {
            t.output << error.what() << '\n';
        }
        return false;
    }

    // One pass over the prepared range in `order`.
    static void RunOrder(T& t, const std::string& order) {
        // The settings every access reads are read once for the pass; the machine state is looked at
        // again only when a writer changed it.
        platform::SettingsScope settings;
        platform::StateBatchScope stateBatch;
        BlockDevice* blocks = t.Blocks();
        if (!blocks) throw ZunError("Media not present in drive", getLocalizedString("Unit not ready"), "");
        auto* device = dynamic_cast<Device*>(blocks);
        const std::string deviceName = device ? device->GetName() : std::string();
        if (t.BlockSize == 0) throw ZunError("Invalid parameter list", "BlockSize(0) of " + deviceName, "");
        bool region = order == "REGION";
        if (!region && order != "SEQUENTIAL" && order != "RANDOM" && order != "BUTTERFLY")
            throw ZunError("Invalid access order", deviceName + ": '" + order + "'", "");
        if (t.BlocksPerAccess == 0) t.BlocksPerAccess = 1;
        // Region steps write back what they read; the others put back what a killed run left first.
        const std::string kept =
            t.AccessModeText == "RWRC" && !region ? accessengine::keptStepFile(device) : std::string();
        if (!kept.empty()) accessengine::putBackKeptSteps(device, *blocks, t.BlockSize);
        const int32_t firstMode = t.AccessModeText == "VERIFY" ? 2 : 0;
        uint64_t passes = 0, tail = 0, stride = t.BlocksPerAccess;
        if (t.SelectiveActive) {
            uint64_t selected = t.SelectiveSize * accessengine::selectiveBlocksPerGigabyte;
            if (selected < t.LastTestableBlock) {
                t.BlockCount = selected;
                t.StartBlock = t.LastTestableBlock - t.BlockCount;
                t.SkipFactor = 0;
            }
            passes = t.BlockCount / t.BlocksPerAccess;
            tail = t.BlockCount % t.BlocksPerAccess;
        } else if (t.VerifyDataMode) {
            passes = 1;
            t.BlocksPerAccess = 1;
            stride = 1;
            t.BufferSize = 0;
        } else if (region) {
            passes = t.BlockCount;
            t.BufferSize = 0;
        } else {
            stride = t.BlocksPerAccess + t.SkipFactor;
            passes = t.BlockCount / stride;
            tail = std::min<uint64_t>(t.BlockCount % stride, t.BlocksPerAccess);
        }
        const uint64_t saved = t.BlocksPerAccess;
        GrowBuffers(t, t.BlockSize * saved);
        uint64_t lastPercent = UINT64_MAX;
        auto setCount = [&](uint64_t count) { t.BlocksPerAccess = static_cast<decltype(t.BlocksPerAccess)>(count); };

        // One access step of `count` blocks; false when the run was canceled before it.
        auto step = [&](uint64_t pass, uint64_t total, uint64_t block, uint64_t count) {
            int64_t limit = t.TimeLimitSeconds();
            if (limit != 0 && t.CurrentSeconds() - t.RunStartTime > limit)
                throw ZunError("Total time allocated for this test has expired", "", "");
            if (t.StopRequested()) return false;
            if (count == 0) return true;
            setCount(count);
            bool forgiven = false;
            try {
                AccessAt(t, block, firstMode, t.BlockSize * count, blocks, &kept);
            } catch (const ZunError&) {
                setCount(saved);
                if (t.RetryBudget <= 1) throw;
                --t.RetryBudget;
                forgiven = true;
            }
            setCount(saved);
            uint64_t percent = total == 0 ? 100 : pass * 100 / total;
            if (percent != lastPercent) {
                lastPercent = percent;
                t.SetProgress(static_cast<uint32_t>(pass), static_cast<uint32_t>(total));
            }
            if (forgiven) {
                // A forgiven error adds nothing to the totals.
                blocks->HardErrorCount = blocks->SoftErrorCount = 0;
            } else {
                t.HardErrors += t.StepHardErrors;
                t.SoftErrors += t.StepSoftErrors;
            }
            CheckLimits(t);
            return true;
        };

        if (region) {
            // Ten regions over the testable blocks; operations past the last one are not made.
            uint64_t length = t.LastTestableBlock / 10;
            for (uint64_t k = 0; k < 10; ++k) {
                for (uint64_t j = 0; j < passes && !t.StopRequested(); ++j) {
                    uint64_t block = k * length + j * saved;
                    if (block >= t.LastTestableBlock) break;
                    debugPrint("AccessTest region: N=%llu j=%llu block=%llu\n",
                               static_cast<unsigned long long>(passes), static_cast<unsigned long long>(j),
                               static_cast<unsigned long long>(block));
                    uint64_t count = std::min(saved, t.LastTestableBlock - block);
                    setCount(count);
                    AccessAt(t, block, firstMode, t.BlockSize * count, blocks);
                    setCount(saved);
                    if (k * 10 != lastPercent) {
                        lastPercent = k * 10;
                        t.SetProgress(static_cast<uint32_t>(k), 10);
                    }
                    CheckLimits(t);
                }
            }
            return;
        }

        uint64_t low = t.StartBlock, high = std::min(t.EndBlock, t.LastTestableBlock);
        if (order == "BUTTERFLY") {
            // Both halves stay inside the range: the count is at most what lies between its ends.
            if (t.BlockCount > high - low) {
                t.BlockCount = high - low;
                passes = t.BlockCount / saved;
                tail = t.BlockCount % saved;
            }
            uint64_t lowEnd = low, highStart = high, covered = 0;
            for (uint64_t i = 0; i < passes; ++i) {
                uint64_t block, count;
                if (i % 2 == 1) {
                    block = high - std::min(high - low, (i * saved) / 2);
                    count = std::min(saved, high - block);
                    highStart = std::min(highStart, block);
                } else {
                    block = low + (i * saved) / 2;
                    count = std::min(saved, high - block);
                    lowEnd = std::max(lowEnd, block + count);
                }
                if (!step(i, passes, block, count)) return;
                covered += count;
            }
            // The tail takes the middle the two halves left.
            uint64_t left = t.BlockCount > covered ? t.BlockCount - covered : 0;
            while (left > 0 && lowEnd < highStart) {
                uint64_t count = std::min({saved, left, highStart - lowEnd});
                if (!step(passes, passes, lowEnd, count)) return;
                lowEnd += count;
                left -= count;
            }
            return;
        }
        bool random = order == "RANDOM";
        auto address = [&](uint64_t i, uint64_t count) {
            if (random) {
                uint64_t block = RandomBlock(t, low, high);
                return std::pair{block, std::min(count, high - block)};
            }
            uint64_t block = t.VerifyDataMode ? accessengine::verifyDataBlock : t.StartBlock + i * stride;
            return std::pair{block, count};
        };
        for (uint64_t i = 0; i < passes; ++i) {
            auto [block, count] = address(i, saved);
            if (!step(i, passes, block, count)) return;
        }
        // The tail pass takes what is left after the last stride.
        if (tail > 0) {
            auto [block, count] = address(passes, tail);
            step(passes, passes, block, count);
        }
    }
};
