#include "tc/inspect/private/osdetails.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/machine/device.h"
#include "tc/inspect/inspecttestsupport.h"

namespace {

// The node is returned by value. Callers that want its first child copy it out of the temporary,
// as a reference to it would dangle once the statement ends.
XmlObject run(void (*member)(XmlObject&)) {
  XmlObject node;
  node.setName("structure");
  member(node);
  return node;
}

class OsDetails : public ::testing::Test {
 protected:
  // Both settings outlive the fixture, so a source or provider left behind would answer the next
  // test. The empty source gives the platform's own device names back, which the last test relies
  // on.
  void TearDown() override {
    SetDosDeviceSource({});
    platform::setWmiClassProvider("root\\cimv2", "Win32_OperatingSystem", nullptr);
  }
  inspecttest::DescribedSystem system_;
};

TEST_F(OsDetails, TheOperatingSystemsDetailsWithWhatWindowsAloneKeeps) {
  // The IFXTPM key is described without values: its being there is enough for tcpaSupported to
  // become "Yes". The object gives neither a version nor a boot time, yet both are expected below,
  // so they come from elsewhere in the described system.
  system_.install(
      "<registry><key path='HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\IFXTPM\\Enum'/></registry>"
      "<wmi><namespace name='root\\cimv2'><object class='Win32_OperatingSystem'>"
      "<property name='WindowsDirectory' type='string' value='C:\\WINDOWS'/>"
      "<property name='RegisteredUser' type='string' value='operator\r\n'/>"
      "<property name='Debug' type='boolean' value='true'/></object></namespace></wmi>");
  XmlObject details = run(AddOsDetails).getChildren()[0];
  EXPECT_EQ(details.getAttribute("name"), "osVendorVersion");
  EXPECT_EQ(getPropertyValue(details, "osWindowsDir"), "C:\\WINDOWS");
  // The value is described with a line end after it, which must not reach the property.
  EXPECT_EQ(getPropertyValue(details, "osRegisteredUser"), "operator");
  EXPECT_EQ(getPropertyValue(details, "osChecked"), "Checked");
  EXPECT_EQ(getPropertyValue(details, "tcpaSupported"), "Yes");
  EXPECT_EQ(getPropertyValue(details, "osVersion"), "5.2.3790");
  // The boot time as the date text: 19 characters, three blanks between date and time.
  std::string boot = getPropertyValue(details, "osLastBoot");
  // Ten characters of date, three blanks and eight of time make 21. The assertion also guards the
  // substr below, which throws when the text is shorter than its start position.
  ASSERT_EQ(boot.size(), 21u) << boot;
  EXPECT_EQ(boot.substr(10, 3), "   ");
}

TEST_F(OsDetails, AFailedQueryLeavesTheTpmFlagAlone) {
  system_.install("");
  // A null provider makes the query itself fail, unlike a provider that returns an empty list. The
  // TPM flag comes from the registry, so it must still be written, here as "No" because the
  // description has no key.
  platform::setWmiClassProvider("root\\cimv2", "Win32_OperatingSystem", nullptr);
  XmlObject details = run(AddOsDetails).getChildren()[0];
  ASSERT_EQ(details.childCount(), 1u);
  EXPECT_EQ(details.getChildren()[0].getAttribute("name"), "tcpaSupported");
  EXPECT_EQ(details.getChildren()[0].getAttribute("value"), "No");
}

TEST_F(OsDetails, BootIniOncePerMatchingEntryOfTheSystemDrive) {
  // Without a described system drive holding a boot.ini there is no node at all, not an empty one.
  EXPECT_EQ(run(AddBootIni).childCount(), 0u);
  std::filesystem::create_directories(system_.directory() + "/c");
  std::ofstream(system_.directory() + "/c/boot.ini") << "[boot loader]\r\ntimeout=30\r\n\r\n[operating systems]\r\n";
  // The second file only has to match by name. It makes the count two, but its text "old" must not
  // appear: both nodes show the lines of boot.ini itself, which the comparison of their texts
  // below proves.
  std::ofstream(system_.directory() + "/c/boot.ini.saved") << "old\r\n";
  system_.install("<operatingSystem systemDrive='c'/>");
  XmlObject boot = run(AddBootIni);
  ASSERT_EQ(boot.childCount(), 2u);
  EXPECT_EQ(boot.getChildren()[0].toString(), boot.getChildren()[1].toString());
  const XmlObject& lines = boot.getChildren()[0];
  EXPECT_EQ(lines.getAttribute("caption"), "boot.ini");
  ASSERT_EQ(lines.childCount(), 4u);
  EXPECT_EQ(lines.getChildren()[1].getAttribute("name"), "timeout=30");
  // The blank line of the file stays as a child with an empty name, so four lines give four
  // children and positions still agree with the file.
  EXPECT_EQ(lines.getChildren()[2].getAttribute("name"), "");
  // A drive outside the description is none.
  system_.install("<operatingSystem systemDrive='../c'/>");
  EXPECT_EQ(run(AddBootIni).childCount(), 0u);
}

// A line in another 8-bit code page (a Shift-JIS name here) is shown garbled, as the system reads it
// in the western code page, never as an empty line.
TEST_F(OsDetails, BootIniLinesKeepEveryByteOfTheWesternCodePage) {
  std::filesystem::create_directories(system_.directory() + "/c");
  std::ofstream(system_.directory() + "/c/boot.ini") << "title=\x83\x65\x90\x9D\r\n";
  system_.install("<operatingSystem systemDrive='c'/>");
  XmlObject boot = run(AddBootIni);
  ASSERT_EQ(boot.childCount(), 1u);
  ASSERT_EQ(boot.getChildren()[0].childCount(), 1u);
  // Byte 83 is U+0192 in the western code page, which is C6 92 in UTF-8; 65 is a plain "e"; 90 and
  // 9D have no character there and pass as U+0090 and U+009D. The literal is split before the "e"
  // because that letter is a hex digit and would be taken into the escape \x92.
  EXPECT_EQ(boot.getChildren()[0].getChildren()[0].getAttribute("name"), "title=\xC6\x92" "e\xC2\x90\xC2\x9D");
}

TEST_F(OsDetails, DosDevicesFailWithDebugLinesNeverAMessageBox) {
  // The list itself fails, so the target lookup is never reached and may be null.
  SetDosDeviceSource({[](std::vector<std::string>&, int& error) {
                        error = 2;
                        return false;
                      },
                      nullptr});
  std::string log = testsupport::debugOutputOf([] {
    XmlObject devices = run(AddDosDevices);
    // A failed assertion leaves just the lambda, not the test, so the log checks below run in
    // either case. The dosdevices node is there even on failure, without children.
    ASSERT_EQ(devices.childCount(), 1u);
    EXPECT_EQ(devices.getChildren()[0].getAttribute("name"), "dosdevices");
    EXPECT_EQ(devices.getChildren()[0].childCount(), 0u);
  });
  EXPECT_NE(log.find("Teste failed with error 2: "), std::string::npos) << log;
  EXPECT_NE(log.find("Dos devices function failed"), std::string::npos) << log;

  // Five names give three devices. NUL is dropped because its target lookup fails, and the volume
  // name because of its {...} part. The last name has both braces but in the wrong order, so it
  // must be kept like an ordinary one.
  SetDosDeviceSource({[](std::vector<std::string>& names, int&) {
                        names = {"C:", "Volume{2f1b3c4d-0000-0000-0000-100000000000}", "PhysicalDrive0", "NUL",
                                 "}{reversed"};
                        return true;
                      },
                      [](const std::string& name, std::string& target) {
                        if (name == "NUL") return false;
                        // The line end after the target of C: has to be gone from the value
                        // checked below.
                        target = name == "C:" ? "\\Device\\HarddiskVolume1\r\n" : "\\Device\\" + name;
                        return true;
                      }});
  XmlObject devices = run(AddDosDevices).getChildren()[0];
  ASSERT_EQ(devices.childCount(), 3u);
  EXPECT_EQ(devices.getChildren()[0].getAttribute("name"), "device");
  EXPECT_EQ(devices.getChildren()[0].getAttribute("caption"), "C:");
  EXPECT_EQ(devices.getChildren()[0].getAttribute("value"), "\\Device\\HarddiskVolume1");
  EXPECT_EQ(devices.getChildren()[2].getAttribute("caption"), "}{reversed");
}

// The platform's own names: the machine's storage nodes with their targets, and a list longer than the
// fixed buffer fails whole, as the service does.
TEST_F(OsDetails, DosDevicesOfTheMachineAndAListPastTheBuffer) {
  // No source is set here, so the names come from the platform's registered devices.
  XmlObject devices = run(AddDosDevices).getChildren()[0];
  std::map<std::string, std::string> targets;
  for (const XmlObject& device : devices.getChildren()) {
    EXPECT_EQ(device.getAttribute("name"), "device");
    targets[device.getAttribute("caption")] = device.getAttribute("value");
  }
  // Indexing the map with a name that was not listed yields an empty text, so a missing device
  // shows as a plain mismatch.
  EXPECT_EQ(targets["PhysicalDrive1"], "\\Device\\Harddisk1\\DR1");
  EXPECT_EQ(targets["CdRom0"], "\\Device\\CdRom0");
  EXPECT_EQ(targets["A:"], "\\Device\\Floppy0");

  // Devices that open (only those are listed), with names that together pass the buffer.
  struct Present : platform::Device {
    // The answer is a failure code, which does no harm: being opened is what gets a device listed,
    // and its control call is not what this test depends on.
    int control(std::uint32_t, const void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) override { return 1; }
  };
  std::vector<std::string> added;
  // Each name has 245 to 247 characters after its prefix, so 300 of them come to about 74,000
  // characters. One name alone would fit; it is the sum that has to pass the buffer.
  for (int i = 0; i < 300; ++i) {
    added.push_back("\\\\.\\Long" + std::to_string(i) + std::string(240, 'x'));
    platform::registerDevice(added.back(), [](int&) -> std::unique_ptr<platform::Device> {
      return std::make_unique<Present>();
    });
  }
  std::string log = testsupport::debugOutputOf([] {
    XmlObject node = run(AddDosDevices);
    ASSERT_EQ(node.childCount(), 1u);
    // The list is not cut to the names that fit: even the machine's usual devices are missing.
    EXPECT_EQ(node.getChildren()[0].childCount(), 0u);
  });
  // Registrations outlive the test, so each is taken back with a null factory. This stands before
  // the last expectation and outside the lambda, so a failed assertion in there cannot skip it.
  for (const std::string& name : added) platform::registerDevice(name, nullptr);
  EXPECT_NE(log.find("Teste failed with error 122: "), std::string::npos) << log;
}

}  // namespace
