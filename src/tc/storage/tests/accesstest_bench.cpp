// A sequential READ access run over a simulated disk of 4096-byte blocks, 250 blocks per access (the
// 1,024,000-byte step), through the OS block path of the seam to the disk's blob. Beside it, for
// comparison, a plain read of the same blob in steps of the same size (the figure to compare with a
// file-system reader on the blob, such as fio --readonly --rw=read --bs=1024000). And the performance
// test's random single-sector reads of an ATA disk of 512-byte blocks through its drive path (to compare
// with fio --readonly --rw=randread --bs=512 on that disk's blob).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine_storage.h"
#include "tc/storage/passthrough/blockdevicefixture.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/tests/accesstest.h"
#include "tc/storage/tests/performancetest.h"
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
        platform::setMachineStorage(tree);
    }
    std::string writeBlob(const char* name, uint32_t size) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(size);
        for (uint64_t n = 0; n < blockCount; ++n) {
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
};

DiskMachine& machine() {
    static DiskMachine instance;
    return instance;
}

void BM_SequentialReadAccessRun(benchmark::State& state) {
    machine();
    blockdevicetest::FixtureDisk disk("\\\\.\\PHYSICALDRIVE0", blockCount, blockSize);
    AccessTest test("SeqReadTest", &disk, "SEQUENTIAL", "READ", "", "", 0);
    for (auto _ : state) {
        disk.accesses.clear();
        test.BlockSize = blockSize;
        test.LastTestableBlock = test.DeviceBlocks = blockCount;
        test.StartBlock = 0;
        test.EndBlock = test.BlockCount = blockCount;
        test.BlocksPerAccess = 250;
        test.SkipFactor = 0;
        test.RunOrder("SEQUENTIAL");
    }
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

}  // namespace

BENCHMARK_MAIN();
