// A sequential READ access run over a simulated disk of 4096-byte blocks, 250 blocks per access (the
// 1,024,000-byte step), through the OS block path of the seam to the disk's blob. Beside it, for
// comparison, a plain read of the same blob in steps of the same size (the figure to compare with a
// file-system reader on the blob, such as fio --readonly --rw=read --bs=1024000). And the performance
// test's random single-sector reads of an ATA disk of 512-byte blocks through its drive path (to compare
// with fio --readonly --rw=randread --bs=512 on that disk's blob). And the sequential read test over a
// RAID 5 volume of three members (the volume engine reading the members' blobs and their parity rows)
// beside fio --readonly reading the three members' blobs, with the ratio of the two rates. And the
// agent's own read path at 4 KiB accesses: a SCSI disk behind its port's driver, each access a READ(10)
// through the direct pass-through down to the block store, sequential and random, at both sector sizes
// (the per-access cost above the blob's pread; see the agent's figures in blockstore_bench.cpp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"
#include "platform/storage/raid_fixture.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/blockdevices/blockdevicefixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tests/access/accesstest.h"
#include "tc/storage/tests/access/performancetest.h"
#include "vm/hardware/machinehardware.h"

namespace {

constexpr uint64_t blockCount = 65536;
constexpr uint32_t blockSize = 4096;
constexpr uint32_t sectorSize = 512;

struct DiskMachine {
    DiskMachine() {
        dir = std::filesystem::temp_directory_path() / ("ostrelaccessbench." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "write");
        ::setenv("OSTRELWRITEDIR", (dir / "write").c_str(), 1);
        blob = writeBlob("disk.img", blockSize);
        sectorBlob = writeBlob("sectors.img", sectorSize);
        vm::installMachineHardware();
        auto tree = std::make_shared<platform::MachineStorage>();
        platform::StorageController controller;
        controller.kind = "sas";
        controller.port = 2;
        tree->controllers.push_back(controller);
        platform::StorageTarget disk;
        disk.port = 2;
        disk.target = 1;
        disk.driveNumber = 0;
        disk.blocks = blockCount;
        disk.blockSize = blockSize;
        disk.mediaFile = blob;
        disk.inquiry = std::vector<std::uint8_t>(36, 0);
        tree->targets.push_back(disk);
        disk.target = 2;
        disk.driveNumber = 1;
        disk.blockSize = sectorSize;
        disk.mediaFile = sectorBlob;
        tree->targets.push_back(disk);
        addRaid5Volume(*tree);
        platform::setMachineStorage(tree);
    }
    // Port 7: three members of `memberBlocks` sectors, one RAID 5 volume over them as PHYSICALDRIVE2.
    void addRaid5Volume(platform::MachineStorage& tree) {
        for (std::uint8_t t = 0; t < 3; ++t)
            members.push_back(writeBlob(("member" + std::to_string(t) + ".img").c_str(), sectorSize, memberBlocks));
        storagetest::addRaid5Volume(tree, memberBlocks, 128, 2, members);
    }
    std::string writeBlob(const char* name, uint32_t size, uint64_t blocks = blockCount) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(size);
        for (uint64_t n = 0; n < blocks; ++n) {
            block[0] = static_cast<char>(n);
            out.write(block.data(), size);
        }
        return path;
    }
    ~DiskMachine() {
        platform::setMachineStorage(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::string blob, sectorBlob;
    std::vector<std::string> members;
    static constexpr uint64_t memberBlocks = 32768;
};

DiskMachine& machine() {
    static DiskMachine instance;
    return instance;
}

// One sequential read run over the whole disk, 250 blocks per access.
void readWhole(AccessTest& test, blockdevicetest::FixtureDisk& disk, uint64_t blocks, uint32_t size) {
    disk.accesses.clear();
    test.BlockSize = size;
    test.LastTestableBlock = test.DeviceBlocks = blocks;
    test.StartBlock = 0;
    test.EndBlock = test.BlockCount = blocks;
    test.BlocksPerAccess = 250;
    test.SkipFactor = 0;
    test.HardErrors = 0;
    test.RunOrder("SEQUENTIAL");
}

void BM_SequentialReadAccessRun(benchmark::State& state) {
    machine();
    blockdevicetest::FixtureDisk disk("\\\\.\\PHYSICALDRIVE0", blockCount, blockSize);
    AccessTest test("SeqReadTest", &disk, "SEQUENTIAL", "READ", "", "", 0);
    for (auto _ : state) readWhole(test, disk, blockCount, blockSize);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockCount * blockSize));
}
BENCHMARK(BM_SequentialReadAccessRun)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheBlob(benchmark::State& state) {
    const std::string& blob = machine().blob;
    std::vector<char> buffer(250 * blockSize);
    for (auto _ : state) {
        int fd = ::open(blob.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockCount * blockSize));
}
BENCHMARK(BM_PlainReadOfTheBlob)->Unit(benchmark::kMillisecond);

// 2% of the 65,536 sectors, 1,310 reads a run; the time per read is the figure beside fio's latency.
void BM_PerformanceTestRandomSectorReads(benchmark::State& state) {
    machine();
    IdeDisk disk("ideDisk", false);
    disk.SetDrivePath("\\\\.\\PHYSICALDRIVE1");
    disk.SetBlockSize(sectorSize);
    PerformanceTest test("PerformanceTest", &disk, "", "");
    XmlObject command("<runTest retries='0' StartBlock='0' EndBlock='65535' percent='2' esttickcount='1000000'/>");
    for (auto _ : state) {
        const std::string result = test.Run(command);
        if (result.find("currentState=\"passed\"") == std::string::npos) state.SkipWithError(result.c_str());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (65535 * 2 / 100)));
}
BENCHMARK(BM_PerformanceTestRandomSectorReads)->Unit(benchmark::kMillisecond);

// 4 KiB accesses through the port's driver to the disk of `sector`-byte blocks (target 1: 4096, target
// 2: 512), over the first 64 MiB or in random order over the whole disk.
void BM_ScsiDisk4KiBReads(benchmark::State& state) {
    machine();
    const auto sector = static_cast<uint32_t>(state.range(0));
    const bool random = state.range(1);
    ScsiDriver port("\\\\.\\SCSI2:");
    ScsiDevice controller("controller", &port, nullptr, 0, 0, 0, nullptr, false);
    ScsiDisk disk("disk", &controller, 0, sector == blockSize ? 1 : 2, 0, nullptr, false);
    disk.SetDriver(&port);
    AccessTest test(random ? "RandReadTest" : "SeqReadTest", &disk, random ? "RANDOM" : "SEQUENTIAL", "READ", "", "", 0);
    const uint64_t blocks = blockCount;
    const uint64_t perAccess = 4096 / sector, accesses = 16384;
    for (auto _ : state) {
        test.BlockSize = sector;
        test.LastTestableBlock = test.DeviceBlocks = blocks;
        test.StartBlock = 0;
        test.EndBlock = blocks;
        test.BlockCount = std::min(blocks, accesses * perAccess);
        test.BlocksPerAccess = perAccess;
        test.SkipFactor = 0;
        test.HardErrors = 0;
        test.RunOrder(random ? "RANDOM" : "SEQUENTIAL");
        if (test.HardErrors != 0) state.SkipWithError("the disk's blocks could not be read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * test.BlockCount / perAccess * 4096));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * test.BlockCount / perAccess));
}
BENCHMARK(BM_ScsiDisk4KiBReads)->ArgsProduct({{512, 4096}, {0, 1}})->ArgNames({"sector", "random"})->Unit(benchmark::kMillisecond);

// fio's read rate in bytes per second over the files, one job, buffered; 0 when fio cannot run.
double fioReadRate(const std::vector<std::string>& files, uint32_t bytesPerRead) {
    std::string names;
    for (const std::string& file : files) names += (names.empty() ? "" : ":") + file;
    const std::string out = (machine().dir / "fio.json").string();
    const std::string command = "fio --name=members --filename=" + names + " --rw=read --readonly --bs=" +
                                std::to_string(bytesPerRead) + " --ioengine=psync --invalidate=0 --output-format=json --output=" +
                                out + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return 0;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find("\"bw_bytes\"", text.find("\"read\" : {"));
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
}

void BM_SequentialReadOfARaid5Volume(benchmark::State& state) {
    machine();
    constexpr uint64_t volumeBlocks = 2 * DiskMachine::memberBlocks;
    blockdevicetest::FixtureDisk disk("\\\\.\\PHYSICALDRIVE2", volumeBlocks, sectorSize);
    AccessTest test("SeqReadTest", &disk, "SEQUENTIAL", "READ", "", "", 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        readWhole(test, disk, volumeBlocks, sectorSize);
        if (test.HardErrors != 0) state.SkipWithError("the volume's blocks could not be read");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ours = static_cast<double>(state.iterations() * volumeBlocks * sectorSize) / std::max(seconds, 1e-6);
    const double fio = fioReadRate(machine().members, 250 * sectorSize);
    state.counters["MB/s"] = ours / 1e6;
    state.counters["fio MB/s"] = fio / 1e6;
    state.counters["ratio"] = fio > 0 ? ours / fio : 0;
}
BENCHMARK(BM_SequentialReadOfARaid5Volume)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
