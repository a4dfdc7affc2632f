// The file-transfer client's block CRC over 64 MiB, beside python3-crcmod's C extension computing the
// same running CRCs. Both are timed by processor time (the machine may be loaded): crcmod's measured
// inside python, without the interpreter's start.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tc/network/sockets/httpclient.h"

namespace {

// This is exactly 1024 of the client's 65536-byte blocks, so each pass produces 1024 running CRCs.
constexpr std::size_t fileSize = 64u << 20;

// The first call writes the file and later calls only return its path, so both benchmarks read the
// same bytes. The fixed seed repeats the content from run to run, and the process id in the name
// keeps simultaneous runs apart.
const std::string& DataFile() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / ("niccrc_bench." + std::to_string(::getpid()))).string();
        std::mt19937 random(1);
        std::string data(fileSize, '\0');
        for (char& c : data) c = static_cast<char>(random() & 0xFF);
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }();
    return path;
}

void ComputeFileCrc64MiB(benchmark::State& state) {
    const std::string list = DataFile() + ".crc";
    for (auto _ : state) {
        std::filesystem::remove(list);
        benchmark::DoNotOptimize(ComputeFileCrc(DataFile(), list));
    }
    std::filesystem::remove(list);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(ComputeFileCrc64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void Crcmod64MiB(benchmark::State& state) {
    if (std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3-crcmod is not installed");
        return;
    }
    // The polynomial is the client's 0x04C11DB7 with its x^32 term written out, as crcmod expects
    // it. A start of 0, no bit reversal, no final XOR and reads of 65536 bytes then give the same
    // running values as UpdateCrc.
    std::string command = "/usr/bin/python3 -c \"import crcmod,sys,time\n"
                          "f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=False, xorOut=0)\n"
                          "t=time.process_time(); d=open(sys.argv[1],'rb'); c=0; out=[]\n"
                          "while True:\n"
                          "    b=d.read(65536)\n"
                          "    if not b: break\n"
                          "    c=f(b,c); out.append(str(c))\n"
                          "open(sys.argv[1]+'.py','w').write(chr(10).join(out)+chr(10))\n"
                          "print(time.process_time()-t)\" " +
                          DataFile();
    for (auto _ : state) {
        FILE* p = ::popen(command.c_str(), "r");
        double seconds = 0;
        if (p && std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
        if (p) ::pclose(p);
        // The loop's own clock would also count starting python and importing crcmod, so the
        // seconds the script prints are handed over; UseManualTime() makes them the measured time.
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove(DataFile() + ".py");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(Crcmod64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Both benchmarks share the data file, so it is removed only after the run.
    std::filesystem::remove(DataFile());
    return 0;
}
