/*
 * Runs SATARaidDisk against a scripted QACI port, so the real QaciDevice code sits between the
 * disk and the canned answers. Drive wires the three together and records each C6h command that
 * reaches the port. The tests compare those recorded bytes, the decoded texts and the XML
 * properties with fixed values, and cover refused accesses, where nothing may reach the port.
 */
#include "tc/storage/arrays/sataraiddisk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

// The IDENTIFY DEVICE data of a 48-bit drive: its texts as ATA lays them out (each word's first
// character in its high byte), UDMA 5 selected, S.M.A.R.T. on.
Bytes identify() {
  Bytes id(512, 0);
  auto text = [&](std::size_t at, const std::string& t) {
    // Writes two characters per step in swapped order, the reverse of what ataText does; an odd
    // last character is paired with a blank.
    for (std::size_t i = 0; i < t.size(); i += 2) {
      id[at + i + 1] = static_cast<std::uint8_t>(t[i]);
      id[at + i] = static_cast<std::uint8_t>(i + 1 < t.size() ? t[i + 1] : ' ');
    }
  };
  text(46, "FW01ABCD");
  text(54, "VK1000SATA6                             ");
  id[164] = 0x01;
  // Announces 48-bit addressing, so DCO_size is taken from the eight bytes at 200 and has 16
  // digits.
  id[167] = 0x04;
  id[170] = 0x01;
  id[176] = 0x3F;
  id[177] = 0x20;
  platform::writeLe32(id.data() + 200, 1953525168);
  return id;
}

// The port callback captures this, so a Drive must stay where it was built. Members are destroyed
// in reverse order: the disk goes before the controller it points to, and the port goes last.
struct Drive {
  QaciPort port;
  std::unique_ptr<QaciDevice> controller;
  std::unique_ptr<SATARaidDisk> disk;
  std::vector<Bytes> ataCommands;

  Drive() {
    port.answer = [this](const Request& r, std::uint8_t* data, Reply&) {
      if (!r.cdb.empty() && r.cdb[0] == 0xC6) {
        ataCommands.push_back(r.cdb);
        // Byte 2 of the block is the ATA command, which decides the canned data.
        if (r.cdb[2] == 0xEC) std::memcpy(data, identify().data(), 512);
        if (r.cdb[2] == 0xB0) {
          // FFh sends the reader on to the 16-bit value 0x012C, the 300 minutes expected below.
          data[373] = 0xFF;
          data[375] = 0x2C;
          data[376] = 0x01;
        }
      }
    };
    controller = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    // The device address is 16 bytes; the QACI LUN address its first eight.
    const std::uint8_t lun[16] = {0x00, 0x00, 0x00, 0x00, 0x01};
    disk = std::make_unique<SATARaidDisk>("sataDisk", controller.get(), 0, 1, 0, lun);
  }
};

TEST(SataRaidDisk, TextsAndCapacityAsAtaLaysThemOutAndIdentifyIsReadOnce) {
  Drive d;
  EXPECT_EQ(d.disk->GetModel(), "VK1000SATA6                             ");
  EXPECT_EQ(d.disk->GetRevision(), "FW01ABCD");
  // Relies on the text calls above, which have already filled the IDENTIFY buffer.
  EXPECT_EQ(d.disk->GetBlockCount(), 1953525168u);
  XmlObject element;
  element.setName("device");
  d.disk->DoID(element, false);
  // The second pass shows that the IDENTIFY data is kept: one EC command is expected for both
  // passes and the calls before them.
  d.disk->DoID(element, false);
  std::size_t identifies = 0;
  for (const Bytes& c : d.ataCommands) identifies += c[2] == 0xEC;
  EXPECT_EQ(identifies, 1u);
  EXPECT_EQ(getPropertyValue(element, "capacity"), "1000.20 Gbytes");
  EXPECT_EQ(getPropertyValue(element, "udmasuprtd"), "UDMA mode 5 and below are supported");
  EXPECT_EQ(getPropertyValue(element, "udmaenable"), "Enabled, UDMA mode 5, Speed 100MHZ");
  EXPECT_EQ(getPropertyValue(element, "EOSTinfo"), "expected test time in minutes: 300");
  EXPECT_EQ(getPropertyValue(element, "DCO_size"), "0x0000000074706db0");
  EXPECT_EQ(element.getAttribute("class"), "SATARaidDisk");
}

TEST(SataRaidDisk, UdmaAndCapacityTexts) {
  struct Udma {
    std::uint8_t supported, selected;
    const char* supportText;
    // Two bits are set in 0x21, so no single mode matches and no speed is named.
    const char* selectedText;
  } cases[] = {{0x3F, 0x01, "UDMA mode 5 and below are supported", "Enabled, UDMA mode 0, Speed 16MHZ"},
               {0x7F, 0x21, "UDMA mode 6 and below are supported", "Enabled"},
               {0x01, 0x00, "UDMA mode 0 and below are supported", "Not Enabled"},
               {0x00, 0x00, "Not Supported", "Not Enabled"}};
  for (const Udma& c : cases) {
    EXPECT_EQ(SATARaidDisk::UdmaSupported(c.supported), c.supportText);
    EXPECT_EQ(SATARaidDisk::UdmaSelected(c.selected), c.selectedText);
  }
  // 500107862016 bytes are 500107.86 MB, which passes the 1000 MB step and rounds to 500.11; the
  // next value stays just under it.
  EXPECT_EQ(SATARaidDisk::CapacityText(500107862016ull), "500.11 Gbytes");
  EXPECT_EQ(SATARaidDisk::CapacityText(999000000ull), "999.00 Mbytes");
}

// The 28-bit address: bits 0-23 in bytes 5-7, 24-27 in the device byte; past them it is refused.
TEST(SataRaidDisk, BlockCommandsCarryAll28AddressBitsAndRefuseMore) {
  Drive d;
  std::vector<std::uint8_t> buffer(8 * 512);
  struct Case {
    std::int32_t mode;
    std::uint64_t block;
    Bytes command;  // empty: refused, nothing sent
  } cases[] = {
      {0, 0x0ABCDEF1, {0xC6, 0x85, 0x20, 0x00, 0x08, 0xF1, 0xDE, 0xBC, 0x4A, 0x00, 0x08, 0x00}},
      {1, 0x00000102, {0xC6, 0x86, 0x30, 0x00, 0x08, 0x02, 0x01, 0x00, 0x40, 0x00, 0x08, 0x00}},
      {0, 0x10000000, {}},
      {0, 0x0FFFFFFC, {}},
      {2, 0, {}},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the size checks below count the commands of one access only.
    d.ataCommands.clear();
    std::int32_t mode = c.mode;
    std::uint64_t block = c.block;
    std::uint16_t count = 8;
    if (c.command.empty()) {
      try {
        d.disk->AccessDevice(mode, block, count, buffer.data());
        ADD_FAILURE() << c.block;
      } catch (const ZunError& error) {
        if (c.mode == 2) {
          EXPECT_EQ(error.caption, "Invalid Access Mode");
          EXPECT_NE(error.text.find("The invalid Mode=2"), std::string::npos);
        }
      }
      EXPECT_TRUE(d.ataCommands.empty());
      // Stays 1 through three refusals in a row because each access starts its count afresh.
      EXPECT_EQ(d.disk->GetHardErrorCount(), 1);
      continue;
    }
    EXPECT_EQ(d.disk->AccessDevice(mode, block, count, buffer.data()), 8);
    ASSERT_EQ(d.ataCommands.size(), 1u);
    EXPECT_EQ(d.ataCommands[0], c.command) << c.block;
  }
}

}  // namespace
