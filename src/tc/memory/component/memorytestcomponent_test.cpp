#include "tc/memory/component/memorytestcomponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "smbiostable.h"
#include "tc/memory/inventory/meminventory.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "testsupport.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "vm/health/healthsimmachine.h"
#include "vm/memory/machinememory.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

using ramtest::array16;
using ramtest::machineWith;

std::string device17(unsigned handle, const char* locator, unsigned size) {
  return ramtest::device17(handle, locator, size);
}

// Three slots: two installed, the middle one empty.
const std::string threeSlots = array16() + device17(0x1100, "PROC 1 DIMM 1", 0x4000) +
                               device17(0x1101, "PROC 1 DIMM 2", 0) + device17(0x1102, "PROC 1 DIMM 3", 0x2000);

// The process's current component for the test's life.
struct Current {
  explicit Current(TestComponent* component) { currentTestComponent = component; }
  ~Current() { currentTestComponent = nullptr; }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;
};

std::string stored(const MemoryTestComponent& component) {
  optstream out;
  out.writeObjectPointer(&component);
  return out.buffer();
}

std::unique_ptr<MemoryTestComponent> restored(const std::string& bytes) {
  iptstream in(bytes, iptstream::memory);
  MemoryTestComponent* component = nullptr;
  in.readPersistentPointer(component);
  return std::unique_ptr<MemoryTestComponent>(component);
}

TEST(MemoryTestComponent, StateKeepsTheArrayTheCountAndEveryRecordInPlace) {
  healthtest::Machine machine(machineWith(threeSlots));
  MemoryTestComponent component("<initialize/>");
  EXPECT_EQ(component.createdFromCommand, 1);
  ASSERT_EQ(component.GetArraySize(), 3u);
  component.Initialize();
  EnumerateMemoryDevices(component);
  ASSERT_EQ(component.MemDeviceCount, 3);
  // One more entry than records: the array of a machine whose last slot went unrecorded.
  component.pMemDevices.push_back(nullptr);

  auto copy = restored(stored(component));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetArraySize(), 4u);
  EXPECT_EQ(copy->MemDeviceCount, 3);
  EXPECT_EQ(copy->pMemDevices[3], nullptr);
  EXPECT_EQ(copy->GetTotalMemoryK(), component.GetTotalMemoryK());
  EXPECT_EQ(copy->GetTotalMemoryText(), component.GetTotalMemoryText());
  EXPECT_TRUE(copy->eccInstalled);
  EXPECT_EQ(copy->createdFromCommand, 1);
  for (std::size_t k = 0; k < 3; ++k) {
    const MemDevice* a = component.GetRecord(k);
    const MemDevice* b = copy->GetRecord(k);
    ASSERT_NE(b, nullptr) << k;
    EXPECT_EQ(b->type17_Handle, a->type17_Handle);
    EXPECT_EQ(b->dimmName, a->dimmName);
    EXPECT_EQ(b->size, a->size);
    EXPECT_EQ(b->sizeDisplayText, a->sizeDisplayText);
    EXPECT_EQ(b->boardNumber, a->boardNumber);
    EXPECT_EQ(b->slotLabel, a->slotLabel);
    EXPECT_FALSE(a->hardwarePath.empty());
    // The hardware path is derived at identification, never kept.
    EXPECT_TRUE(b->hardwarePath.empty());
  }
  EXPECT_EQ(copy->GetRecord(1)->size, 0u);
  EXPECT_EQ(copy->GetRecord(1)->sizeDisplayText, "Not Installed");
  copy->Uninitialize();
  component.Uninitialize();
}

TEST(MemoryTestComponent, ACopyOwnsCopiesOfTheRecordsInPlace) {
  healthtest::Machine machine(machineWith(threeSlots));
  MemoryTestComponent component("<initialize/>");
  EnumerateMemoryDevices(component);
  std::unique_ptr<Persistent> clone(component.Clone());
  auto* copy = dynamic_cast<MemoryTestComponent*>(clone.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->MemDeviceCount, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_NE(copy->GetRecord(k), nullptr);
    EXPECT_NE(copy->GetRecord(k), component.GetRecord(k));
    EXPECT_EQ(copy->GetRecord(k)->type17_Handle, component.GetRecord(k)->type17_Handle);
  }
  EXPECT_TRUE(copy->GetTotalMemoryText().empty());
  clone.reset();
  // The original's records outlive the copy.
  EXPECT_EQ(component.GetRecord(2)->deviceLocator, "PROC 1 DIMM 3");
}

TEST(MemoryTestComponent, InitializeKeepsRestoredRecordsOnlyWhenTheyFitTheMachine) {
  std::string state;
  {
    healthtest::Machine machine(machineWith(threeSlots));
    MemoryTestComponent component("<initialize/>");
    component.Initialize();
    EnumerateMemoryDevices(component);
    state = stored(component);
    component.Uninitialize();
  }
  {
    // The same machine in a later process: the test run reads the DIMMs the identification found.
    healthtest::Machine machine(machineWith(threeSlots));
    auto component = restored(state);
    component->Initialize();
    EXPECT_EQ(component->GetArraySize(), 3u);
    ASSERT_EQ(component->MemDeviceCount, 3);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(component->GetRecord(k), nullptr) << k;
    EXPECT_EQ(component->GetRecord(2)->type17_Handle, 0x1102);
    component->Uninitialize();
  }
  {
    // Another count of memory devices: nothing of the state is taken for a DIMM.
    healthtest::Machine machine(machineWith(array16() + device17(0x1100, "PROC 1 DIMM 1", 0x4000)));
    auto component = restored(state);
    component->Initialize();
    EXPECT_EQ(component->GetArraySize(), 1u);
    EXPECT_EQ(component->MemDeviceCount, 0);
    EXPECT_EQ(component->GetRecord(0), nullptr);
    component->Uninitialize();
  }
}

// A host killed while it wrote the random-address test's dump leaves the dump's temporary; the component
// loaded again (any later run) takes it away, and never one whose writer still runs.
TEST(MemoryTestComponent, LoadedAgainItRemovesTheDumpTemporaryAKilledHostLeft) {
  healthtest::Machine machine(machineWith(threeSlots));
  const testsupport::TempWriteDir& writeDir = machine.writeDir;
  // No process has the first pid (beyond the system's largest); process 1 always runs.
  const std::string abandoned = writeDir.file("memorydump.txt.tmp.99999999.0123456789abcdef");
  const std::string running = writeDir.file("memorydump.txt.tmp.1.0123456789abcdef");
  const std::string otherFile = writeDir.file("testlog.xml.tmp.99999999.0123456789abcdef");
  for (const std::string& file : {abandoned, running, otherFile}) testsupport::writeTextFile(file, "000000:\n00000001 \n");
  MemoryTestComponent component("<initialize/>");
  component.Initialize();
  EXPECT_FALSE(platform::entryExists(abandoned));
  EXPECT_TRUE(platform::entryExists(running));
  EXPECT_TRUE(platform::entryExists(otherFile));
  component.Uninitialize();
}

TEST(MemoryTestComponent, DamagedStatesAreRefused) {
  healthtest::Machine machine(machineWith(threeSlots));
  MemoryTestComponent component("<initialize/>");
  component.Initialize();
  EnumerateMemoryDevices(component);
  std::string bytes = stored(component);
  component.Uninitialize();
  // The count of records in use sits before the two array sizes; find it by the known layout: the
  // array size 3 written twice as 64-bit words.
  const std::string sizes = std::string("\x03\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0", 16);
  const std::size_t at = bytes.find(sizes);
  ASSERT_NE(at, std::string::npos);
  struct Damage {
    const char* what;
    std::size_t offset;
    std::string bytes;
  };
  const Damage damages[] = {
      {"count above the array", at - 2, std::string("\x04\0", 2)},
      {"entries unlike the array", at + 8, std::string("\x02\0\0\0\0\0\0\0", 8)},
      {"entries past the end", at, std::string("\xFF\xFF\xFF\0\0\0\0\0\xFF\xFF\xFF\0\0\0\0\0", 16)},
  };
  // Standard errors, as the stream's own: the component's loader names the file for them.
  for (const Damage& d : damages) {
    std::string damaged = bytes;
    damaged.replace(d.offset, d.bytes.size(), d.bytes);
    EXPECT_THROW(restored(damaged), std::runtime_error) << d.what;
  }
  EXPECT_THROW(restored(bytes.substr(0, bytes.size() / 2)), std::runtime_error);

  // The total memory device's card-online flags: a count past the end of the stream.
  TotalMemoryDevice device("memory");
  device.cardOnline = {true, false, true};
  optstream out;
  out.writeObjectPointer(&device);
  std::string deviceBytes = out.buffer();
  const std::string flags = std::string("\x03\0\0\0\0\0\0\0\x01\x00\x01", 11);
  const std::size_t cards = deviceBytes.find(flags);
  ASSERT_NE(cards, std::string::npos);
  deviceBytes.replace(cards, 8, std::string("\xFF\xFF\xFF\0\0\0\0\0", 8));
  iptstream in(deviceBytes, iptstream::memory);
  TotalMemoryDevice* restoredDevice = nullptr;
  EXPECT_THROW(in.readPersistentPointer(restoredDevice), std::runtime_error);
  delete restoredDevice;
}

// The component owns its records: a state whose entry names a record read before (a damaged file) gets
// a copy there, so that each record is deleted once.
TEST(MemoryTestComponent, AnEntryNamingARecordReadBeforeGetsACopy) {
  healthtest::Machine machine(machineWith(threeSlots));
  MemoryTestComponent component("<initialize/>");
  component.Initialize();
  EnumerateMemoryDevices(component);
  ASSERT_EQ(component.MemDeviceCount, 3);
  const std::string bytes = stored(component);
  const auto recordLength = [](const MemDevice* record) {
    optstream out;
    out.writeObjectPointer(record);
    return out.buffer().size();
  };
  // The three records end the state, one after another.
  const std::size_t third = bytes.size() - recordLength(component.GetRecord(2));
  const std::size_t second = third - recordLength(component.GetRecord(1));
  const std::size_t first = second - recordLength(component.GetRecord(0));
  component.Uninitialize();
  ASSERT_EQ(bytes[first], '\x03');
  const std::string damaged = bytes.substr(0, second) + '\x01' + bytes.substr(first + 1, 4) + bytes.substr(third);
  auto copy = restored(damaged);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetRecord(0), nullptr);
  ASSERT_NE(copy->GetRecord(1), nullptr);
  EXPECT_NE(copy->GetRecord(1), copy->GetRecord(0));
  EXPECT_EQ(copy->GetRecord(1)->type17_Handle, 0x1100u);
  EXPECT_EQ(copy->GetRecord(2)->type17_Handle, 0x1102u);
  copy->Uninitialize();
}

TEST(MemoryTestComponent, CatalogAndIdentificationWithoutMemoryDevices) {
  healthtest::Machine machine(machineWith(""));
  MemoryTestComponent component("<initialize/>");
  Current current(&component);
  component.Initialize();
  EXPECT_EQ(component.GetArraySize(), 0u);
  component.paeEnabled = true;
  XmlObject catalog{component.Catalog()};
  EXPECT_EQ(catalog.getName(), "catResult");
  ASSERT_EQ(catalog.childCount(), 1u);
  EXPECT_EQ(catalog.getValue("device/@caption", ""), "Total memory");
  // The six word tests, the AMP tests, the firmware's test, the memory size test, the SPD error log and
  // temperature tests (the LED panel and part number tests only in factory mode).
  std::string tests;
  for (const XmlObject* test : catalog.selectNode("device")->selectNodes("test")) tests += test->getAttribute("name") + " ";
  EXPECT_EQ(tests,
            "addressTest randomAddressTest readTest marchTest noiseTest walkTest ampolsTest ampmirrorTest ampraidTest "
            "membistTest MemSizeTest SetdimmspdinfoTest BitErrorTest DimmTemperatureTest spdByteLoggingTest "
            "spdWriteTest ");
  // In factory mode the LED panel and part-number tests come last.
  ramtest::Rig::setFactory(true);
  XmlObject factory{component.Catalog()};
  ramtest::Rig::setFactory(false);
  std::string factoryTests;
  for (const XmlObject* test : factory.selectNode("device")->selectNodes("test"))
    factoryTests += test->getAttribute("name") + " ";
  EXPECT_EQ(factoryTests, tests + "ledPanelTest PartNumberWriteTest ");
  XmlObject id{component.ID()};
  EXPECT_EQ(id.getName(), "idResult");
  ASSERT_EQ(id.selectNodes("device").size(), 1u);
  auto* device = dynamic_cast<TotalMemoryDevice*>(component.DeviceList().at(0));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->SizeK, "0");
  // No memory devices: the size is not known, not 0.
  EXPECT_EQ(device->Size, "Not available");
  EXPECT_EQ(device->lengthText, "0");
  EXPECT_EQ(device->startText, "0");
  EXPECT_EQ(device->firstDeviceEcc, 0);
  EXPECT_EQ(id.getValue("device/@value", ""), "Not available");
  // No kernel driver answers the PAE query: the flag keeps its value.
  EXPECT_TRUE(component.paeEnabled);
  component.Uninitialize();
}

TEST(MemoryTestComponent, IdentificationTotalsAndTheDeviceTexts) {
  healthtest::Machine machine(machineWith(threeSlots));
  ramtest::FixedProc proc;
  MemoryTestComponent component("<initialize/>");
  Current current(&component);
  component.Initialize();
  XmlObject id{component.ID()};
  auto* device = dynamic_cast<TotalMemoryDevice*>(component.DeviceList().at(0));
  ASSERT_NE(device, nullptr);
  // 16 GB and 8 GB.
  EXPECT_EQ(device->SizeK, "25165824");
  EXPECT_EQ(device->Size, "24576 Mbytes");
  EXPECT_EQ(device->lengthText, "24G");
  EXPECT_EQ(device->firstDeviceEcc, 1);
  EXPECT_EQ(device->descriptionText, "Test all available memory");
  EXPECT_EQ(id.getValue("device/@value", ""), "24576 Mbytes");
  EXPECT_EQ(id.getValue("device/property[@name='eccStatus']/@value", ""), "Yes");
  // A second identification rebuilds from the first slot on.
  XmlObject again{component.ID()};
  EXPECT_EQ(component.MemDeviceCount, 3);
  // The error's time stamp may fall in the next second.
  auto untimed = [](const XmlObject& result) {
    std::string text = result.toString();
    for (std::size_t at = text.find(" time=\""); at != std::string::npos; at = text.find(" time=\"", at))
      text.erase(at, text.find('"', at + 7) + 1 - at);
    return text;
  };
  EXPECT_EQ(untimed(again), untimed(id));
  component.Uninitialize();
}

// ---- the default machine: its SMBIOS memory devices against its DIMM store ----

std::string decodeDimmSize(const std::vector<std::uint8_t>& spd, const std::string& dir) {
  std::ostringstream dump;
  for (std::size_t i = 0; i < spd.size(); i += 16) {
    dump << formatString("%04zx:", i);
    for (std::size_t j = i; j < i + 16 && j < spd.size(); ++j) dump << formatString(" %02x", spd[j]);
    dump << "\n";
  }
  const std::string path = dir + "/spd.hex";
  testsupport::writeTextFile(path, dump.str());
  std::smatch match;
  const std::string out = dmidecode::runTool({"decode-dimms", "-x", path});
  if (!std::regex_search(out, match, std::regex("Size +([0-9]+) MB"))) return "";
  return match[1];
}

TEST(MemoryTestComponent, TheDefaultMachinesDevicesAgreeWithItsDimmStore) {
  const XmlObject smbios = smbiostest::walk(smbiostable::tableOf(smbiostest::defaultDump("2.8")));
  MemoryTestComponent component;
  component.ResizeArray(CountSmbiosMemoryDevices(smbios));
  EnumerateMemoryDevices(component, smbios);
  auto memory = vm::loadMachineMemory(std::string(OSTREL_BIN_DIR) + "/machine");
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(component.MemDeviceCount, memory->sockets.size());
  EXPECT_EQ(component.GetTotalMemoryK() >> 10, 278528u);
  const bool decoder = dmidecode::installed("decode-dimms");
  testsupport::TempDir dir("ramstore");
  for (std::size_t k = 0; k < component.MemDeviceCount; ++k) {
    const MemDevice* r = component.GetRecord(k);
    SCOPED_TRACE(r->deviceLocator);
    const platform::DimmSocket* socket = nullptr;
    for (const platform::DimmSocket& s : memory->sockets)
      if (s.handle == r->type17_Handle) socket = &s;
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(r->boardNumber, socket->card);
    EXPECT_EQ(r->dimmNumber, socket->dimm);
    EXPECT_EQ(r->size == 0, !socket->present);
    if (decoder && socket->present) {
      EXPECT_EQ(decodeDimmSize(socket->spd, dir.path), std::to_string(r->size >> 10));
    }
  }
}

}  // namespace
