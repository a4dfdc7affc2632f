#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"

namespace {

using qacitest::Bytes;
using qacitest::Request;

// A controller whose physical LUNs are entries of the given device types (entry i: target i + 1 on bus
// 1); slot pages by number; a processor command can be made to fail with a command status.
struct Processor {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> controller;
  std::vector<std::uint8_t> types;
  std::map<std::uint8_t, Bytes> pages;
  std::uint16_t failPages = 0;
  explicit Processor(std::vector<std::uint8_t> entryTypes) : types(std::move(entryTypes)) {
    port.answer = [this](const Request& r, std::uint8_t* data, qacitest::Reply& reply) {
      if (r.cdb.empty()) return;
      const bool own = r.lun == Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0};
      if (own && r.cdb[0] == 0xC3) {
        platform::writeLe32(data, 0);
        data[3] = static_cast<std::uint8_t>(8 * types.size());
        for (std::size_t i = 0; i < types.size(); ++i) {
          std::uint8_t* entry = data + 8 + 8 * i;
          entry[0] = static_cast<std::uint8_t>(i + 1);
          entry[3] = 1;
        }
        return;
      }
      if (own && r.cdb.size() == 10 && r.cdb[6] == 0x15) {
        data[2] = 0x00, data[3] = 0x02;  // 512-byte blocks
        return;
      }
      if (own) return;
      const std::size_t i = r.lun[0] - 1u;
      if (r.cdb[0] == 0x12) {
        data[0] = types.at(i);
        const char text[] = "ORVID   SCSI Backplane  1234";
        std::copy(text, text + 28, data + 8);
        data[8 + 8 + 16] = 'R';
        data[16 + 16 + 1] = static_cast<std::uint8_t>('0' + i);
        return;
      }
      if ((r.cdb[0] == 0x08 || r.cdb[0] == 0x0A) && failPages) {
        reply.commandStatus = failPages;
        return;
      }
      if (r.cdb[0] == 0x08) {
        auto p = pages.find(r.cdb[3]);
        if (p != pages.end()) std::copy(p->second.begin(), p->second.end(), data);
      }
    };
    controller = std::make_unique<QaciDevice>(qacitest::port, "QACI");
  }
  std::vector<Request> sent(std::uint8_t opcode) const {
    std::vector<Request> list;
    for (const Request& r : port.requests())
      if (!r.cdb.empty() && r.cdb[0] == opcode && r.lun != Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0}) list.push_back(r);
    return list;
  }
};

TEST(BackplaneProcessor, TheLastProcessorIsFoundAndTheFirstDescribed) {
  Processor p({0x00, 0x03, 0x00, 0x03});
  int count = 0, index = -1;
  ASSERT_TRUE(p.controller->FindBackplaneProcessor(&count, &index));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(p.controller->FindBackplaneProcessor(nullptr, &index));
  std::uint8_t summary[QaciDevice::backplaneSummarySize];
  ASSERT_TRUE(p.controller->GetBackplaneInquiry(summary));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary)), "ORVID   ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary + 9)), "SCSI Backplane  ");
  EXPECT_EQ(summary[25], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary + 26)), "R134");
  Processor none({0x00, 0x01});
  EXPECT_FALSE(none.controller->FindBackplaneProcessor(&count, &index));
  EXPECT_FALSE(none.controller->GetBackplaneInquiry(summary));
}

TEST(BackplaneProcessor, SlotLedsAreSetOnlyOnValidPagesWithADrive) {
  struct Case {
    const char* name;
    Bytes page;
    std::uint16_t failure;
    std::uint8_t result;
    Bytes written;  // empty: nothing written
  } cases[] = {
      {"a drive: the LED bits, the rest kept", {5, 6, 0x01, 0xF8, 0x01, 0x42, 0x77, 0x88}, 0, 0,
       {5, 6, 0x01, 0xFD, 0x05, 0x45, 0x77, 0x88}},
      {"an invalid page", {5, 6, 0x81, 0, 0, 0, 0, 0}, 0, 0xFF, {}},
      {"no drive", {5, 6, 0x00, 0, 0, 0, 0, 0}, 0, 0, {}},
      // A failed read is no page: neither an empty slot nor LEDs set.
      {"the controller fails the read", {5, 6, 0x01, 0, 0, 0, 0, 0}, 11, QaciDevice::backplanePageFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor p({0x03});
    p.pages[5] = c.page;
    p.failPages = c.failure;
    int count = 0, index = -1;
    ASSERT_TRUE(p.controller->FindBackplaneProcessor(&count, &index));
    EXPECT_EQ(p.controller->SetSlotLeds(index, 5, 0x05), c.result);
    const auto writes = p.sent(0x0A);
    if (c.written.empty()) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].cdb, (Bytes{0x0A, 0, 0, 5, 8, 0}));
    EXPECT_EQ(writes[0].data, c.written);
  }
  Processor p({0x03});
  p.pages[2] = {2, 6, 0x01, 0, 0, 0, 0, 0};
  int count = 0, index = -1;
  ASSERT_TRUE(p.controller->FindBackplaneProcessor(&count, &index));
  const std::uint8_t states[3] = {1, 2, 0x0B};
  EXPECT_EQ(p.controller->SetSlotLedStates(0, 2, states), 0);
  EXPECT_EQ(p.sent(0x0A).at(0).data, (Bytes{2, 6, 0x01, 1, 2, 3, 0, 0}));
}

TEST(BackplaneProcessor, APageReadAsksForItsLengthWithTheCdbsByteAtMostF0h) {
  Processor p({0x03});
  int count = 0, index = -1;
  ASSERT_TRUE(p.controller->FindBackplaneProcessor(&count, &index));
  std::vector<std::uint8_t> buffer(480);
  EXPECT_EQ(p.controller->ReadBackplanePage(0, 7, buffer.data(), 480), 0);
  const auto reads = p.sent(0x08);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].cdb, (Bytes{0x08, 0, 0, 7, 0xF0, 0}));
  EXPECT_EQ(reads[0].data.size(), 480u);
  // An entry that is not in the list sends nothing.
  EXPECT_EQ(p.controller->ReadBackplanePage(5, 7, buffer.data(), 8), QaciDevice::backplanePageFailed);
  EXPECT_EQ(p.controller->ReadBackplanePage(300, 7, buffer.data(), 8), QaciDevice::backplanePageFailed);
  EXPECT_EQ(p.sent(0x08).size(), 1u);
}

TEST(BackplaneProcessor, ErasingWritesZerosOverTheGivenBlocksOfADiskOnly) {
  Processor p({0x00, 0x01});
  int count = 0, index = -1;
  p.controller->FindBackplaneProcessor(&count, &index);
  ASSERT_TRUE(p.controller->EraseDiskBlocks(0, 300, 2));
  const auto writes = p.sent(0x2A);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].cdb, (Bytes{0x2A, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0}));
  EXPECT_EQ(writes[1].cdb, (Bytes{0x2A, 0, 0, 0, 0x01, 0x2D, 0, 0, 1, 0}));
  EXPECT_EQ(writes[0].data, Bytes(512, 0));
  EXPECT_EQ(writes[0].lun, (Bytes{1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(p.controller->EraseDiskBlocks(1, 300, 2));
  // Past the write command's 32-bit block address: nothing sent.
  EXPECT_FALSE(p.controller->EraseDiskBlocks(0, 0xFFFFFFFFu, 2));
  EXPECT_EQ(p.sent(0x2A).size(), 2u);
  std::uint32_t target = 0;
  std::vector<std::uint8_t> identify(2048);
  EXPECT_TRUE(p.controller->IdentifyDiskAt(0, &target, identify.data()));
  EXPECT_EQ(target, 1u);
  EXPECT_FALSE(p.controller->IdentifyDiskAt(1, &target, identify.data()));
  EXPECT_FALSE(p.controller->IdentifyDiskAt(2, &target, identify.data()));
}

}  // namespace
