#include "vm/hardware/pciboards.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

const char* const allBoards =
    "<SSBoardList><PCI>"
    "<dev id='1E4B1660103D8157'><name>Fibre adapter</name><PhyType>Fiber</PhyType></dev>"
    "<dev id='1C5F0323'><name>Array controller family</name><revision id='01'>First revision</revision></dev>"
    "<dev id='1b7f0533103d3381'><name>Video, lower-case id</name></dev>"
    "<dev id='1D8A20120000ABCD'><computeSupported>1</computeSupported></dev>"
    "</PCI><Controllers><dev id='1C5F0323'><name>Controller family</name></dev>"
    "<dev id='1C5F0324'/><dev id='1C5F0324'><name>Second of the same id</name></dev></Controllers></SSBoardList>";

const char* const pciBoards =
    "<SSBoardList><PCI>"
    "<dev id='1D8A2000'><name>Host bridge</name></dev>"
    "<dev id='32453245'><HardwareErrorsSupport>1</HardwareErrorsSupport><FormatErrorsSupport>x</FormatErrorsSupport>"
    "<PredictiveFailureErrorsSupport>257</PredictiveFailureErrorsSupport></dev>"
    "<dev id='0000abcd'><HardwareErrorsSupport>1</HardwareErrorsSupport></dev>"
    "</PCI></SSBoardList>";

class Boards : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(dir_.path));
    std::filesystem::create_directories(utils_);
    platform::setEnvironmentVariable("OSTRELUTILSDIR", utils_);
    testsupport::writeTextFile(dir_.file("allboards.xml"), allBoards);
    testsupport::writeTextFile(dir_.file("pciboards.xml"), pciBoards);
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetPciVendorsForTests();
  }
  void TearDown() override {
    platform::changeDirectory(saved_);
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetPciVendorsForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  // The kernel driver running, so the summary is never asked.
  void withDriver() {
    InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
    ASSERT_TRUE(IsPhysicalHardwareAvailable());
  }
  testsupport::TempWriteDir writeDir_{"boardswrite"};
  testsupport::EnvVarGuard utilsGuard_{"OSTRELUTILSDIR"};
  testsupport::TempDir dir_{"boardstest"};
  std::string utils_ = dir_.file("utils");
  std::string saved_;
};

TEST_F(Boards, FieldsAreFoundByFullIdThenShortId) {
  withDriver();
  struct Case {
    const char* field;
    std::uint16_t vendor, device, subVendor, subsystem;
    const char* value;
  } cases[] = {
      {"PhyType", 0x1E4B, 0x1660, 0x103D, 0x8157, "Fiber"},
      {"name", 0x1C5F, 0x0323, 0x103D, 0x3245, "Array controller family"},
      {"revision[@id='01']", 0x1C5F, 0x0323, 0x103D, 0x3245, "First revision"},
      {"name", 0x1B7F, 0x0533, 0x103D, 0x3381, "Video, lower-case id"},
      {"computeSupported", 0x1D8A, 0x2012, 0, 0xABCD, "1"},
      {"name", 0x1D8A, 0x2000, 0x103D, 0x22A0, "Host bridge"},  // pciboards.xml only
      {"PhyType", 0x1E4B, 0x1660, 0x103D, 0x8158, ""},
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(dvmGetPCIBoardField(c.field, value, c.vendor, c.device, c.subVendor, c.subsystem), *c.value != 0)
        << c.field;
    EXPECT_EQ(value, c.value) << c.field;
  }
}

TEST_F(Boards, DeviceNamesWalkBothTablesAndTheirIdForms) {
  withDriver();
  struct Case {
    std::uint16_t vendor, device, subVendor, subsystem;
    bool found;
    const char* name;
  } cases[] = {
      {0x1C5F, 0x0323, 0x103D, 0x3245, true, "Array controller family"},
      {0x1E4B, 0x1660, 0x103D, 0x8157, true, "Fibre adapter"},
      {0x1D8A, 0x2000, 0x0000, 0x0000, true, "Host bridge"},
      {0x1B7F, 0x0533, 0x103D, 0x3381, true, "Video, lower-case id"},
      {0x9999, 0x0001, 0x0000, 0x0000, false, ""},
  };
  for (const Case& c : cases) {
    std::string name = "stale";
    EXPECT_EQ(dvmGetPCIDeviceName(name, c.vendor, c.device, c.subVendor, c.subsystem), c.found) << c.name;
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(Boards, BoardNamesAndErrorClassesNeedTheExactUpperCaseId) {
  std::string name;
  EXPECT_TRUE(dvmGetBoardName(0x1C5F, 0x0323, 0, 0, name));
  EXPECT_EQ(name, "Controller family");
  EXPECT_TRUE(dvmGetBoardName(0x1C5F, 0x0324, 0, 0, name));
  EXPECT_EQ(name, "Second of the same id");
  EXPECT_TRUE(dvmGetBoardName(0x1E4B, 0x1660, 0x103D, 0x8157, name));
  EXPECT_EQ(name, "Fibre adapter");
  name = "kept";
  EXPECT_FALSE(dvmGetBoardName(0x1B7F, 0x0533, 0x103D, 0x3381, name));  // written in lower case
  EXPECT_EQ(name, "kept");

  std::uint8_t support[3] = {9, 9, 9};
  EXPECT_TRUE(dvmGetBoardErrorSupport(0x32453245, support));
  EXPECT_EQ(support[0], 1);
  EXPECT_EQ(support[1], 0);
  EXPECT_EQ(support[2], 1);  // 257 kept to 8 bits
  std::uint8_t untouched[3] = {9, 9, 9};
  EXPECT_FALSE(dvmGetDeviceErrorSupport(0x0000ABCD, untouched));
  EXPECT_EQ(untouched[0], 9);
  EXPECT_FALSE(dvmGetBoardErrorSupport(0x12345678, untouched));
}

TEST_F(Boards, TheUtilsDirectoryComesFirstWhenItHoldsABoardList) {
  withDriver();
  std::string name;
  testsupport::writeTextFile(utils_ + "/allboards.xml",
                             "<SSBoardList><PCI><dev id='1E4B1660'><name>From utils</name></dev></PCI></SSBoardList>");
  EXPECT_TRUE(dvmGetPCIDeviceName(name, 0x1E4B, 0x1660, 0x103D, 0x8157));
  EXPECT_EQ(name, "From utils");
  testsupport::writeTextFile(utils_ + "/allboards.xml",
                             "<OtherList><PCI><dev id='1E4B1660'><name>From utils</name></dev></PCI></OtherList>");
  EXPECT_TRUE(dvmGetPCIDeviceName(name, 0x1E4B, 0x1660, 0x103D, 0x8157));
  EXPECT_EQ(name, "Fibre adapter");
  // Neither place has a board list: the lookups find nothing.
  testsupport::writeTextFile(dir_.file("allboards.xml"), "<OtherList/>");
  EXPECT_TRUE(LoadAllBoardsXml().getName() != "SSBoardList");
  EXPECT_FALSE(dvmGetBoardName(0x1C5F, 0x0323, 0, 0, name));
}

const char* pciSummary() {
  return "<pciSummary><structure name='pciDevice' description='From the summary'>"
         "<property name='vendorID' value='9999'/><property name='deviceID' value='0001'/>"
         "<property name='subVendorID' value='0000'/><property name='subsystemID' value='0000'/>"
         "</structure></pciSummary>";
}

TEST_F(Boards, WithoutTheDriverTheSummaryNamesWhatTheTablesDoNot) {
  platform::registerStandInModule("boards-summary.dll", {{"GetPCISummary", reinterpret_cast<void*>(&pciSummary)}});
  vm::detail::resetHardwareSummaryLibraryForTests("boards-summary.dll");
  std::string name;
  EXPECT_TRUE(dvmGetPCIDeviceName(name, 0x9999, 0x0001, 0x103D, 0x1234));
  EXPECT_EQ(name, "From the summary");
  EXPECT_TRUE(dvmGetPCIDeviceName(name, 0x1C5F, 0x0323, 0x103D, 0x3245));
  EXPECT_EQ(name, "Array controller family");
  EXPECT_FALSE(dvmGetPCIDeviceName(name, 0x9999, 0x0002, 0, 0));
  EXPECT_EQ(name, "");
}

TEST_F(Boards, VendorLinesGiveTheirIdAndTrimmedName) {
  testsupport::writeTextFile(dir_.file("pcivendors.txt"),
                             "# vendors\n\n0100 First\n1234 Acme Devices   \t\r\n  2000 Indented\n"
                             "3000\nzzzz Not hex\n8086  Two blanks\n");
  struct Case {
    std::uint16_t vendor;
    bool found;
    const char* name;
  } cases[] = {{0x1234, true, "Acme Devices"}, {0x0100, true, "First"},   {0x3000, true, ""},
               {0x2000, true, "0 Indented"},  {0x8086, true, " Two blanks"}, {0x0001, false, "kept"},
               {0xFFFF, false, "kept"},         {0x1235, false, "kept"}};
  for (const Case& c : cases) {
    std::string name = "kept";
    EXPECT_EQ(dvmGetPCIVendorName(c.vendor, name), c.found) << c.vendor;
    EXPECT_EQ(name, c.name) << c.vendor;
  }
}

TEST_F(Boards, AnUnsortedOrMissingVendorListFindsLess) {
  std::string name;
  EXPECT_FALSE(dvmGetPCIVendorName(0x1234, name));  // no file: empty table
  testsupport::writeTextFile(dir_.file("pcivendors.txt"), "5000 Five\n1000 One\n2000 Two\n");
  EXPECT_TRUE(dvmGetPCIVendorName(0x1000, name));
  EXPECT_FALSE(dvmGetPCIVendorName(0x5000, name));
}

// A line is read 1023 characters at a time: what follows goes on as a line of its own.
TEST_F(Boards, AVendorLineLongerThanTheReaderTakesGoesOnAsTheNext) {
  testsupport::writeTextFile(dir_.file("pcivendors.txt"),
                             "4000 " + std::string(1018, 'y') + "5000 Tail\n6000 " + std::string(1017, 'z') + "\n");
  std::string name;
  EXPECT_TRUE(dvmGetPCIVendorName(0x4000, name));
  EXPECT_EQ(name, std::string(1018, 'y'));
  EXPECT_TRUE(dvmGetPCIVendorName(0x5000, name));
  EXPECT_EQ(name, "Tail");
  EXPECT_TRUE(dvmGetPCIVendorName(0x6000, name));
  EXPECT_EQ(name, std::string(1017, 'z'));
}

// A FIFO in the list's place is not read: opened, it would hold the lookup until some writer came.
TEST_F(Boards, AVendorListThatIsNoRegularFileIsNotRead) {
  const std::string fifo = dir_.file("pcivendors.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer's open waits for a reader: a lookup that opens the FIFO gets the planted line at once.
  std::thread writer([&fifo] {
    // The lookup may open the FIFO to see what it is and close it at once: the write then meets no
    // reader, which must fail here rather than end the whole test program with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const char line[] = "1234 Planted\n";
    [[maybe_unused]] ssize_t written = ::write(fd, line, sizeof line - 1);
    ::close(fd);
  });
  std::string name = "kept";
  EXPECT_FALSE(dvmGetPCIVendorName(0x1234, name));
  EXPECT_EQ(name, "kept");
  // Lets a writer still waiting for a reader go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST(PtrArrayGrowth, GrowsByAQuarterAndChecksItsBounds) {
  PtrArray array;
  EXPECT_EQ(array.capacity(), 64u);
  int item = 0;
  for (int i = 0; i < 64; ++i) array.add(&item);
  EXPECT_EQ(array.capacity(), 64u);
  array.add(&item);
  EXPECT_EQ(array.capacity(), 80u);
  for (int i = 65; i < 81; ++i) array.add(&item);
  EXPECT_EQ(array.capacity(), 100u);
  EXPECT_EQ(array.count(), 81u);
  EXPECT_EQ(*array.at(80), &item);
  const char* error = nullptr;
  try {
    array.at(81);
  } catch (const char* text) {
    error = text;
  }
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "Error: Index out of bounds.");
}

// Lookups on two threads each read a table of their own while the other reloads it.
TEST_F(Boards, LookupsOnTwoThreadsEachGetTheWholeTable) {
  withDriver();
  testsupport::writeTextFile(dir_.file("pcivendors.txt"), "103D Korvane\n1E4B Tessaly Networks\n");
  auto look = [](int* failures) {
    for (int i = 0; i < 200; ++i) {
      std::string name, vendor;
      if (!dvmGetPCIDeviceName(name, 0x1E4B, 0x1660, 0x103D, 0x8157) || name != "Fibre adapter") ++*failures;
      if (!dvmGetPCIVendorName(0x1E4B, vendor) || vendor != "Tessaly Networks") ++*failures;
    }
  };
  int first = 0, second = 0;
  std::thread a(look, &first), b(look, &second);
  a.join();
  b.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

// The shipped tables name the default machine's boards.
TEST_F(Boards, TheShippedTablesNameTheDefaultMachinesBoards) {
  withDriver();
  ASSERT_TRUE(platform::changeDirectory(OSTREL_BIN_DIR));
  std::string name;
  EXPECT_TRUE(dvmGetPCIDeviceName(name, 0x1E4B, 0x1660, 0x103D, 0x8157));
  EXPECT_NE(name.find("10Gb"), std::string::npos);
  std::string phy;
  EXPECT_TRUE(dvmGetPCIBoardField("PhyType", phy, 0x1E4B, 0x1660, 0x103D, 0x8157));
  EXPECT_EQ(phy, "Fiber");
  EXPECT_TRUE(dvmGetPCIVendorName(0x103D, name));
  EXPECT_EQ(name, "Korvane");
  std::uint8_t support[3];
  EXPECT_TRUE(dvmGetBoardErrorSupport(0x32453245, support));
}

}  // namespace
