// Reading a whole maintenance log of about 1,050 entries through the health driver, entry by entry as
// the log reader walks it (each read asks for the first entry numbered at least one past the last).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/machine/machine_hardware.h"
#include "platform/sysman/machine_health.h"
#include "vm/hardware/machinehardware.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthrequests.h"
#include "vm/iml/imlschema.h"

namespace {

constexpr int entryCount = 1050;

// Writes a machine description into a temporary directory named after the process id, so parallel
// runs do not share files, and installs it process-wide before opening the facade. The destructor
// removes the directory and ignores errors, since a failed clean-up must not end the run.
struct LogMachine {
  LogMachine() {
    dir = std::filesystem::temp_directory_path() / ("ostrelimlbench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "write");
    std::ofstream xml(dir / "machine.xml");
    xml << "<machine><healthDriver version='3.4.0'>";
    // Entries carry no number of their own, so the log numbers them in order from 1 up to 1050.
    for (int i = 0; i < entryCount; ++i)
      xml << "<iml class='15' code='" << (i % 8) << "' severity='2' time='2026-12-01 10:00' text='Diagnostic entry "
          << i << " with a text of some length'/>";
    xml << "</healthDriver></machine>";
    xml.close();
    ::setenv("OSTRELWRITEDIR", (dir / "write").c_str(), 1);
    vm::installMachineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(dir.string()));
    platform::setHealthDriverDescription(vm::loadHealthDriverDescription(dir.string()));
    facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
    // Decoding entries into records relies on this schema, so it is built before the first read.
    facade->buildIMLSchema();
  }
  ~LogMachine() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
  HealthDriverFacadeImpl* facade = nullptr;
};

void BM_ReadWholeLog(benchmark::State& state) {
  // Static, so the costly set-up runs once, outside the timed loop, even when the library calls
  // this function again.
  static LogMachine machine;
  int read = 0;
  for (auto _ : state) {
    OsDevice* device = machine.facade->openDevice(0);
    // Reset on each pass, so that after the loop it holds one pass's count and not the sum.
    read = 0;
    int next = 0;
    // The first read asks for 0 and gets entry 1, the next asks for 2, and the request for 1051
    // finds nothing and ends the loop.
    while (std::unique_ptr<IMLRecordImpl> record{ReadImlRecord(machine.facade, device, next)}) {
      next = static_cast<int>(record->GetNumber()) + 1;
      ++read;
    }
    machine.facade->closeDevice(device);
  }
  state.counters["entries"] = read;
  // The entries of one pass times the passes; the rate flag divides that by the elapsed time.
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(read) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  if (read != entryCount) state.SkipWithError("the log was not read whole");
}
BENCHMARK(BM_ReadWholeLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
