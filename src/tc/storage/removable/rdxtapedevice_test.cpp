#include "tc/storage/removable/rdxtapedevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/os/clock.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_host_fixture.h"
#include "platform/storage/storage_layout.h"
#include "platform/windows/devicetree_fixture.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/usbdevices.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"

namespace {

const char* const drivePath = "\\\\.\\PHYSICALDRIVE7";
const char* const insertText =
    "Insert a tape in the RDX tape drive.  Once the tape is properly loaded, press OK to start the test.  The tape "
    "will be ejected.";

// A cartridge drive behind a USB controller, as the simulation answers it.
struct Cartridge {
  std::uint64_t blocks = 976773168;
  std::uint32_t blockSize = 512;
  // Out of the drive (pushed out, as an eject leaves it) until a load puts it back.
  bool ejected = false;
  std::vector<platform::StorageFault> faults;
};

Cartridge cartridgeOf(std::uint64_t blocks, std::uint32_t blockSize, bool ejected = false,
                      std::vector<platform::StorageFault> faults = {}) {
  Cartridge c;
  c.blocks = blocks;
  c.blockSize = blockSize;
  c.ejected = ejected;
  c.faults = std::move(faults);
  return c;
}

platform::StorageTarget cartridgeTarget(const Cartridge& c) {
  platform::StorageTarget t;
  t.port = 2;
  t.target = 3;
  t.driveNumber = 7;
  t.blocks = c.blocks;
  t.blockSize = c.blockSize;
  t.removable = true;
  t.trayOpen = c.ejected;
  t.inquiry = devicetreetest::inquiryOf(0, "VK", "RDX", true);
  t.faults = c.faults;
  return t;
}

std::shared_ptr<platform::MachineStorage> cartridgeTree(const Cartridge& c) {
  auto tree = std::make_shared<platform::MachineStorage>();
  tree->controllers.push_back({"usb", 0, 29, 0, 2, "USB controller"});
  tree->targets.push_back(cartridgeTarget(c));
  return tree;
}

struct CartridgeTree : storageiotest::Installed {
  testsupport::TempWriteDir write;
  explicit CartridgeTree(const Cartridge& c = {}) { platform::setMachineStorage(cartridgeTree(c)); }
  ~CartridgeTree() { platform::setMachineStorage(nullptr); }
};

// The drive as the discovery makes it.
std::unique_ptr<RdxTapeDevice> drive(const std::string& path = drivePath, ScsiDriver* driver = nullptr) {
  auto made = std::make_unique<RdxTapeDevice>("rdxTape");
  made->SetModel("VK RDX USB Device");
  made->SetDevicePath(path);
  made->SetDriver(driver ? driver : new ScsiDriver(path));
  return made;
}

// A channel whose READ CAPACITY throws, as one to a drive that went away does.
class NoCapacityDriver : public ScsiDriver {
 public:
  using ScsiDriver::ScsiDriver;
  std::uint8_t SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                          std::uint32_t bufferLength, int direction) override {
    if (cdb[0] == 0x25 || cdb[0] == 0x9E) throw ZunError("Driver reported problem", GetDevicePath(), "");
    return ScsiDriver::SendToScsi(device, cdb, cdbLength, buffer, bufferLength, direction);
  }
};

XmlObject identified(Device& device, bool catalogOnly) {
  XmlObject element;
  element.setName("device");
  device.DoID(element, catalogOnly);
  return element;
}

// A fresh drive on the path: whether the simulation has a cartridge in it now.
bool cartridgeIn(const std::string& path = drivePath) { return drive(path)->IsMediaPresent(); }

TEST(RdxTapeDevice, IdentifiesModelPathFirmwareAndTheCartridgesCapacity) {
  struct Case {
    const char* what;
    Cartridge cartridge;
    const char* capacity;
  };
  const Case cases[] = {
      {"500,107,862,016 bytes", cartridgeOf(976773168, 512), "500.11 Gbytes"},
      {"999,000,000 bytes", cartridgeOf(999000, 1000), "999.00 Mbytes"},
      {"exactly 1,000,000,000 bytes", cartridgeOf(1953125, 512), "1.00 Gbytes"},
      // The megabytes are worked out in double and only then held in single precision: divided in single
      // precision, these bytes show 8.59.
      {"8,594,999,808 bytes", cartridgeOf(16787109, 512), "8.60 Gbytes"},
      {"no cartridge", cartridgeOf(976773168, 512, true), "Media Not Installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeTree tree(c.cartridge);
    auto rdx = drive();
    XmlObject element = identified(*rdx, false);
    EXPECT_EQ(element.getAttribute("class"), "rdxTape");
    EXPECT_EQ(element.getAttribute("category"), "Storage");
    std::vector<std::string> names;
    for (const XmlObject* p : element.findChildren("property")) names.push_back(p->getAttribute("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"Model", "DevicePath", "Firmware", "capacity"}));
    EXPECT_EQ(getPropertyValue(element, "Model"), "VK RDX USB Device");
    EXPECT_EQ(getPropertyValue(element, "DevicePath"), drivePath);
    EXPECT_EQ(getPropertyValue(element, "Firmware"), "1.00");
    EXPECT_EQ(getPropertyValue(element, "capacity"), c.capacity);
    // The path is a technical detail, the capacity is not.
    EXPECT_EQ(element.selectNode("property", "@name='DevicePath'")->getAttribute("techDetail"), "1");
    EXPECT_EQ(element.selectNode("property", "@name='capacity'")->getAttribute("techDetail"), "");
    EXPECT_EQ(element.selectNode("property", "@name='capacity'")->getAttribute("caption"), "Capacity");
    EXPECT_EQ(rdx->IsUnitReady(), !c.cartridge.ejected);
  }
}

TEST(RdxTapeDevice, ACapacityReadThatThrowsIsNoCartridge) {
  CartridgeTree tree;
  auto rdx = drive(drivePath, new NoCapacityDriver(drivePath));
  XmlObject element;
  const std::string log = testsupport::debugOutputOf([&] { element = identified(*rdx, false); });
  EXPECT_EQ(getPropertyValue(element, "capacity"), "Media Not Installed");
  // INQUIRY still went through.
  EXPECT_EQ(getPropertyValue(element, "Firmware"), "1.00");
  EXPECT_NE(log.find("Exception catched while trying to get Block Size and Block Count when media is not installed\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(rdx->IsMediaPresent());
}

TEST(RdxTapeDevice, TheCatalogEntryAndTheIdentificationCarryTheEjectTestOnce) {
  CartridgeTree tree;
  RdxTapeDevice prototype("rdxTape");
  // No drive is asked in the catalog: the prototype has no channel at all.
  XmlObject catalog = identified(prototype, true);
  EXPECT_EQ(catalog.getAttribute("class"), "rdxTape");
  EXPECT_EQ(catalog.getAttribute("category"), "Storage");
  EXPECT_TRUE(catalog.findChildren("property").empty()) << catalog.toString();
  const auto tests = catalog.findChildren("test");
  ASSERT_EQ(tests.size(), 1u) << catalog.toString();
  const XmlObject& test = *tests.front();
  EXPECT_EQ(test.getAttribute("name"), "rdxEjectTest");
  EXPECT_EQ(test.getAttribute("caption"), "RDX Eject Media Test");
  EXPECT_EQ(test.getAttribute("description"), "Tests media ejector mechanism");
  const std::vector<std::pair<const char*, const char*>> flags = {
      {"interactive", "1"}, {"fieldtest", "1"},      {"requiresMedia", "0"}, {"requiresEquipment", "0"},
      {"requiresWindow", "0"}, {"quick", "0"},       {"complete", "0"},      {"localOnly", "0"},
      {"singleThread", "0"},   {"destructive", "0"},
  };
  for (const auto& [flag, value] : flags) EXPECT_EQ(test.getAttribute(flag), value) << flag;
  auto rdx = drive();
  identified(*rdx, false);
  identified(*rdx, false);
  EXPECT_EQ(storagetest::testNames(*rdx), std::vector<std::string>{"rdxEjectTest"});
}

TEST(RdxTapeDevice, StreamsItsTextsAndItsChannelAndRefusesADamagedStream) {
  auto rdx = drive("\\\\.\\PHYSICALDRIVE3");
  optstream out;
  rdx->Serialize(out, true, 0);
  {
    iptstream in(out.buffer(), iptstream::memory);
    RdxTapeDevice restored;
    restored.Serialize(in, false, 0);
    EXPECT_EQ(restored.GetModelText(), "VK RDX USB Device");
    EXPECT_EQ(restored.GetDevicePath(), "\\\\.\\PHYSICALDRIVE3");
    ASSERT_NE(restored.GetDriver(), nullptr);
    EXPECT_EQ(restored.GetDriver()->GetDevicePath(), "\\\\.\\PHYSICALDRIVE3");
  }
  const std::string whole = out.buffer();
  const std::string cut = whole.substr(0, whole.size() - 3);
  // The path's length claims more characters than the stream holds.
  std::string overlong = whole;
  const std::size_t lengthAt = whole.size() - std::string("\\\\.\\PHYSICALDRIVE3").size() - 4;
  overlong[lengthAt] = static_cast<char>(0x7F);
  for (const std::string& damaged : {cut, overlong}) {
    iptstream in(damaged, iptstream::memory);
    RdxTapeDevice target;
    EXPECT_THROW(target.Serialize(in, false, 0), std::exception);
  }
  // Copies each hold a channel of their own (a sanitizer sees a double free or a leak).
  std::unique_ptr<RdxTapeDevice> copy(rdx->Clone());
  ASSERT_NE(copy->GetDriver(), nullptr);
  EXPECT_NE(copy->GetDriver(), rdx->GetDriver());
  EXPECT_EQ(copy->GetModelText(), "VK RDX USB Device");
  RdxTapeDevice assigned;
  assigned.Assign(static_cast<const Persistent&>(*rdx));
  EXPECT_EQ(assigned.GetDevicePath(), "\\\\.\\PHYSICALDRIVE3");
  EXPECT_NE(assigned.GetDriver(), rdx->GetDriver());
}

TEST(RdxTapeDevice, TheComponentsSavedStateRestoresTheDriveHoldingItsOwnChannel) {
  CartridgeTree tree;
  optstream out;
  {
    StorageTestComponent component;
    auto* rdx = drive().release();
    ASSERT_TRUE(component.AddDevice(rdx));
    rdx->Discover(false);
    component.Serialize(out, true, 0);
  }
  // The restored drive frees its channel itself; the component's end must not free it too.
  StorageTestComponent restored;
  iptstream in(out.buffer(), iptstream::memory);
  restored.Serialize(in, false, 0);
  ASSERT_EQ(restored.GetDevices().size(), 1u);
  auto* rdx = dynamic_cast<RdxTapeDevice*>(*restored.GetDevices().begin());
  ASSERT_NE(rdx, nullptr);
  ASSERT_NE(rdx->GetDriver(), nullptr);
  EXPECT_EQ(rdx->GetDriver()->GetDevicePath(), drivePath);
  EXPECT_EQ(storagetest::testNames(*rdx), std::vector<std::string>{"rdxEjectTest"});
  EXPECT_TRUE(rdx->IsMediaPresent());
}

// Runs the drive's eject test; the caption of the ZunError it threw, or "passed"/"not passed".
std::string runEject(Device& device) {
  RdxEjectTest test("rdxEjectTest", &device);
  XmlObject command("<runTest/>");
  try {
    return test.DoRun(command) ? "passed" : "not passed";
  } catch (const ZunError& error) {
    return error.caption;
  }
}

TEST(RdxEjectTest, EjectsTheCartridgeAskingForOneWhenTheDriveIsEmpty) {
  struct Case {
    const char* what;
    Cartridge cartridge;
    bool operatorInserts;
    std::size_t questions;
    const char* outcome;
  };
  platform::StorageFault refused = storagetest::commandFault(0x1B, "5 0x53 0x02");
  const Case cases[] = {
      {"a cartridge in the drive is ejected without a question", Cartridge{}, false, 0, "passed"},
      {"an empty drive: the operator inserts one and presses OK", cartridgeOf(976773168, 512, true), true, 1,
       "passed"},
      {"a drive that refuses the eject kept its cartridge", cartridgeOf(976773168, 512, false, {refused}), false, 0,
       "Could not eject tape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CartridgeTree tree(c.cartridge);
    operatorfixture::Operator op;
    if (c.operatorInserts)
      op.onQuestion = [] {
        auto node = storageio::openStoragePath(drivePath);
        ASSERT_TRUE(node);
        ASSERT_TRUE(storageio::storageControl(*node, storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0, nullptr));
      };
    auto rdx = drive();
    EXPECT_EQ(runEject(*rdx), c.outcome);
    ASSERT_EQ(op.questions.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(op.questions[0], insertText);
      EXPECT_EQ(op.buttons[0], std::vector<std::string>{"OK"});
    }
    // The cartridge left the drive, unless it refused; the drive does not go on from what it knew.
    const bool refusedEject = !c.cartridge.faults.empty();
    EXPECT_EQ(cartridgeIn(), refusedEject);
    EXPECT_EQ(rdx->IsMediaPresent(), refusedEject);
  }
}

// Another job's run holds the drive: let in, this run ejected the cartridge under it. It asks and ejects
// nothing.
TEST(RdxEjectTest, ARunFindingItsDriveHeldElsewhereEjectsNothing) {
  CartridgeTree tree(Cartridge{});
  auto rdx = drive();
  ASSERT_TRUE(cartridgeIn());
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, rdx.get()));
  RdxEjectTest test("rdxEjectTest", rdx.get());
  operatorfixture::Operator op;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_TRUE(op.questions.empty());
  EXPECT_TRUE(cartridgeIn());
}

// The operator loads a cartridge and cancels the run at the question; the host's empty answer reads as
// "OK", which is no consent to eject it.
TEST(RdxEjectTest, ARunCanceledAtTheInsertQuestionLeavesTheCartridgeIn) {
  CartridgeTree tree(cartridgeOf(976773168, 512, true));
  auto rdx = drive();
  RdxEjectTest test("rdxEjectTest", rdx.get());
  operatorfixture::Operator op;
  op.onQuestion = [&] {
    auto node = storageio::openStoragePath(drivePath);
    ASSERT_TRUE(node);
    ASSERT_TRUE(storageio::storageControl(*node, storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0, nullptr));
    test.Cancel();
  };
  XmlObject command("<runTest/>");
  EXPECT_FALSE(test.DoRun(command));
  EXPECT_EQ(op.questions.size(), 1u);
  // The first look at a cartridge just loaded meets the drive's news of the change.
  cartridgeIn();
  EXPECT_TRUE(cartridgeIn());
}

// The operator presses OK with the drive empty, then cancels while the test waits for a cartridge: the
// wait of ten seconds outlasted the host's patience, and a cartridge loaded after the cancel was ejected.
TEST(RdxEjectTest, ACancelWhileWaitingForTheCartridgeEndsTheWaitAndEjectsNothing) {
  CartridgeTree tree(cartridgeOf(976773168, 512, true));
  struct LoadedAfterTheCancel : ScsiDriver {
    using ScsiDriver::ScsiDriver;
    std::function<void()> cancel;
    bool asked = false, canceled = false;
    std::vector<std::uint8_t> sent;
    std::uint8_t SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                            std::uint32_t bufferLength, int direction) override {
      sent.push_back(cdb[0]);
      const bool capacity = cdb[0] == 0x25 || cdb[0] == 0x9E;
      if (capacity && canceled) {
        auto node = storageio::openStoragePath(drivePath);
        EXPECT_TRUE(node && storageio::storageControl(*node, storage::ioctlStorageLoadMedia, nullptr, 0, nullptr, 0,
                                                      nullptr));
      } else if (capacity && asked) {
        canceled = true;
        cancel();
      }
      return ScsiDriver::SendToScsi(device, cdb, cdbLength, buffer, bufferLength, direction);
    }
  };
  auto* channel = new LoadedAfterTheCancel(drivePath);
  auto rdx = drive(drivePath, channel);
  RdxEjectTest test("rdxEjectTest", rdx.get());
  channel->cancel = [&] { test.Cancel(); };
  operatorfixture::Operator op;
  op.onQuestion = [&] { channel->asked = true; };
  XmlObject command("<runTest/>");
  EXPECT_FALSE(test.DoRun(command));
  EXPECT_EQ(op.questions.size(), 1u);
  EXPECT_TRUE(channel->canceled);
  EXPECT_TRUE(std::find(channel->sent.begin(), channel->sent.end(), 0x1B) == channel->sent.end());
}

TEST(RdxEjectTest, ADeviceOfAnotherClassIsNotPassedWithoutAQuestion) {
  CartridgeTree tree;
  operatorfixture::Operator op;
  ScsiDriver channel(drivePath);
  USBDisk disk("usbDisk", nullptr, 0, 3, 0, nullptr);
  disk.SetDriver(&channel);
  EXPECT_EQ(runEject(disk), "not passed");
  EXPECT_TRUE(op.questions.empty());
  EXPECT_TRUE(cartridgeIn());
}

TEST(RdxEjectTest, AHostDriveIsNeverSentTheEject) {
  storageiotest::Installed installed;
  storagetest::HostStorageFixture host(cartridgeTree(Cartridge{}));
  host.unit(2, 0, 3, 0);
  host.install();
  operatorfixture::Operator op;
  auto rdx = drive("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(rdx->IsMediaPresent());
  host.clearSent();
  EXPECT_EQ(runEject(*rdx), "Could not eject tape");
  const std::vector<std::uint8_t> sent = host.sentOpcodes();
  EXPECT_TRUE(std::find(sent.begin(), sent.end(), 0x1E) == sent.end());
  EXPECT_TRUE(std::find(sent.begin(), sent.end(), 0x1B) == sent.end());
  EXPECT_TRUE(op.questions.empty());
}

// On a fast clock: no cartridge after the prompt, ten waits of a second, then the error. A tenth of real
// time, so the drive's own work (slow in the sanitizer build on a loaded machine) stays well short of the
// ten seconds that would mean more waits.
TEST(RdxEjectTest, DISABLED_NoCartridgeAfterThePromptAndTenWaits) {
  CartridgeTree tree(cartridgeOf(976773168, 512, true));
  operatorfixture::Operator op;
  auto rdx = drive();
  const std::uint32_t start = platform::tickCountMs();
  EXPECT_EQ(runEject(*rdx), "Media not present in drive");
  const std::uint32_t waited = platform::tickCountMs() - start;
  EXPECT_GE(waited, 10000u);
  EXPECT_LT(waited, 20000u);
  EXPECT_EQ(op.questions, std::vector<std::string>{insertText});
}

TEST(RdxEjectTest, NoCartridgeAfterThePromptAndTenWaitsIsAnError) {
  storagetest::runOnFastClock("RdxEjectTest.DISABLED_NoCartridgeAfterThePromptAndTenWaits", "0.1");
}

TEST(RdxEjectTest, WithoutAChannelTheEjectFails) {
  CartridgeTree tree;
  operatorfixture::Operator op;
  // Capacity through the drive's path, the eject through nothing: the channel goes between the two.
  auto rdx = drive();
  ASSERT_TRUE(rdx->IsMediaPresent());
  delete rdx->GetDriver();
  rdx->SetDriver(nullptr);
  EXPECT_EQ(runEject(*rdx), "Could not eject tape");
  EXPECT_TRUE(cartridgeIn());
}

}  // namespace
