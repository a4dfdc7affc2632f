// An I2C write-and-read transaction of the management processor after a write history of 0 and of
// 10,000 bytes: the machine state keeps one line per byte position, so the cost stays the same.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/process/library.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselinterface.h"

namespace {

struct Processor {
  Processor() {
    dir = std::filesystem::temp_directory_path() / ("ostreli2cbench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("OSTRELWRITEDIR", dir.c_str(), 1);
    ::setenv("OSTRELTIMESCALE", "0.001", 1);
    platform::registerStandInModule(dwek::channelLibraryName, channeltest::simulated());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    auto d = std::make_shared<platform::ManagementProcessorDescription>();
    platform::ManagementProcessorDescription::I2cDevice memory;
    memory.bus = 2;
    memory.address = 0x50;
    memory.bytes.assign(256, 0);
    d->i2cDevices = {memory};
    platform::setManagementProcessor(d);
  }
  ~Processor() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Writes `count` bytes, 31 to a transaction, over the device's 256 positions.
  void write(TamselInterface& mp, std::size_t count) {
    std::uint8_t value = 0;
    for (std::size_t done = 0; done < count; done += 31) {
      std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(done)};
      for (std::size_t i = 0; i < 31 && done + i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(done + i));
      mp.WriteReadI2c(2, 0x50, bytes, value);
    }
  }
  std::filesystem::path dir;
};

void BM_I2cTransactionAfterHistory(benchmark::State& state) {
  static Processor processor;
  std::filesystem::remove_all(std::filesystem::path(platform::machineStateDirectory(processor.dir.string())));
  TamselInterface mp(1);
  processor.write(mp, static_cast<std::size_t>(state.range(0)));
  std::uint8_t value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mp.WriteReadI2c(2, 0x50, {0x10, 0x5A}, value));
  std::string content;
  platform::readMachineState(processor.dir.string(), "managementprocessor.i2c", content);
  state.counters["stateLines"] = static_cast<double>(std::count(content.begin(), content.end(), '\n'));
}
BENCHMARK(BM_I2cTransactionAfterHistory)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
