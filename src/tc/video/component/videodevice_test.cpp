/*
 * Checks a video device from setters through discovery to a stream round trip, and then the two
 * mode name tables. The device tests share a helper that registers a filled device with the
 * fixture's component. Each of them also moves into a temporary directory before discovery,
 * because the configuration file is looked up in the current one.
 */
#include "tc/video/component/videodevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "platform/files/fs.h"
#include "tc/video/component/videomodes.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "testsupport.h"

namespace {

using videotest::VideoMachine;

// The property rows of an element, "name=value" in order.
std::vector<std::string> rowsOf(const XmlObject& element) {
  std::vector<std::string> rows;
  for (const XmlObject& child : element.getChildren())
    if (child.getName() == "property") rows.push_back(child.getAttribute("name") + "=" + child.getAttribute("value"));
  return rows;
}

// A current directory of the test's own, for the configuration file DoID reads.
struct InDirectory {
  InDirectory() : saved(platform::currentDirectory()) { platform::changeDirectory(dir.path); }
  ~InDirectory() { platform::changeDirectory(saved); }
  // The destructor's body runs before the members are destroyed, so the process has already left
  // this directory when its TempDir object goes.
  testsupport::TempDir dir{"videocwd"};
  std::string saved;
};

// The component takes over the device, so callers use the returned pointer without deleting it.
// The sub vendor ID is deliberately 0 here, which lets a test see that its row is left out.
VideoDevice* identified(VideoMachine& machine) {
  auto* device = new VideoDevice("Video");
  device->SetVendor("Maker");
  device->SetMemory("16MB");
  device->SetRevisionId("A1h");
  device->SetBusInfo("Bus 5, Device 0, Function 0");
  device->SetFirmware("BIOS 2.1");
  device->SetControllerIdentity(0x10DE0DD8);
  device->SetPciIdentity(5, 0, 0, 0x10DE, 0x0DD8, 0, 0x084A);
  machine.component.AddDevice(device);
  return device;
}

TEST(VideoDevice, ReportsItsFilledValuesInTableOrderWithIdsInFourHexDigits) {
  VideoMachine machine("<machine/>", "");
  InDirectory cwd;
  VideoDevice* device = identified(machine);
  XmlObject element(device->Discover(false));
  // Rows follow the order of DoID, not that of the setters: the revision is set after the memory
  // but listed before it. The sub vendor ID of 0 has no row, and 0x0DD8 keeps its leading zero.
  EXPECT_EQ(rowsOf(element), (std::vector<std::string>{"Vendor=Maker", "BusInfo=Bus 5, Device 0, Function 0",
                                                        "RevisionId=A1h", "Memory=16MB", "Firmware=BIOS 2.1",
                                                        "vendorID=10DE", "deviceID=0DD8", "subsystemID=084A"}));
  EXPECT_EQ(element.getAttribute("class"), "Graphics");
  EXPECT_EQ(element.getAttribute("category"), "Graphics");
  EXPECT_EQ(device->GetCaption(), "Video Device");
  // A discovered device's mode list stays empty; the catalog's holds the software modes.
  EXPECT_TRUE(device->GetModeList().empty());
  VideoDevice kind("Video");
  XmlObject(kind.Discover(true));
  EXPECT_EQ(std::vector<std::string>(kind.GetModeList().begin(), kind.GetModeList().end()), softwareVideoModeNames());
}

TEST(VideoDevice, CalibrateAndSaveScreenComeOnlyFromTheirSwitchesSetToOne) {
  VideoMachine machine("<machine/>", "");
  struct Case {
    const char* config;  // null: no file
    bool calibrate, saveScreen;
  };
  // The cases cover a library name in mixed case, "true" in place of "1", another library's entry,
  // one switch without the other, and no file at all.
  const Case cases[] = {
      {"<diagconfig><tc name='libDisplayBench.so' calibrate='1' savescreen='1'/></diagconfig>", true, true},
      {"<diagconfig><tc name='libdisplaybench.so' calibrate='true' savescreen='0'/></diagconfig>", false, false},
      {"<diagconfig><tc name='libnicbench.so' calibrate='1'/></diagconfig>", false, false},
      {"<diagconfig><tc name='libdisplaybench.so' savescreen='1'/></diagconfig>", false, true},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no file");
    InDirectory cwd;
    if (c.config) std::ofstream(cwd.dir.file("diagconfig.xml")) << c.config;
    VideoDevice* device = identified(machine);
    device->SetSubsystemIdentity(0x084A10DE);
    XmlObject(device->Discover(false));
    // Reset in each round, otherwise values left by the round before would satisfy the identity
    // checks below.
    currentControllerIdentity = currentSubsystemIdentity = 0;
    EXPECT_EQ(device->IsCalibrateMode(), c.calibrate);
    EXPECT_EQ(device->GetSaveScreen(), c.saveScreen);
    // Asking makes this controller the one the checksum records are chosen for.
    EXPECT_EQ(currentControllerIdentity, 0x10DE0DD8u);
    EXPECT_EQ(currentSubsystemIdentity, 0x084A10DEu);
    // Ends the device's life, so the pointer must not be used past this point; the next round
    // registers a fresh one.
    machine.component.DeleteDevices();
  }
}

TEST(VideoDevice, ARestoredDeviceKeepsItsSwitchesAndModesAndLosesItsFirmware) {
  VideoMachine machine("<machine/>", "");
  InDirectory cwd;
  // Has to be written after the directory change and before Discover, which reads the switches.
  std::ofstream(cwd.dir.file("diagconfig.xml")) << "<d><tc name='libdisplaybench.so' calibrate='1' savescreen='1'/></d>";
  VideoDevice* device = identified(machine);
  XmlObject(device->Discover(false));
  device->AddSoftwareVideoMode("m640x480x8");
  // Added twice on purpose: the list restored below must hold the name once.
  device->AddSoftwareVideoMode("m640x480x8");
  optstream out;
  out.writeObjectPointer(device);
  Device* restored = nullptr;
  iptstream in(out.buffer(), iptstream::memory);
  in.readPersistentPointer(restored);
  std::unique_ptr<Device> owned(restored);
  auto* copy = dynamic_cast<VideoDevice*>(restored);
  ASSERT_NE(copy, nullptr);
  // The copy never went through discovery, so a true answer here can only come from the stream.
  EXPECT_TRUE(copy->IsCalibrateMode());
  EXPECT_TRUE(copy->GetSaveScreen());
  EXPECT_EQ(copy->GetModeList(), std::list<std::string>{"m640x480x8"});
  EXPECT_EQ(copy->GetMemory(), "16MB");
  EXPECT_EQ(copy->GetPciDeviceID(), 0x0DD8);
  EXPECT_EQ(copy->GetPciBusNumber(), 5);
  EXPECT_EQ(copy->GetControllerIdentity(), 0x10DE0DD8u);
  EXPECT_EQ(copy->GetFirmware(), "");
}

// A software mode's position is four times its resolution's index plus its depth's index. Position
// 47 is 11 * 4 + 3, the twelfth resolution at 32 bits, and 48 starts the thirteenth at 8 bits. For
// the parameter names, 255 is the last valid position and 256 the first to give an empty name.
TEST(VideoModeTables, NamesAsTheTablesGiveThem) {
  const std::vector<std::string>& modes = softwareVideoModeNames();
  ASSERT_EQ(modes.size(), 80u);
  EXPECT_EQ(modes[0], "m320x200x8");
  EXPECT_EQ(modes[4], "m320x240x8");
  EXPECT_EQ(modes[47], "m1440x960x32");
  EXPECT_EQ(modes[48], "m1280x1024x8");
  EXPECT_EQ(modes[79], "m2560x2048x32");
  EXPECT_EQ(modeParameterName(0), "Mode0");
  EXPECT_EQ(modeParameterName(209), "Mode209");
  EXPECT_EQ(modeParameterName(219), "Mode219");
  EXPECT_EQ(modeParameterName(255), "Mode255");
  EXPECT_EQ(modeParameterName(256), "");
}

}  // namespace
