// PIC backplanes on the simulated management processor's diagnosis channel: the frames as they go out,
// the scan of the SMBIOS segments, the device's NVRAM values, and the configuration test on its bytes.
#include "tc/storage/backplanes/picbackplane.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/storage/tests/enclosures/nvramtests.h"
#include "testsupport.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselcontroller.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using Chip = Description::I2cDevice;
namespace i2c = dwek::i2c;

// The I2C transactions sent: (segment, address, write count, read count, the written bytes).
struct Sent {
  std::uint8_t segment, address, writeCount, readCount;
  Bytes written;
};
std::vector<Sent> sent;
// Runs before each I2C packet is recorded.
std::function<void()> onI2cSend;

std::uint32_t recordSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void* r) {
  const auto* p = static_cast<const std::uint8_t*>(packet);
  if (length >= i2c::packetSize && dwek::get16(p, dwek::commandOffset) == i2c::command && onI2cSend) onI2cSend();
  if (length >= i2c::packetSize && dwek::get16(p, dwek::commandOffset) == i2c::command)
    sent.push_back({p[i2c::busOffset], static_cast<std::uint8_t>(dwek::get16(p, i2c::addressOffset)),
                    p[i2c::writeCountOffset], p[i2c::readCountOffset],
                    Bytes(p + i2c::dataOffset, p + i2c::dataOffset + p[i2c::writeCountOffset])});
  return channeltest::sim<dwek::KvnCiSendFn>("KvnCiSend")(handle, packet, length, status, r);
}

// A backplane image: the AutoRev record, the checksum record, the BIF and CLD bytes consistent with it.
Bytes goodImage() {
  Bytes b(256, 0);
  const Bytes records = {0x0A, 0x00, 0x00, 0x73, 0x20, 0x01, 0x07, 0x6A, 0x3E, 0x50, 0x78};
  std::copy(records.begin(), records.end(), b.begin());
  const Bytes bif = {0x42, 0x50, 0x30, 0x38, 0x53, 0x46, 0x46, 0x2D, 0x41, 0x33, 0x01, 0x02, 0x00, 0x6E, 0x10, 0x05};
  const Bytes cld = {0x58, 0x00, 0x20, 0x05, 0x08, 0x01, 0x00, 0x10, 0x22, 0x33};
  std::copy(bif.begin(), bif.end(), b.begin() + 101);
  std::copy(cld.begin(), cld.end(), b.begin() + 117);
  return b;
}

Chip pic(std::uint8_t segment, std::uint8_t address, Bytes image = goodImage()) {
  Chip c;
  c.kind = Chip::Kind::BackplanePic;
  c.bus = segment;
  c.address = address;
  c.picVersion = "1.12";
  c.bytes = std::move(image);
  return c;
}

// SMBIOS type-228 structures: segment number, information and an optional multiplexer.
std::string segment(int number, int information, int muxType = 0, int muxAddress = 0, int parent = 0) {
  return "<structure type='228'><property name='SegmentNumber' value='" + std::to_string(number) +
         "'/><property name='SegmentInformation' value='" + std::to_string(information) +
         "'/><property name='I2CMuxType' value='" + std::to_string(muxType) +
         "'/><property name='I2CMuxAddress' value='" + std::to_string(muxAddress) +
         "'/><property name='ParentSegment' value='" + std::to_string(parent) + "'/></structure>";
}

class PicBackplanes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto symbols = channeltest::simulated();
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    picbackplane::ignoreList().clear();
    install({pic(3, 0xE2)});
  }
  void TearDown() override {
    platform::setManagementProcessor(nullptr);
    vm::detail::resetControllerChannelLibraryForTests();
    picbackplane::ignoreList().clear();
  }
  void install(std::vector<Chip> chips) {
    Description d;
    d.i2cDevices = std::move(chips);
    platform::setManagementProcessor(std::make_shared<Description>(d));
    sent.clear();
  }
  // The devices a scan of the segments makes (owned here), and its discovery document.
  std::vector<std::unique_ptr<Device>> scan(const std::string& structures, XmlObject& xml) {
    std::vector<std::unique_ptr<Device>> found;
    TamselController controller;
    PIC_Backplane::ScanSegments(XmlObject("<smbios>" + structures + "</smbios>"), controller, xml, [&](Device* d) {
      found.emplace_back(d);
      return true;
    });
    return found;
  }
  testsupport::TempWriteDir write_{"picwrite"};
};

TEST_F(PicBackplanes, FramesGoOutByteExactWithTheirChecksum) {
  TamselController controller;
  controller.PowerSupplyDiagnosisChannelOpen();
  EXPECT_EQ(picbackplane::ReadPicVersion(controller, 3, 0xE2), "1.12");
  const Bytes nvram = picbackplane::ReadPicNvram(controller, 3, 0xE2);
  controller.PowerSupplyDiagnosisChannelClose();
  EXPECT_EQ(nvram, goodImage());
  ASSERT_EQ(sent.size(), 17u);
  EXPECT_EQ(sent[0].written, (Bytes{0xD2, 0x00, 0x02, 0x05, 0x27}));
  EXPECT_EQ(sent[0].writeCount, 5);
  EXPECT_EQ(sent[0].readCount, 7);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    const auto offset = static_cast<std::uint8_t>((i - 1) * 16);
    Bytes frame = {0xD2, 0x00, 0x09, 0x07, offset, 0x10};
    frame.push_back(static_cast<std::uint8_t>(0 - (0xD2 + 0x09 + 0x07 + offset + 0x10)));
    EXPECT_EQ(sent[i].written, frame) << i;
    EXPECT_EQ(sent[i].readCount, 0x13);
    EXPECT_EQ(sent[i].segment, 3);
    EXPECT_EQ(sent[i].address, 0xE2);
  }
}

// Replies that fail or whose length byte lies outside the reply give nothing; a failing block drops the
// blocks read before it.
TEST_F(PicBackplanes, FaultyRepliesReadNothing) {
  const struct {
    const char* what;
    std::int32_t lengthByte, failingBlock;
    bool silent;
    const char* version;
    std::size_t nvramBytes;
  } cases[] = {
      {"sound", -1, -1, false, "1.12", 256},
      {"silent", -1, -1, true, "", 0},
      {"length byte 2", 2, -1, false, "", 0},
      {"length byte 3: no payload", 3, -1, false, "", 0},
      {"length byte 34: past the reply", 34, -1, false, "", 0},
      {"length byte 33: to the reply's end", 33, -1, false, "1.12", 16 * 30},
      {"block 15 fails", -1, 15, false, "1.12", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chip chip = pic(3, 0xE2);
    chip.picLengthByte = c.lengthByte;
    chip.picFailingBlock = c.failingBlock;
    chip.silent = c.silent;
    install({chip});
    TamselController controller;
    controller.PowerSupplyDiagnosisChannelOpen();
    const std::string version = picbackplane::ReadPicVersion(controller, 3, 0xE2);
    const Bytes nvram = picbackplane::ReadPicNvram(controller, 3, 0xE2);
    controller.PowerSupplyDiagnosisChannelClose();
    // A length of 33 reads the reply's last 30 bytes: the payload and what follows it in the reply.
    EXPECT_EQ(version.substr(0, 4), c.version);
    EXPECT_EQ(nvram.size(), c.nvramBytes);
  }
}

TEST_F(PicBackplanes, TheScanProbesEvenAddressesOfBackplaneSegmentsAndSkipsMultiplexers) {
  install({pic(2, 0xE4), pic(2, 0xE2), pic(3, 0xEE), pic(4, 0xE0)});
  XmlObject xml("<idResult/>");
  const std::uint32_t first = PIC_Backplane::PicBackplaneCount;
  // Segment 2 and 3 are backplane segments, 4 is not; the multiplexer at E2h of segment 2 is skipped.
  auto found = scan(segment(2, 1) + segment(3, 3) + segment(4, 4) + segment(9, 0, 4, 0xE2, 2), xml);
  ASSERT_EQ(found.size(), 2u);
  auto* a = dynamic_cast<PIC_Backplane*>(found[0].get());
  auto* b = dynamic_cast<PIC_Backplane*>(found[1].get());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetI2CBus(), 2);
  EXPECT_EQ(a->GetI2CAddress(), 0xE4);
  EXPECT_EQ(b->GetI2CAddress(), 0xEE);
  EXPECT_EQ(a->GetCaption(), "PIC Backplane " + std::to_string(first));
  EXPECT_EQ(b->GetCaption(), "PIC Backplane " + std::to_string(first + 1));
  std::vector<std::pair<int, int>> probed;
  for (const Sent& s : sent)
    if (s.written.size() == 5) probed.emplace_back(s.segment, s.address);
  // Eight even addresses on segment 3, seven on segment 2, each found one read twice.
  std::vector<std::pair<int, int>> expected;
  for (int address = 0xE0; address <= 0xEE; address += 2)
    if (address != 0xE2) expected.emplace_back(2, address);
  expected.insert(expected.begin() + 2, {2, 0xE4});
  for (int address = 0xE0; address <= 0xEE; address += 2) expected.emplace_back(3, address);
  expected.emplace_back(3, 0xEE);
  EXPECT_EQ(probed, expected);
  ASSERT_EQ(xml.findChildren("device").size(), 2u) << xml.toString();

  // A second scan in the process goes on numbering and still skips the multiplexer.
  auto again = scan(segment(2, 1), xml);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]->GetCaption(), "PIC Backplane " + std::to_string(first + 2));
}

TEST_F(PicBackplanes, IdentificationShowsTheNvramValuesAndTheCatalogOnlyTheTest) {
  XmlObject xml("<idResult/>");
  auto found = scan(segment(3, 1), xml);
  ASSERT_EQ(found.size(), 1u);
  const XmlObject* element = xml.findChildren("device").at(0);
  EXPECT_EQ(element->getAttribute("class"), "picBackplane");
  EXPECT_EQ(element->getAttribute("category"), "Storage|Backplane(s)");
  const std::vector<std::pair<const char*, const char*>> properties = {
      {"Firmware", "1.12"},        {"I2C_Bus", "3"},
      {"manufacturing_auto_rev", "0x200107"}, {"manufacturing_checksum", "80"},
      {"I2C_board_pic_id", "5"},      {"I2C_board_info_revision", "16"},
      {"I2C_board_info_checksum", "110"}, {"I2C_cld_pic_id", "5"},
      {"I2C_cld_revision", "32"},     {"I2C_cld_checksum", "88"},
      {"I2C_Address", "e2"}};
  for (const auto& [name, value] : properties) EXPECT_EQ(getPropertyValue(*element, name), value) << name;
  ASSERT_EQ(element->findChildren("test").size(), 1u);
  EXPECT_EQ(element->findChildren("test")[0]->getAttribute("name"), "picBackplaneNVRAMTest");

  PIC_Backplane prototype("picBackplane");
  XmlObject catalog(prototype.Discover(true));
  EXPECT_EQ(catalog.getAttribute("caption"), "PIC Backplane");
  EXPECT_TRUE(catalog.findChildren("property").empty());
  EXPECT_EQ(catalog.findChildren("test").size(), 1u);

  // Without NVRAM data (a failed read, a restored device) the values are empty.
  PIC_Backplane empty("picBackplane");
  EXPECT_EQ(empty.GetManufacturingAutoRev(), "");
  EXPECT_EQ(empty.GetManufacturingChecksum(), "0");
  EXPECT_EQ(empty.GetI2CCldChecksum(), "");
}

TEST_F(PicBackplanes, AFailingBlockLeavesTheDeviceWithoutNvramAndTheTestWithoutData) {
  Chip chip = pic(3, 0xE2);
  chip.picFailingBlock = 4;
  install({chip});
  XmlObject xml("<idResult/>");
  auto found = scan(segment(3, 1), xml);
  ASSERT_EQ(found.size(), 1u);
  auto* backplane = dynamic_cast<PIC_Backplane*>(found[0].get());
  EXPECT_TRUE(backplane->GetNvramData().empty());
  PICBackplaneNVRAMTest test(backplane);
  XmlObject command("<runTest/>");
  std::string caption = "none";
  try {
    test.DoRun(command);
  } catch (const ZunError& e) {
    caption = e.caption;
  }
  EXPECT_EQ(caption, "NVRAM Data Not Available");
}

TEST_F(PicBackplanes, TheDeviceStreamsAllItsMembers) {
  PIC_Backplane device("picBackplane");
  device.SetFirmwareVersion("1.12");
  device.SetNvramData(goodImage());
  device.SetLocation(3, 0xE2);
  optstream out;
  out.writeObject(device);
  iptstream in(out.buffer(), iptstream::memory);
  PIC_Backplane copy;
  in.readObject(copy);
  EXPECT_EQ(copy.GetFirmwareVersion(), "1.12");
  EXPECT_EQ(copy.GetNvramData(), goodImage());
  EXPECT_EQ(copy.GetI2CBus(), 3);
  EXPECT_EQ(copy.GetI2CAddress(), 0xE2);

  // A damaged count is refused before anything is read or allocated, with a standard error as the
  // stream's own, which the component's loader names the file for.
  optstream damaged;
  damaged.writeUInt64(1ull << 40);
  iptstream damagedIn(damaged.buffer(), iptstream::memory);
  Bytes bytes;
  EXPECT_EQ(testsupport::messageOf([&] { picbackplane::streamBytes(damagedIn, false, bytes); }), "NVRAM byte count");
  EXPECT_TRUE(bytes.empty());
}

// The configuration checks on the NVRAM bytes, each case a change to the sound image.
// Another process holding the management processor's channel keeps a scan waiting: it sends nothing and
// finds nothing until the holder lets go, then finds the backplane.
TEST_F(PicBackplanes, AScanWaitsForAnotherProcessHoldingTheChannel) {
  auto held = std::make_unique<WindowsNamedSemaphore>(dwek::channelLockName, 5, true);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bounded: a scan that never gets the channel ends here.
    alarm(60);
    close(fds[0]);
    XmlObject xml("<devices/>");
    const auto found = scan(segment(3, 1), xml);
    const char report[2] = {static_cast<char>('0' + found.size()), static_cast<char>('0' + std::min<std::size_t>(sent.size(), 9))};
    _exit(write(fds[1], report, 2) == 2 ? 0 : 1);
  }
  close(fds[1]);
  pollfd waiting{fds[0], POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "the scan went ahead while the channel was held";
  held.reset();
  char report[2] = {};
  EXPECT_EQ(read(fds[0], report, 2), 2);
  close(fds[0]);
  EXPECT_EQ(report[0], '1');
  EXPECT_NE(report[1], '0');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A process that asks for the channel once the scan began gets it only when the scan is done: the probes
// and reads of all segments go out as one use of the channel.
TEST_F(PicBackplanes, AProcessAskingForTheChannelDuringAScanWaitsForItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = -1;
  bool arrivedEarly = false;
  int sends = 0;
  onI2cSend = [&] {
    if (++sends == 1) {
      child = fork();
      if (child == 0) {
        alarm(60);
        close(fds[0]);
        // Waits for ever, bounded by the alarm: a time-out would shrink with a time scale set outside.
        WindowsNamedSemaphore lock(dwek::channelLockName, 0, true);
        _exit(write(fds[1], "y", 1) == 1 ? 0 : 1);
      }
    } else if (sends == 2) {
      pollfd got{fds[0], POLLIN, 0};
      arrivedEarly = poll(&got, 1, 300) != 0;
    }
  };
  XmlObject xml("<devices/>");
  const auto found = scan(segment(2, 1) + segment(3, 1), xml);
  onI2cSend = nullptr;
  ASSERT_GT(child, 0);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_GT(sends, 2);
  EXPECT_FALSE(arrivedEarly) << "the other process took the channel in the middle of the scan";
  close(fds[1]);
  char got = 0;
  EXPECT_EQ(read(fds[0], &got, 1), 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PicBackplaneNvramTest, ChecksRunInOrderAndNameTheFirstMismatch) {
  const struct {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint8_t>> changes;
    std::size_t size;
    const char* outcome;
  } cases[] = {
      {"sound", {}, 256, "passed"},
      {"the configuration bytes and the AutoRev byte all zero", {{4, 0}, {115, 0}, {114, 0}, {101, 0}, {102, 0}, {103, 0},
        {104, 0}, {105, 0}, {106, 0}, {107, 0}, {108, 0}, {109, 0}, {110, 0}, {111, 0}, {112, 0}, {113, 0},
        {116, 0}, {117, 0}, {118, 0}, {119, 0}, {120, 0}, {121, 0}, {122, 0}, {123, 0}, {124, 0}, {125, 0}, {126, 0}},
       256, "passed"},
      {"no AutoRev record: revisions 0", {{3, 0x63}, {115, 0}, {114, 0x7E}, {119, 0}, {117, 0x88}}, 256, "passed"},
      {"BIF checksum", {{114, 0x12}}, 256, "BIF Checksum Mismatch:Expected=6e,Actual=12"},
      {"BIF revision", {{115, 0x20}, {114, 0x5E}, {117, 0x48}}, 256, "BIF Revision Mismatch:Expected=11,Actual=8"},
      {"PIC ids", {{120, 6}, {117, 0x57}}, 256, "BIF PIC ID Mismatch:Expected=6,Actual=5"},
      {"CLD checksum", {{132, 1}}, 256, "CLD Checksum Mismatch:Expected=57,Actual=58"},
      {"CLD revision 0FFh", {{119, 0xFF}, {117, 0x79}}, 256, "CLD Revision Mismatch:Expected=3f,Actual=8"},
      {"the first failure hides the later ones", {{114, 0}, {120, 9}}, 256, "BIF Checksum Mismatch:Expected=6e,Actual=0"},
      {"132 bytes", {}, 132, "NVRAM Data Not Available"},
      {"133 bytes", {}, 133, "passed"},
      {"none", {}, 0, "NVRAM Data Not Available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = goodImage();
    for (const auto& [at, value] : c.changes) image[at] = value;
    image.resize(c.size);
    PIC_Backplane device("picBackplane");
    device.SetNvramData(image);
    PICBackplaneNVRAMTest test(&device);
    XmlObject command("<runTest/>");
    std::string outcome = "passed";
    try {
      test.DoRun(command);
    } catch (const ZunError& e) {
      outcome = e.text.empty() ? e.caption : e.text;
      if (!e.text.empty()) {
        EXPECT_EQ(e.caption, "PIC Backplane Configuration Error");
      }
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(PicBackplaneNvramTest, RevisionPackings) {
  const struct {
    std::uint8_t autorevByte;
    std::uint8_t expected;
  } cases[] = {{0x00, 0}, {0xFF, 0x3F}, {0x20, 0x08}, {0x80, 0x26}};
  for (const auto& c : cases) {
    Bytes image = goodImage();
    image[4] = c.autorevByte;
    PICBackplaneNVRAMTest test;
    test.SetNvramData(image);
    EXPECT_EQ(test.GetManufacturingAutorev(), c.expected) << int(c.autorevByte);
  }
}

}  // namespace
