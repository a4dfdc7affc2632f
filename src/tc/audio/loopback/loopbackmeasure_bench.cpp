// One second of stereo recording (44,100 bytes) measured as the loopback tests measure it, both channels
// at 1 kHz, beside numpy's vectorised sum over the same bytes timed in the same run (python3's timeit,
// the best of five runs of 200). Reports our time per measurement, numpy's and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tc/audio/loopback/loopbackmeasure.h"

namespace {

std::vector<std::uint8_t> oneStereoSecond() {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 22050; ++n)
        for (int c = 0; c < 2; ++c)
            bytes.push_back(static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(2 * M_PI * 1000 * n / 22050 + c))));
    return bytes;
}

// numpy's microseconds for both channels' sums; 0 without python3 and numpy.
double numpyMicroseconds() {
    const char* script =
        "import timeit, numpy as np\n"
        "x = (128 + 100 * np.sin(2 * np.pi * 1000 * np.arange(22050)[:, None] / 22050 + np.arange(2))).round()"
        ".astype(np.uint8).reshape(-1)\n"
        "def both():\n"
        "    for c in (0, 1):\n"
        "        s = x[c::2].astype(np.float64) - 128\n"
        "        t = float(np.float32(6.283185)) / 22.05 * np.arange(len(s))\n"
        "        (np.sum(s * np.cos(t)) ** 2 + np.sum(s * np.sin(t)) ** 2)\n"
        "print(min(timeit.repeat(both, number=200, repeat=5)) / 200 * 1e6)\n";
    // Debian's interpreter, for which scripts/setup installs numpy.
    const std::string command = std::string("/usr/bin/python3 -c '") + script + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    double us = 0;
    if (!pipe || std::fscanf(pipe.get(), "%lf", &us) != 1) return 0;
    return us;
}

void BM_OneStereoSecondBothChannels(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = oneStereoSecond();
    const auto count = static_cast<std::uint32_t>(bytes.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(loopback::MeasureTonePower(bytes.data(), count, 2, 0, 1000));
        benchmark::DoNotOptimize(loopback::MeasureTonePower(bytes.data(), count, 2, 1, 1000));
    }
    // Our time by the same rule as numpy's: the best of five runs of 200.
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            benchmark::DoNotOptimize(loopback::MeasureTonePower(bytes.data(), count, 2, 0, 1000));
            benchmark::DoNotOptimize(loopback::MeasureTonePower(bytes.data(), count, 2, 1, 1000));
        }
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / 200);
    }
    static const double numpy = numpyMicroseconds();
    state.counters["ours_us"] = best;
    state.counters["numpy_us"] = numpy;
    state.counters["ours_per_numpy"] = numpy > 0 ? best / numpy : 0;
}
BENCHMARK(BM_OneStereoSecondBothChannels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
