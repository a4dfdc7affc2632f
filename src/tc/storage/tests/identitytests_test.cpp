// The world wide identifier and MAC range checks against range files in the current directory.
#include "tc/storage/tests/identitytests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/fileutils.h"
#include "common/ptstream.h"
#include "tc/framework/stringtokenizer.h"
#include "tc/storage/arrays/qacidevice.h"
#include "tc/storage/arrays/qacifixture.h"
#include "tc/storage/tests/parameterrun.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

// The file's text, or no file for null.
void rangeFile(const char* name, const char* text) {
  // Removing first makes a null text mean that no file exists, even when the case before left one.
  // The result is ignored because there may be nothing to remove.
  std::remove(name);
  // An empty text is not null, so it still creates a file, one of zero length. The temporary
  // stream closes at the end of the statement, which puts the text in the file before a run opens
  // it.
  if (text) std::ofstream(name) << text;
}

TEST(IdentityRange, AWorldWideIdentifiersFirstEightDigitsMustBeListed) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    // The first eight digits, 5A1B2C3D, are the part an entry has to list; the other eight may
    // differ.
    const std::string wwid = "5A1B2C3D4E5F6071";
    // An empty value means the controller's own name is used. The outcome is "passed" or the
    // error's text, followed by a colon and the file name where the error carries one.
    const struct {
      const char* what;
      const char* file;
      const char* value;
      const char* outcome;
    } cases[] = {
        {"listed", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>", "", "passed"},
        {"only the first eight count", "<wwidlist><wwid>5A1B2C3DFFFFFFFF</wwid></wwidlist>", "", "passed"},
        {"a later entry", "<?xml version=\"1.0\"?><wwidlist><wwid>11111111</wwid><x/><wwid>5A1B2C3D</wwid></wwidlist>", "",
         "passed"},
        {"a match before a short entry", "<wwidlist><wwid>5A1B2C3D</wwid><wwid>5A1</wwid></wwidlist>", "", "passed"},
        {"a short entry before a match", "<wwidlist><wwid>5A1B2C3</wwid><wwid>5A1B2C3D</wwid></wwidlist>", "",
         "WWID file format error: ./wwidrange.xml"},
        {"case counts", "<wwidlist><wwid>5a1b2c3d</wwid></wwidlist>", "", "WWID wwidlist not found"},
        {"no entry", "<wwidlist/>", "", "WWID wwidlist not found"},
        {"entries below the root's children do not count", "<wwidlist><a><wwid>5A1B2C3D</wwid></a></wwidlist>", "",
         "WWID wwidlist not found"},
        {"the root's name, case and all", "<WWIDList><wwid>5A1B2C3D</wwid></WWIDList>", "", "WWID wwidlist TAG error"},
        {"no file", nullptr, "", "File not found: ./wwidrange.xml"},
        {"an empty file", "", "", "File not found: ./wwidrange.xml"},
        {"a value given", "<wwidlist><wwid>50014380</wwid></wwidlist>", "50014380C1D2E3F0", "passed"},
        {"a short value, after the root", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>", "5A1B2C3", "WWID file format error"},
        {"the root before the value", "<list/>", "5A1", "WWID wwidlist TAG error"},
    };
    // Declared before the controller so that it is destroyed after it.
    qacitest::QaciPort port;
    QaciDevice controller(qacitest::port, "QACI");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      rangeFile("wwidrange.xml", c.file);
      controller.SetWWName(wwid);
      // The first character of the value picks the constructor: an empty string starts with the
      // terminating zero and selects the form that asks the controller. The choice is made at run
      // time, hence the pointer, which frees the test at the end of each case.
      std::unique_ptr<wwidRangeCheckTest> test(*c.value ? new wwidRangeCheckTest("wwidRangeCheck", &controller, c.value)
                                                        : new wwidRangeCheckTest("wwidRangeCheck", &controller));
      EXPECT_EQ(parameterrun::Run(*test, {}), c.outcome);
    }
    // A controller without a world wide name has a value too short.
    rangeFile("wwidrange.xml", "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>");
    // The name is now 0 characters long against the 8 required, so the run stops before it
    // compares the entry that would otherwise match.
    controller.SetWWName("");
    wwidRangeCheckTest fromDevice("wwidRangeCheck", &controller);
    EXPECT_EQ(parameterrun::Run(fromDevice, {}), "WWID file format error");
    // The write directory's list is not this one.
    rangeFile("wwidrange.xml", nullptr);
    // This list would match the name set below, so a lookup that fell back to the write directory
    // would pass instead of reporting the missing file.
    std::ofstream(joinPath(GetWriteDirectory(), "wwidrange.xml")) << "<wwidlist><wwid>5A1B2C3D</wwid></wwidlist>";
    // The test object is the one that failed above. It stores no name and asks the controller on
    // each run, so it sees this one, and only the missing file can fail it.
    controller.SetWWName(wwid);
    EXPECT_EQ(parameterrun::Run(fromDevice, {}), "File not found: ./wwidrange.xml");
  });
}

// The cases pin down which characters of an entry count, that case matters, and in what way short
// entries, short addresses, a wrong root and a missing file fail.
TEST(IdentityRange, AMacAddressesFirstThreeOctetsMustBeListed) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    const struct {
      const char* what;
      const char* file;
      const char* mac;
      const char* outcome;
    } cases[] = {
        {"colons", "<maclist><mac>0A:1B:2C:00:00:00</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        {"dashes, three octets", "<maclist><mac>0A-1B-2C</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        {"no separators: other octets", "<maclist><mac>0A1B2C000000</mac></maclist>", "0A1B2C3D4E5F",
         "Did not match range"},
        {"case counts", "<maclist><mac>0a:1b:2c</mac></maclist>", "0A1B2C3D4E5F", "Did not match range"},
        {"a later block", "<maclist><mac>00:00:01</mac><mac>0A:1B:2C</mac></maclist>", "0A1B2C3D4E5F", "passed"},
        // Characters 6 and 7 are the third octet: shorter entries are refused, not read past their end.
        {"five characters", "<maclist><mac>0A:1B</mac></maclist>", "0A1B2C3D4E5F", "Invalid MAC format: ./macrange.xml"},
        {"seven characters", "<maclist><mac>0A:1B:2</mac></maclist>", "0A1B2C3D4E5F", "Invalid MAC format: ./macrange.xml"},
        {"a short address", "<maclist><mac>0A:1B:2C</mac></maclist>", "0A1B2", "Invalid MAC format"},
        {"the root", "<macList><mac>0A:1B:2C</mac></macList>", "0A1B2C3D4E5F", "Maclist tag not found"},
        {"no file", nullptr, "0A1B2C3D4E5F", "File not found: ./macrange.xml"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      rangeFile("macrange.xml", c.file);
      // The address is handed in and not read from a device, so a null controller is enough.
      macRangeCheckTest test("macRangeCheck", nullptr, c.mac);
      EXPECT_EQ(parameterrun::Run(test, {}), c.outcome);
    }
  });
}

// No check is run here, so neither a range file nor a controller is needed.
TEST(IdentityRange, BothKeepTheirValueAndItsSourceThroughACopyAndAStream) {
  wwidRangeCheckTest fromDevice("wwidRangeCheck", nullptr);
  EXPECT_TRUE(fromDevice.ReadsFromDevice());
  EXPECT_TRUE(fromDevice.LocksDevice());
  EXPECT_EQ(fromDevice.GetCaption(), "WWID Range Test");
  macRangeCheckTest mac("macRangeCheck", nullptr, "024F53770040");
  EXPECT_FALSE(mac.ReadsFromDevice());
  EXPECT_EQ(mac.GetCaption(), "Mac Address Range Test");
  macRangeCheckTest copy(mac);
  EXPECT_EQ(copy.GetValue(), "024F53770040");
  // Both tests go into one stream back to back, so they must be read in the order they were
  // written: the MAC test first, then the other.
  optstream out;
  mac.Serialize(out, true, mac.GetStreamVersion());
  fromDevice.Serialize(out, true, fromDevice.GetStreamVersion());
  iptstream in(out.buffer(), iptstream::memory);
  macRangeCheckTest macBack;
  // Starts with the opposite state, a given value "X" and the source flag off, so the expectations
  // below hold only if reading replaces both.
  wwidRangeCheckTest wwidBack("", nullptr, "X");
  macBack.Serialize(in, false, mac.GetStreamVersion());
  wwidBack.Serialize(in, false, fromDevice.GetStreamVersion());
  EXPECT_EQ(macBack.GetValue(), "024F53770040");
  EXPECT_FALSE(macBack.ReadsFromDevice());
  // The empty value replaced "X", and the flag came back set.
  EXPECT_EQ(wwidBack.GetValue(), "");
  EXPECT_TRUE(wwidBack.ReadsFromDevice());
}

}  // namespace
