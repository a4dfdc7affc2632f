// The simulated management processor with a DIMM store, and the memory-module requests sent to it, for
// the tests of the SPD reads, writes and clears.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/machine/machine.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/management_processor.h"
#include "platform/process/library.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/memory/dimmspd.h"
#include "vm/mp/tamselinterface.h"

namespace dimmspdtest {

namespace mm = dwek::memoryModule;
using Bytes = std::vector<std::uint8_t>;

// The memory-module requests that went over the channel.
inline std::vector<Bytes> sentModuleRequests;
// Holds the simulation's own symbols, filled by the first SetUp. The replacement of KvnCiSend goes
// into a copy, because recordSend looks up the simulation's function here and would otherwise call
// itself without end.
inline platform::StandInSymbols simulated;

// Takes the place of KvnCiSend: keeps a copy of a memory-module request, then passes the packet on
// unchanged and returns the simulation's answer.
inline std::uint32_t recordSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  auto* bytes = static_cast<const std::uint8_t*>(packet);
  // The length is tested first, so the command field is not read from a packet shorter than the
  // header.
  if (length >= dwek::headerSize && dwek::get16(bytes, dwek::commandOffset) == mm::command)
    sentModuleRequests.emplace_back(bytes, bytes + length);
  return reinterpret_cast<dwek::KvnCiSendFn*>(simulated.at("KvnCiSend"))(handle, packet, length, status, r);
}

inline std::string pciSummaryText = "<pciSummary/>";
inline const char* pciSummary() { return pciSummaryText.c_str(); }

// Byte i is i * 7 + seed cut to eight bits, so images of different seeds differ outside the
// signature.
inline Bytes image(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  // The modulo keeps the signature inside smaller images: at 0x180 in 512 bytes, 0x80 in 256 and 0
  // in 384. The size must not be 0.
  b[0x180 % size] = dimmSpdRomSignature[0];
  b[0x180 % size + 1] = dimmSpdRomSignature[1];
  b[0x180 % size + 2] = dimmSpdRomSignature[2];
  return b;
}

inline platform::DimmSocket socket(std::uint32_t index, std::uint8_t card, std::uint8_t dimm, Bytes spd) {
  platform::DimmSocket s;
  s.index = index;
  s.card = card;
  s.dimm = dimm;
  s.handle = static_cast<std::uint16_t>(0x1100 + index);
  // Has to be read before `spd` is moved from; no bytes means an empty socket.
  s.present = !spd.empty();
  s.spd = std::move(spd);
  s.temperature[0] = 0x01;
  // One degree more per index: 0x190 is 25 for socket 0, 0x1B0 is 27 for socket 2. From index 7 on
  // the byte would wrap.
  s.temperature[1] = static_cast<std::uint8_t>(0x90 + index * 0x10);
  return s;
}

class SimulatedDimms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::srand(24);
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    if (simulated.empty()) simulated = platform::sim::channelLibrarySymbols();
    auto symbols = simulated;
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetChannelLibraryForTests();
    platform::registerStandInModule("dimm-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&pciSummary)}});
    vm::detail::resetHardwareSummaryLibraryForTests("dimm-summary.dll");
    vm::detail::resetXmcGenerationForTests();
    pciSummaryText = "<pciSummary/>";
    processor(4);
    // A full-size module, an empty socket and a 256-byte module, so a walk has to get past a gap
    // to reach the last one.
    memory.sockets = {socket(0, 1, 1, image(512, 1)), socket(1, 1, 2, {}), socket(2, 2, 1, image(256, 9))};
    installMemory();
  }
  void TearDown() override { vm::detail::resetHardwareSummaryLibraryForTests(); }
  void processor(std::uint32_t hardware) {
    auto d = std::make_shared<platform::ManagementProcessorDescription>();
    d->hardwareVersion = hardware;
    platform::setManagementProcessor(d);
    sentModuleRequests.clear();
  }
  void installMemory() {
    platform::setMachineMemory(std::make_shared<platform::MachineMemory>(memory));
    sentModuleRequests.clear();
  }
  platform::MachineMemory memory;
};

}  // namespace dimmspdtest
