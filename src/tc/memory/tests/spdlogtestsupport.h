// A machine of the SPD error-log tests: DIMMs of the test's images in the simulated store, the memory
// component's records naming them (board, DIMM, I2C location), reached by the roads the description
// offers (health driver, management controller, management processor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/management_processor.h"
#include "platform/process/library.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/spd/dimmspdcollector.h"
#include "vm/memory/dimmspd.h"
#include "vm/mp/tamselinterface.h"

namespace spdlogtest {

using Image = std::vector<std::uint8_t>;

struct Dimm {
  std::uint8_t card = 1, dimm = 1;
  Image spd;  // empty: an empty socket
  std::uint8_t i2cBus = 2, i2cAddress = 0xA0;
  // Neither its EEPROM nor its sensor acknowledges on I2C.
  bool silent = false;
  // The sensor's temperature register.
  std::uint16_t temperature = 0x0170;
};

inline const char* const healthMachine = "<healthDriver version='3.4.12'/>";
inline const char* const ipmiMachine = "<bmc imb='yes'/>";
// The health driver without its SPD table: the modules are read over the management processor's I2C.
inline const char* const i2cMachine = "<healthDriver version='3.4.12' failTables='1706'/>";

inline std::string machineOf(const std::vector<Dimm>& dimms, const std::string& more, const std::string& extra) {
  std::string structures = extra + ramtest::array16();
  for (std::size_t k = 0; k < dimms.size(); ++k)
    structures += ramtest::device17(static_cast<unsigned>(0x1100 + k),
                                    formatString("PROC %d DIMM %d", dimms[k].card, dimms[k].dimm).c_str(),
                                    dimms[k].spd.empty() ? 0 : 16384);
  return ramtest::machineWith(structures, more);
}

// The simulated management processor of that hardware version and its channel library, with the
// answers the process kept from an earlier one forgotten.
inline void simulateProcessor(std::uint32_t hardware) {
  auto processor = std::make_shared<platform::ManagementProcessorDescription>();
  processor->hardwareVersion = hardware;
  platform::setManagementProcessor(processor);
  static const platform::StandInSymbols channel = platform::sim::channelLibrarySymbols();
  platform::registerStandInModule(dwek::channelLibraryName, channel);
  platform::setModuleAbsent(dwek::channelLibraryName, false);
  vm::detail::resetChannelLibraryForTests();
  vm::detail::resetXmcGenerationForTests();
  rambench::detail::resetDwekSpdForTests();
}

// The component's reports (progress updates) of the current test.
inline std::vector<std::string> reports;
inline char* recordReport(const char* text) {
  reports.emplace_back(text);
  return nullptr;
}

struct Rig {
  // `structures`: SMBIOS structures before the memory's.
  Rig(std::vector<Dimm> dimmList, const std::string& more, std::uint32_t processorHardware = 3,
      const std::string& structures = "", const std::string& systemEntries = "")
      : dimms(std::move(dimmList)), rig(machineOf(dimms, more, structures), systemEntries) {
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    simulateProcessor(processorHardware);
    for (std::size_t k = 0; k < dimms.size(); ++k) {
      platform::DimmSocket s;
      s.index = static_cast<std::uint32_t>(k), s.card = dimms[k].card, s.dimm = dimms[k].dimm;
      s.handle = static_cast<std::uint16_t>(0x1100 + k), s.spd = dimms[k].spd, s.present = !dimms[k].spd.empty();
      s.i2cBus = dimms[k].i2cBus, s.i2cAddress = dimms[k].i2cAddress, s.i2cSilent = dimms[k].silent;
      s.temperature[0] = static_cast<std::uint8_t>(dimms[k].temperature >> 8);
      s.temperature[1] = static_cast<std::uint8_t>(dimms[k].temperature);
      memory.sockets.push_back(s);
    }
    install();
    rig.device.useIpmiLocator = false;
    reports.clear();
    rig.component.SetCallback(recordReport);
    for (std::size_t k = 0; k < dimms.size(); ++k) {
      MemDevice* record = rig.component.GetRecord(k);
      EXPECT_NE(record, nullptr);
      if (!record) continue;
      record->boardNumber = dimms[k].card;
      record->dimmNumber = dimms[k].dimm;
      record->i2cBus = dimms[k].i2cBus;
      record->i2cAddress = dimms[k].i2cAddress;
    }
  }
  ~Rig() {
    rambench::detail::resetDwekSpdForTests();
    vm::detail::resetXmcGenerationForTests();
    platform::setMachineMemory(nullptr);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void install() { platform::setMachineMemory(std::make_shared<platform::MachineMemory>(memory)); }
  // The socket's byte as the store has it now.
  std::uint8_t spdByte(std::size_t socket, std::uint16_t address) const {
    std::uint8_t value = 0;
    EXPECT_EQ(platform::sim::readSpdByte(memory.sockets.at(socket), address, value), platform::sim::SpdAccess::Done);
    return value;
  }
  // "passed", "failed" or the caption and text of the error.
  static std::string run(Test& test, const std::string& command = "<test/>") {
    test.ResetParameters();
    ParameterList(test.GetParameters()).SetValues(XmlObject(command));
    XmlObject element(command);
    try {
      return test.DoRun(element) ? "passed" : "failed";
    } catch (const ZunError& error) {
      return error.caption + " |" + error.text;
    } catch (const std::exception& error) {
      return std::string("error: ") + error.what();
    }
  }

  std::vector<Dimm> dimms;
  ramtest::Rig rig;
  platform::MachineMemory memory;
};

}  // namespace spdlogtest
