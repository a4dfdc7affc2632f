#include "tc/storage/arrays/qaci/nvrampart.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/enclosures/sesfixture.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

constexpr std::uint32_t familyA = 0x3234103D, familyB = 0x3245103D, familyC = 0x3211103D, noFamily = 0x409D0E10;

// A controller of that board whose I2C reads answer byte i with i & FFh, or with `status`.
struct Controller {
  QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::uint8_t status = 0;
  explicit Controller(std::uint32_t board) {
    port.answer = [this, board](const Request& r, std::uint8_t* data, Reply& reply) {
      if (r.cdb.size() == 10 && r.cdb[6] == 0x11) platform::writeLe32(data + laci::boardId, board);
      if (r.cdb.size() == 10 && r.cdb[6] == 0x42 && r.cdb[8] == 0xD4 && r.cdb[0] == 0x26) {
        for (std::size_t i = 0; i < r.data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
        reply.scsiStatus = status;
      }
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI");
  }
  std::vector<Request> i2c() const {
    std::vector<Request> list;
    for (const Request& r : port.requests())
      if (r.cdb.size() == 10 && r.cdb[6] == 0x42 && r.cdb[8] == 0xD4) list.push_back(r);
    return list;
  }
};

TEST(NvramPart, EachAreaIsReadAtItsFamilysAddressAndSize) {
  struct Case {
    std::uint32_t board;
    std::uint8_t part;
    std::uint16_t length;
    bool read;
    int address;  // -1: nothing sent
    std::size_t sent, returned;
  } cases[] = {
      {familyA, 128, 1024, true, 0xA0, 1024, 1024}, {familyA, 129, 256, true, 0xA1, 256, 256},
      {familyA, 130, 256, true, 0xA8, 256, 256},    {familyA, 131, 256, true, 0xA9, 256, 256},
      {familyA, 132, 256, true, 0xAB, 256, 256},    {familyA, 133, 256, true, 0xC1, 256, 128},
      {familyA, 134, 256, true, 0xC3, 256, 128},    {familyA, 135, 256, true, 0xC5, 256, 128},
      {familyA, 136, 256, false, -1, 0, 0},         {familyB, 128, 1024, true, 0x00, 1024, 1024},
      {familyB, 129, 256, true, 0x02, 256, 256},    {familyB, 130, 1024, true, 0x01, 1024, 1024},
      {familyB, 131, 256, true, 0x03, 256, 256},    {familyB, 132, 256, true, 0x07, 256, 256},
      {familyB, 133, 256, true, 0x04, 256, 128},    {familyB, 134, 256, true, 0x05, 256, 128},
      {familyB, 135, 256, true, 0x06, 256, 128},    {familyB, 136, 16, true, 0x08, 16, 16},
      {familyC, 128, 1024, true, 0xA1, 1024, 1024}, {familyC, 129, 256, true, 0xAD, 256, 256},
      {familyC, 130, 256, true, 0xA8, 256, 256},    {familyC, 131, 256, true, 0xA9, 256, 256},
      {familyC, 132, 256, true, 0xAB, 256, 256},    {familyC, 133, 256, true, 0xC1, 256, 128},
      {familyC, 134, 256, true, 0xC3, 256, 128},    {familyC, 135, 256, true, 0xC5, 256, 128},
      {familyC, 136, 256, false, -1, 0, 0},         {familyC, 16, 256, false, -1, 0, 0},
      {noFamily, 129, 256, false, -1, 0, 0},
      // 1024 bytes do not fit a 256-byte buffer: read, then refused.
      {familyB, 128, 256, false, 0x00, 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.board << " part " << std::dec << int(c.part));
    Controller controller(c.board);
    NvramPart part(controller.device.get(), c.part);
    Bytes buffer(c.length, 0xEE);
    std::uint16_t length = c.length;
    EXPECT_EQ(part.ReadNVRAM(buffer.data(), length), c.read);
    const auto sent = controller.i2c();
    if (c.address < 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(buffer, Bytes(c.length, 0));
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[9], c.address);
    EXPECT_EQ(sent[0].data.size(), c.sent);
    EXPECT_EQ(length, c.returned);
    if (c.read) {
      // A battery area gives its upper half.
      const std::size_t first = c.returned == 128 ? 128 : 0;
      EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(first));
      EXPECT_EQ(buffer[c.returned - 1], static_cast<std::uint8_t>(first + c.returned - 1));
    }
  }
}

TEST(NvramPart, ABatteryReadsAgainWithTheLengthItGaveAndAFailedReadIsNoSuccess) {
  Controller controller(familyA);
  NvramPart battery(controller.device.get(), NvramPart::battery1Nvram);
  Bytes buffer(256);
  std::uint16_t length = 256;
  ASSERT_TRUE(battery.ReadNVRAM(buffer.data(), length));
  ASSERT_EQ(length, 128);
  EXPECT_TRUE(battery.ReadNVRAM(buffer.data(), length));
  EXPECT_EQ(buffer[0], 128);
  // A length below the size the last read left is refused before anything is sent.
  std::uint16_t shorter = 100;
  EXPECT_FALSE(battery.ReadNVRAM(buffer.data(), shorter));
  EXPECT_EQ(controller.i2c().size(), 2u);

  controller.status = 2;
  NvramPart mfg(controller.device.get(), NvramPart::mfgNvram);
  length = 256;
  EXPECT_FALSE(mfg.ReadNVRAM(buffer.data(), length));
  EXPECT_EQ(buffer, Bytes(256, 0));
}

TEST(NvramPart, WritesGoToTheAreaAndNeverPastIt) {
  Controller controller(familyA);
  NvramPart mfg(controller.device.get(), NvramPart::mfgNvram);
  const Bytes bytes(16, 0x5A);
  EXPECT_TRUE(mfg.WriteNVRAM(bytes.data(), 16));
  auto sent = controller.i2c();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cdb, (Bytes{0x27, 0, 0, 0, 0x10, 0, 0x42, 0, 0xD4, 0xA1}));
  EXPECT_EQ(sent[0].data, bytes);
  const Bytes tooLong(257, 1);
  EXPECT_FALSE(mfg.WriteNVRAM(tooLong.data(), 257));
  EXPECT_EQ(controller.i2c().size(), 1u);
  NvramPart none(nullptr, NvramPart::mfgNvram);
  EXPECT_FALSE(none.WriteNVRAM(bytes.data(), 16));
  EXPECT_FALSE(mfg.SetWriteData(bytes.data(), 0));
}

TEST(NvramPart, AnEnclosurePartIsItsBufferAtItsPlaceInTheEnclosureList) {
  sestest::Enclosures e;
  Bytes image(256);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(0xFF - i);
  e.devices = {{ses::kindEnclosure, 0x40, {}, {}, {}, {}}, {ses::kindEnclosure, 0x41, {}, {{0x10, image}}, {}, {}}};
  NvramPart midplane(e.controller.get(), 0x10);
  Bytes buffer(256);
  std::uint16_t length = 256;
  // No index given: past the list, nothing read.
  EXPECT_FALSE(midplane.ReadNVRAM(buffer.data(), length));
  midplane.SetEnclosureIndex(1);
  ASSERT_TRUE(midplane.ReadNVRAM(buffer.data(), length));
  EXPECT_EQ(buffer, image);
  EXPECT_EQ(midplane.GetAddress(), 0x10);
  EXPECT_EQ(e.sent.back().handle, 0x41);
  EXPECT_EQ(e.sent.back().a, 0x10);
  const Bytes bytes(16, 0x5A);
  EXPECT_TRUE(midplane.WriteNVRAM(bytes.data(), 16));
  EXPECT_TRUE(e.sent.back().write);
  EXPECT_EQ(e.sent.back().data, bytes);
  e.failing[ses::buffer] = true;
  EXPECT_FALSE(midplane.ReadNVRAM(buffer.data(), length));
}

TEST(WellnessLog, AStationsStatusIsTheLetterAfterItsNameInTheEntries) {
  std::string log(12, '\0');
  log += "ICTPFBTSSYSF";
  log.resize(32, '\0');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(log.data());
  EXPECT_EQ(wellnesslog::StationStatus(bytes, log.size(), "ICT"), 'P');
  EXPECT_EQ(wellnesslog::StationStatus(bytes, log.size(), "FBT"), 'S');
  EXPECT_EQ(wellnesslog::StationStatus(bytes, log.size(), "SYS"), 'F');
  EXPECT_EQ(wellnesslog::StationStatus(bytes, log.size(), "CTO"), 0);
  // A name before byte 12 does not count; a letter past the data is not read.
  std::string early = "CTOS" + std::string(8, '\0') + "xxxxxxxxxxxxxxxxxCTO";
  EXPECT_EQ(wellnesslog::StationStatus(reinterpret_cast<const std::uint8_t*>(early.data()), early.size(), "CTO"), 0);
}

}  // namespace
