// The controller's manufacturing view on a controller that answers through the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;
using qacitest::QaciPort;
using qacitest::Reply;
using qacitest::Request;

constexpr std::uint32_t boardG = 0x3245103D, boardV = 0x3225103D, boardE = 0x3223103D, boardQ = 0x409D0E10,
                        board3350 = 0x3350103D, boardK = 0x3234103D, boardS = 0x3211103D, boardG2 = 0x3241103D;

// A controller of a board: identify bytes, 42h replies by subcode, I2C areas by address; a refused
// subcode or address ends with its command status.
struct Controller {
  QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::map<std::size_t, std::uint8_t> identify;
  std::map<std::uint8_t, Bytes> vendor;
  std::map<std::uint8_t, Bytes> i2c;
  std::map<std::uint8_t, std::uint16_t> refusedVendor;
  std::map<std::uint8_t, std::uint16_t> refusedI2c;

  explicit Controller(std::uint32_t board, std::map<std::size_t, std::uint8_t> id = {}) : identify(std::move(id)) {
    port.answer = [this, board](const Request& r, std::uint8_t* data, Reply& reply) {
      if (r.cdb.size() != 10) return;
      if (r.cdb[6] == 0x11) {
        platform::writeLe32(data + laci::boardId, board);
        for (const auto& [at, value] : identify) data[at] = value;
        return;
      }
      if (r.cdb[6] != 0x42) return;
      const std::uint8_t subcode = r.cdb[8];
      if (subcode == 0xD4) {
        if (refusedI2c.count(r.cdb[9])) {
          reply.commandStatus = refusedI2c[r.cdb[9]];
          return;
        }
        const Bytes& area = i2c[r.cdb[9]];
        if (!area.empty()) std::memcpy(data, area.data(), std::min(area.size(), r.data.size()));
        return;
      }
      if (refusedVendor.count(subcode)) {
        reply.commandStatus = refusedVendor[subcode];
        return;
      }
      const Bytes& bytes = vendor[subcode];
      if (!bytes.empty()) std::memcpy(data, bytes.data(), std::min(bytes.size(), r.data.size()));
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI");
  }
  std::vector<Bytes> vendorCdbs() const {
    std::vector<Bytes> list;
    for (const Request& r : port.requests())
      if (r.cdb.size() == 10 && r.cdb[6] == 0x42) list.push_back(r.cdb);
    return list;
  }
};

const XmlObject* node(const XmlObject& xml, const std::string& name) {
  for (const XmlObject& child : xml.getChildren())
    if (child.getAttribute("name") == name) return &child;
  return nullptr;
}
std::string value(const XmlObject& xml, const std::string& name) {
  const XmlObject* n = node(xml, name);
  return n ? n->getAttribute("value") : "(none)";
}
std::vector<std::string> names(const XmlObject& xml) {
  std::vector<std::string> list;
  for (const XmlObject& child : xml.getChildren()) list.push_back(child.getAttribute("name"));
  return list;
}

// Records of an NVRAM image: large tag 2, small tag 14, large tag 13 with its subtag-61 sub-record.
Bytes records(const std::string& product, const std::string& serial) {
  Bytes b = {0x0A, 0x00, 0x00, 0x82, static_cast<std::uint8_t>(product.size()), 0x00};
  b.insert(b.end(), product.begin(), product.end());
  b.insert(b.end(), {0x73, 0x01, 0x02, 0x03, 0x8D, static_cast<std::uint8_t>(serial.size() + 3), 0x00, 0x3D,
                     static_cast<std::uint8_t>(serial.size()), 0x00});
  b.insert(b.end(), serial.begin(), serial.end());
  b.push_back(0x78);
  return b;
}

Bytes at(std::size_t offset, const Bytes& content, std::size_t size = 256) {
  Bytes area(size, 0);
  std::copy(content.begin(), content.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
  return area;
}

TEST(QaciHexDump, RowsOfSixteenNamedByTheirOffsetsWithTheCharactersWhenAsked) {
  Bytes twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(0x30 + i);
  XmlObject page("<x/>");
  AppendHexDump(page, twenty.data(), twenty.size(), false);
  EXPECT_EQ(page.getName(), "structure");
  EXPECT_EQ(page.getAttribute("techDetail"), "1");
  EXPECT_EQ(names(page), (std::vector<std::string>{"0000 - 000F", "0010 - 0013"}));
  EXPECT_EQ(page.getChildren()[1].getAttribute("value"), "40 41 42 43   ");
  EXPECT_EQ(page.getChildren()[1].getAttribute("caption"), "0010 - 0013");
  EXPECT_EQ(page.getChildren()[1].getAttribute("hexData"), "1");
  EXPECT_EQ(page.getChildren()[0].getAttribute("value"),
            "30 31 32 33   34 35 36 37   38 39 3A 3B   3C 3D 3E 3F   ");

  const Bytes mixed = {0x41, 0x20, 0x7A, 0xFF, 0x35};
  XmlObject withCharacters("<x/>");
  AppendHexDump(withCharacters, mixed.data(), mixed.size(), true);
  EXPECT_EQ(withCharacters.getChildren()[0].getAttribute("value"),
            "41 20 7A FF   35   ________________ A  .  z  .    5   ");

  XmlObject empty("<x/>");
  AppendHexDump(empty, nullptr, 0, true);
  EXPECT_EQ(empty.getName(), "structure");
  EXPECT_TRUE(empty.getChildren().empty());
}

TEST(QaciPic, TheRegisterImageDecodesItsStatusBits) {
  struct Case {
    std::uint8_t status;
    const char *pass, *good, *charger, *shortCircuit, *expire;
  } cases[] = {
      {0xC0, "Yes", "true", "Yes", "No", "Less than three years"},
      {0x84, "No", "true", "No", "Yes", "Less than three years"},
      {0x48, "No", "false", "Yes", "No", "Less than three years"},
      {0x02, "No", "false", "No", "No", "Older than three years"},
  };
  Controller c(boardG);
  for (const Case& k : cases) {
    Bytes image(16, 0);
    image[1] = 7;
    image[2] = k.status;
    image[3] = 0x5A;
    image[6] = 200;
    image[7] = 99;
    image[14] = 12;
    XmlObject parent("<device/>");
    c.device->AddPicInformation(parent, 2, image.data(), static_cast<std::uint16_t>(image.size()));
    const XmlObject* pic = node(parent, "PIC2");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->getAttribute("caption"), "PIC information (2)");
    EXPECT_EQ(value(*pic, "factoryPass"), k.pass) << int(k.status);
    EXPECT_EQ(value(*pic, "batteryGood"), k.good);
    EXPECT_EQ(value(*pic, "batteryCharger"), k.charger);
    EXPECT_EQ(value(*pic, "batteryShort"), k.shortCircuit);
    EXPECT_EQ(value(*pic, "batteryExpire"), k.expire);
    EXPECT_EQ(value(*pic, "picRevision"), " 7");
    EXPECT_EQ(value(*pic, "batteryStatusExt"), "5A");
    EXPECT_EQ(value(*pic, "batteryVoltage"), "200");
    EXPECT_EQ(value(*pic, "batteryCapacity"), "99");
    EXPECT_EQ(value(*pic, "batteryChargeInt"), "12");
    EXPECT_EQ(pic->getChildren().size(), 15u);
  }
  XmlObject parent("<device/>");
  const Bytes shortImage(15, 0xFF);
  c.device->AddPicInformation(parent, 1, shortImage.data(), 15);
  ASSERT_NE(node(parent, "PIC1"), nullptr);
  EXPECT_TRUE(node(parent, "PIC1")->getChildren().empty());
}

TEST(QaciPic, ThePicReplyGivesFlatPropertiesWithTheWarningsItsBitsCallFor) {
  Controller c(boardV);
  c.vendor[0xD6] = {0x11, 0x03, 0x22, 0x33, 87, 0x44};
  XmlObject parent("<device/>");
  c.device->ReadPic(parent, 0xC9);
  EXPECT_EQ(c.vendorCdbs().back(), (Bytes{0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD6, 0xC9}));
  EXPECT_EQ(names(parent),
            (std::vector<std::string>{"PIC_Revision_Cache", "PIC_BatteryStatus_Cache", "PIC_BatteryStatus_Good_Cache",
                                      "PIC_BatteryStatus_Short_Cache", "PIC_BatteryStatus_Open_Cache",
                                      "PIC_BatteryStatus_Charge_Cache", "PIC_BatteryStatus_Expire_Cache",
                                      "PIC_ExtendedBatteryStatus_Cache", "PIC_BatteryVoltage_Cache",
                                      "PIC_Capacity_Cache", "PIC_ChargeTimer_Cache"}));
  EXPECT_EQ(value(parent, "PIC_Capacity_Cache"), "87%");
  EXPECT_EQ(value(parent, "PIC_Revision_Cache"), "0x11");
  EXPECT_EQ(node(parent, "PIC_Revision_Cache")->getAttribute("caption"), "On Cache Battery PIC Revision");

  c.vendor[0xD6] = {0x11, 0x80, 0, 0, 0, 0};
  XmlObject board("<device/>");
  c.device->ReadPic(board, 0xCD);
  EXPECT_EQ(board.getChildren().size(), 9u);
  EXPECT_EQ(value(board, "PIC_BatteryStatus_Good_Host"), "True");
  EXPECT_EQ(node(board, "PIC_BatteryStatus_Charge_Host"), nullptr);
}

TEST(QaciChipVersions, EachReplyIsShownInItsOwnForm) {
  Controller c(boardV);
  c.vendor[0xD7] = {0x34, 0x12};
  c.vendor[0xD5] = {0x02, 0x1F, 0x00};
  Bytes silicon(24, 0);
  platform::writeLe32(silicon.data(), 0x1A2);
  platform::writeLe32(silicon.data() + 4, 0x81);
  platform::writeLe32(silicon.data() + 8, 0x82);
  platform::writeLe32(silicon.data() + 20, 0x5C);
  c.vendor[0xDC] = silicon;
  XmlObject parent("<device/>");
  c.device->ReadDiagRomVersion(parent);
  c.device->ReadCpldVersion(parent);
  c.device->ReadSiliconRevisions(parent);
  EXPECT_EQ(value(parent, "DiagROM_Version"), "0x1234");
  EXPECT_EQ(value(parent, "CPLD_Version"), "021f");
  EXPECT_EQ(value(parent, "ctrlAsicRev"), "1A2");
  EXPECT_EQ(value(parent, "SASChip1Rev"), "81");
  EXPECT_EQ(value(parent, "SASChip2Rev"), "82");
  EXPECT_EQ(value(parent, "PMCQuadMUXMfgCode"), "05");
  EXPECT_EQ(value(parent, "PMCQuadMUXRev"), "0C");
  const auto cdbs = c.vendorCdbs();
  ASSERT_EQ(cdbs.size(), 3u);
  EXPECT_EQ(cdbs[0], (Bytes{0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD7, 0}));
  EXPECT_EQ(cdbs[1], (Bytes{0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xD5, 0}));
  EXPECT_EQ(cdbs[2], (Bytes{0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xDC, 0}));

  // Other boards show the ASIC only.
  Controller g(boardG);
  g.vendor[0xDC] = silicon;
  XmlObject other("<device/>");
  g.device->ReadSiliconRevisions(other);
  EXPECT_EQ(names(other), (std::vector<std::string>{"ctrlAsicRev"}));
}

TEST(QaciChipVersions, ARefusedOrFailedReplyIsNoReading) {
  Controller c(boardG);
  c.refusedVendor[0xD5] = 4;
  XmlObject parent("<device/>");
  EXPECT_THROW(c.device->ReadCpldVersion(parent), ZunError);
  EXPECT_TRUE(parent.getChildren().empty());
  // A CHECK CONDITION that the road returns as the status is no reading either.
  c.port.answer = [](const Request& r, std::uint8_t*, Reply& reply) {
    if (r.cdb.size() == 10 && r.cdb[6] == 0x42) reply.scsiStatus = 0x02;
  };
  EXPECT_THROW(c.device->ReadDiagRomVersion(parent), ZunError);
  EXPECT_TRUE(parent.getChildren().empty());
}

TEST(QaciNvramPages, TheCacheAreasRecordsAreReadFromItsByte128) {
  struct Case {
    std::size_t offset;
    bool found;
  } cases[] = {{128, true}, {0, false}};
  for (const Case& k : cases) {
    Controller c(boardG);
    c.i2c[0x03] = at(k.offset, records("OSR 1GB FBWC", "PBCDHXYZ0001"));
    XmlObject parent("<device/>");
    c.device->AddNvramInformation(parent, 0x83, 0);
    const XmlObject* page = node(parent, "cacheNvram");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getAttribute("caption"), "Cache NVRAM information");
    EXPECT_EQ(value(*page, "Array_Card_Product_Name"), k.found ? "OSR 1GB FBWC" : "(none)") << k.offset;
    EXPECT_EQ(value(*page, "Array_Card_Serial_Number"), k.found ? "PBCDHXYZ0001" : "(none)");
    EXPECT_EQ(value(*page, "Array_Card_Assembly_Number"), k.found ? "BCDH" : "(none)");
    EXPECT_EQ(value(*page, "Array_Card_AutoRev_Number"), k.found ? "0x010203" : "(none)");
    // The whole area is dumped, 256 bytes in 16 rows.
    EXPECT_EQ(page->selectNodes("property", "@hexData='1'").size(), 16u);
    // Outside the factory the super-capacitor is not looked at.
    EXPECT_FALSE(c.device->HasSuperCap());
  }
}

TEST(QaciNvramPages, TheLocalAreaShowsItsFirst64BytesAndTheFbwcAreaItsRevisionAndModel) {
  Controller c(boardG);
  Bytes local(1024, 0x55);
  const Bytes signature = {0x0E, 0x11, 0x32, 0x45, 0x10, 0x3D};
  std::copy(signature.begin(), signature.end(), local.begin());
  c.i2c[0x00] = local;
  Bytes fbwc(16, 0);
  fbwc[14] = 0x2B;
  fbwc[15] = 0x07;
  c.i2c[0x08] = fbwc;
  XmlObject parent("<device/>");
  c.device->AddNvramInformation(parent, 0x80, 1);
  c.device->AddNvramInformation(parent, 0x88, 1);
  const XmlObject* localPage = node(parent, "localNvram");
  ASSERT_NE(localPage, nullptr);
  EXPECT_EQ(value(*localPage, "Array_Card_Board_Id_Etc"), "0e113245103d");
  EXPECT_EQ(localPage->selectNodes("property", "@hexData='1'").size(), 4u);
  EXPECT_EQ(c.device->GetLocalNvramVendorId(), 0x3245);
  EXPECT_EQ(c.device->GetLocalNvramDeviceId(), 0x103D);
  const XmlObject* fbwcPage = node(parent, "FBWCNvram");
  ASSERT_NE(fbwcPage, nullptr);
  EXPECT_EQ(value(*fbwcPage, "FPGARev"), "2b");
  EXPECT_EQ(value(*fbwcPage, "Model"), "07");
  const auto rows = fbwcPage->selectNodes("property", "@hexData='1'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->getAttribute("value").find('_'), std::string::npos);
}

TEST(QaciNvramPages, AnAreaThatCannotBeReadGivesNoPageOfZeros) {
  struct Case {
    std::uint32_t board;
    std::uint8_t code;
    bool refuse;
  } cases[] = {{boardG, 0x83, true}, {board3350, 0x84, false}, {boardG, 0x81, true}};
  for (const Case& k : cases) {
    Controller c(k.board);
    if (k.refuse) c.refusedI2c[k.code == 0x83 ? 0x03 : 0x02] = 1;
    XmlObject parent("<device/>");
    EXPECT_THROW(c.device->AddNvramInformation(parent, k.code, 0), ZunError) << int(k.code);
    EXPECT_TRUE(parent.getChildren().empty());
  }
}

TEST(QaciNvramPages, TheCacheModulesSpdIsDumpedFromItsFamilysAddress) {
  struct Case {
    std::uint32_t board;
    std::uint8_t address;
  } cases[] = {{boardG, 0x07}, {boardK, 0xAB}, {boardV, 0xAB}};
  for (const Case& k : cases) {
    Controller c(k.board);
    c.i2c[k.address] = Bytes(256, 0x92);
    XmlObject parent("<device/>");
    c.device->AddCacheSpdDump(parent);
    const XmlObject* page = node(parent, "CacheSPDNvram");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->getAttribute("caption"), "Cache SPD NVRAM Hex Dump");
    EXPECT_EQ(page->getAttribute("techDetail"), "1");
    ASSERT_EQ(page->getChildren().size(), 16u);
    EXPECT_EQ(page->getChildren()[15].getAttribute("name"), "00F0 - 00FF");
    EXPECT_EQ(page->getChildren()[15].getAttribute("value"), "92 92 92 92   92 92 92 92   92 92 92 92   92 92 92 92   ");
    EXPECT_EQ(c.vendorCdbs().back(), (Bytes{0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xD4, k.address}));
  }
}

TEST(QaciJbod, AJbodNvramTransferTooShortSendsNothing) {
  struct Case {
    int direction;
    std::uint16_t length;
    bool sent;
    std::uint8_t opcode;
  } cases[] = {{1, 512, false, 0}, {2, 9, false, 0}, {1, 1024, true, 0x26}, {2, 10, true, 0x27}, {2, 2048, true, 0x27}};
  for (const Case& k : cases) {
    Controller c(boardG);
    const std::size_t before = c.vendorCdbs().size();
    Bytes buffer(k.length, 0xEE);
    ReadWriteJBODNvram(*c.device, k.direction, 0x05, buffer.data(), k.length);
    const auto cdbs = c.vendorCdbs();
    ASSERT_EQ(cdbs.size(), before + (k.sent ? 1 : 0)) << k.direction << " " << k.length;
    if (k.sent) {
      EXPECT_EQ(cdbs.back(), (Bytes{k.opcode, 0, 0, 0, 0, 0, 0x42, 0, 0xDE, 0x05}));
    }
  }
  Controller c(boardG);
  c.vendor[0xDF] = Bytes(48, 'v');
  std::uint8_t versions[48];
  ReadSASJBODVersions(*c.device, versions);
  EXPECT_EQ(versions[47], 'v');
  EXPECT_EQ(c.vendorCdbs().back(), (Bytes{0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xDF, 0}));
}

// ---- the manufacturing view ----

// Identify bytes: recovery ROM "1.20" and its active image, memory counts, the storage box count.
std::map<std::size_t, std::uint8_t> identifyWith(std::uint8_t activeImage, std::uint8_t installed, std::uint8_t total) {
  return {{129, '1'}, {130, '.'}, {131, '2'},        {132, '0'},          {133, activeImage},
          {140, installed}, {143, total}, {160, 3}};
}

TEST(QaciFactoryProperties, EachFamilyGetsItsPagesInTheirOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::uint32_t board;
    std::uint8_t installed, total;
    Names expected;
  } cases[] = {
      {"Q gets nothing", boardQ, 1, 1, {}},
      {"3350 without cache memory",
       board3350,
       0,
       0,
       {"DiagROM_Version", "CPLD_Version", "errQaciDiscoverySPDInfo", "ProblemInID1", "errQaciDiscoveryLocalNvram"}},
      {"G with cache memory",
       boardG,
       1,
       1,
       {"storageBoxCount", "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version",
        "CPLD_Version", "ctrlSPDInfo", "localNvram", "cacheNvram", "CacheSPDNvram", "bootStrapNvram",
        "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}},
      {"G without total memory",
       boardG,
       1,
       0,
       {"storageBoxCount", "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version",
        "CPLD_Version", "localNvram", "bootStrapNvram", "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}},
      {"another G reads its manufacturing area",
       boardG2,
       1,
       1,
       {"storageBoxCount", "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version",
        "CPLD_Version", "ctrlSPDInfo", "mfgNvram", "localNvram", "cacheNvram", "CacheSPDNvram", "bootStrapNvram",
        "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}},
      {"V reads both PICs; its NVRAM areas have no location",
       boardV,
       0,
       0,
       {"DiagROM_Version", "CPLD_Version", "errQaciDiscoverySPDInfo", "ProblemInID1", "errQaciDiscoveryLocalNvram",
        "errQaciDiscoveryCacheNvram", "CacheSPDNvram", "FlashWriteBackCache", "PIC_Revision_Cache", "PIC_BatteryStatus_Cache", "PIC_BatteryStatus_Good_Cache",
        "PIC_BatteryStatus_Short_Cache", "PIC_BatteryStatus_Open_Cache", "PIC_ExtendedBatteryStatus_Cache",
        "PIC_BatteryVoltage_Cache", "PIC_Capacity_Cache", "PIC_ChargeTimer_Cache", "PIC_Revision_Host",
        "PIC_BatteryStatus_Host", "PIC_BatteryStatus_Good_Host", "PIC_BatteryStatus_Short_Host",
        "PIC_BatteryStatus_Open_Host", "PIC_ExtendedBatteryStatus_Host", "PIC_BatteryVoltage_Host",
        "PIC_Capacity_Host", "PIC_ChargeTimer_Host", "ctrlAsicRev", "SASChip1Rev", "SASChip2Rev",
        "PMCQuadMUXMfgCode", "PMCQuadMUXRev"}},
      {"E: three battery PICs, no CPLD skipped",
       boardE,
       1,
       1,
       {"storageBoxCount", "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version",
        "CPLD_Version", "ctrlSPDInfo", "mfgNvram", "localNvram", "cacheNvram", "CacheSPDNvram", "bootStrapNvram",
        "bootStrapNvramRev", "FlashWriteBackCache", "PIC1", "PIC2", "PIC3", "ctrlAsicRev", "ctrlExpAsicRev"}},
      {"3234 has no CPLD",
       boardK,
       1,
       1,
       {"storageBoxCount", "RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version",
        "ctrlSPDInfo", "mfgNvram", "localNvram", "cacheNvram", "CacheSPDNvram", "bootStrapNvram",
        "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}},
      {"S reads the cache battery's PIC",
       boardS,
       0,
       0,
       {"RecoveryROMInactiveImageRev", "RecoveryROMActiveImageFlagStatus", "DiagROM_Version", "CPLD_Version",
        "ctrlSPDInfo", "mfgNvram", "localNvram", "cacheNvram", "CacheSPDNvram", "FlashWriteBackCache",
        "PIC_Revision_Cache", "PIC_BatteryStatus_Cache", "PIC_BatteryStatus_Good_Cache",
        "PIC_BatteryStatus_Short_Cache", "PIC_BatteryStatus_Open_Cache", "PIC_ExtendedBatteryStatus_Cache",
        "PIC_BatteryVoltage_Cache", "PIC_Capacity_Cache", "PIC_ChargeTimer_Cache", "ctrlAsicRev"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Controller c(k.board, identifyWith(1, k.installed, k.total));
    // Every area of the families' tables answers (the 3350 family has none).
    for (std::uint8_t address : {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0xA0, 0xA1, 0xA8, 0xA9, 0xAB, 0xAD, 0xC1,
                                 0xC3, 0xC5})
      c.i2c[address] = Bytes(1024, 0);
    XmlObject device("<device/>");
    c.device->AddFactoryProperties(device);
    EXPECT_EQ(names(device), k.expected) << device.toString();
  }
}

TEST(QaciFactoryProperties, TheRecoveryRomsActiveImageIsJudgedByItsByte) {
  struct Case {
    std::uint8_t image;
    const char *status, *flag;
  } cases[] = {{0, "Image A", "Good"},
               {1, "Image B", "Good"},
               {2, "Image B", "Good"},
               {4, "Corrupted Inactive Image", "Bad"},
               {8, "Auto flash failed", "Bad"},
               {0xF3, "Image A", "Good"}};
  for (const Case& k : cases) {
    Controller c(boardG, identifyWith(k.image, 0, 0));
    XmlObject device("<device/>");
    c.device->AddFactoryProperties(device);
    const XmlObject* flags = node(device, "RecoveryROMActiveImageFlagStatus");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->getAttribute("value"), k.status) << int(k.image);
    EXPECT_EQ(flags->getAttribute("RRAIFlagStatus"), k.flag);
    EXPECT_EQ(flags->getAttribute("techDetail"), "1");
    EXPECT_EQ(value(device, "RecoveryROMInactiveImageRev"), "1.20");
    EXPECT_EQ(value(device, "storageBoxCount"), "3");
  }
}

TEST(QaciFactoryProperties, AFailedStepLeavesItsRecordAndTheNextStepsFollow) {
  struct Case {
    const char* what;
    std::uint8_t subcode;  // 0: an I2C address
    std::uint8_t address;
    const char* record;
    const char* caption;
    const char* missing;
  } cases[] = {
      {"diagnostics ROM", 0xD7, 0, "ProblemInID25",
       "WARNING I had a Read Diagnositics Version ID PROBLEM, Note: Should not work until Firmware version 1.28",
       "DiagROM_Version"},
      {"CPLD", 0xD5, 0, "ProblemInID6", "WARNING I HAD A  CPLD ID PROBLEM", "CPLD_Version"},
      {"silicon", 0xDC, 0, "ProblemInID9", "Problem reading silicon rev.", "ctrlAsicRev"},
      {"SPD area", 0, 0x07, "errQaciDiscoverySPDInfo", "Error encountered during SPD info retrieval", "ctrlSPDInfo"},
      {"local area", 0, 0x00, "errQaciDiscoveryLocalNvram", "Error encountered during local nvram retrieval",
       "localNvram"},
      {"cache area", 0, 0x03, "errQaciDiscoveryCacheNvram", "Error encountered during cache nvram retrieval",
       "cacheNvram"},
      {"battery PIC", 0, 0x04, "ProblemInID7", "WARNING I HAD A pic ID PROBLEM", "PIC1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Controller c(boardG, identifyWith(1, 1, 1));
    for (std::uint8_t address : {0x00, 0x01, 0x03, 0x04, 0x07}) c.i2c[address] = Bytes(1024, 0);
    if (k.subcode)
      c.refusedVendor[k.subcode] = 4;
    else
      c.refusedI2c[k.address] = 1;
    XmlObject device("<device/>");
    c.device->AddFactoryProperties(device);
    const XmlObject* record = node(device, k.record);
    ASSERT_NE(record, nullptr) << device.toString();
    EXPECT_EQ(record->getAttribute("value"), "0");
    EXPECT_EQ(record->getAttribute("caption"), k.caption);
    EXPECT_EQ(node(device, k.missing), nullptr);
    // The last step still ran.
    if (std::string(k.missing) != "ctrlAsicRev") {
      EXPECT_NE(node(device, "ctrlAsicRev"), nullptr);
    }
  }
  // The bootstrap area leaves no record.
  Controller c(boardG, identifyWith(1, 1, 1));
  for (std::uint8_t address : {0x00, 0x03, 0x04, 0x07}) c.i2c[address] = Bytes(1024, 0);
  c.refusedI2c[0x01] = 1;
  XmlObject device("<device/>");
  c.device->AddFactoryProperties(device);
  EXPECT_EQ(names(device),
            (std::vector<std::string>{"storageBoxCount", "RecoveryROMInactiveImageRev",
                                      "RecoveryROMActiveImageFlagStatus", "DiagROM_Version", "CPLD_Version",
                                      "ctrlSPDInfo", "localNvram", "cacheNvram", "CacheSPDNvram",
                                      "FlashWriteBackCache", "PIC1", "ctrlAsicRev"}));
}

// ---- factory files ----

TEST(QaciSerialNumberRecords, EachRecordIsNamedByTheRecordsBeforeIt) {
  testsupport::TempDir dir("qacisn");
  const std::string qn = dir.file("QN.xml"), ybx = dir.file("YBX.xml");
  ASSERT_TRUE(AppendSerialNumberRecord(nullptr, qn, "Array Controller-A, Slot 1", "PBA1", 1));
  ASSERT_TRUE(AppendSerialNumberRecord(nullptr, qn, "Array Controller-B, Slot 2", "PBB2", 1));
  ASSERT_TRUE(AppendSerialNumberRecord(nullptr, ybx, "Chassis", "CZ99", 2));
  EXPECT_FALSE(AppendSerialNumberRecord(nullptr, dir.file("other.xml"), "x", "y", 3));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other.xml")));
  XmlObject doc;
  ASSERT_TRUE(doc.loadFromFile(qn));
  EXPECT_EQ(doc.getName(), "QN");
  EXPECT_EQ(doc.getDeclarationAttribute("encoding"), "UTF-8");
  ASSERT_EQ(doc.getChildren().size(), 2u);
  EXPECT_EQ(doc.getChildren()[1].getName(), "ArrayController");
  EXPECT_EQ(doc.getChildren()[0].getAttribute("name"), "QACI_ID_INSTANCE0");
  EXPECT_EQ(doc.getChildren()[1].getAttribute("name"), "QACI_ID_INSTANCE1");
  EXPECT_EQ(doc.getChildren()[1].getAttribute("caption"), "Array Controller-B, Slot 2");
  EXPECT_EQ(value(doc.getChildren()[1], "PCASerialNumber"), "PBB2");
  XmlObject chassis;
  ASSERT_TRUE(chassis.loadFromFile(ybx));
  EXPECT_EQ(chassis.getName(), "YBX");
  EXPECT_EQ(chassis.getChildren()[0].getName(), "WriteChassisSerialNumberTest");
  EXPECT_EQ(chassis.getChildren()[0].getAttribute("name"), "TEST_INSTANCE0");
  EXPECT_EQ(value(chassis.getChildren()[0], "ChassisSerialNumber"), "CZ99");
}

// A record file that no longer parses (cut short) is kept aside whole and the records start again,
// rather than failing every later record of the chassis serial number test or the controller.
TEST(QaciSerialNumberRecords, ADamagedRecordFileIsKeptAsideAndANewOneBegun) {
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    testsupport::TempDir dir("qacisnbad");
    const std::string file = dir.file(kind == 1 ? "QN.xml" : "YBX.xml");
    const std::string damaged = "<YBX>\n  <WriteChassisSerialNumberTest name=\"TEST_INSTANCE0\" caption=\"x\">\n"
                                "    <property name=\"ChassisSerialNumber\" value=\"FIRST";
    { std::ofstream(file) << damaged; }
    ASSERT_TRUE(AppendSerialNumberRecord(nullptr, file, "Chassis", "CZ99", kind));
    std::ifstream aside(file + ".bad");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), damaged);
    XmlObject doc;
    ASSERT_TRUE(doc.loadFromFile(file));
    ASSERT_EQ(doc.getChildren().size(), 1u);
    EXPECT_EQ(doc.getChildren()[0].getAttribute("name"), kind == 1 ? "QACI_ID_INSTANCE0" : "TEST_INSTANCE0");
    EXPECT_EQ(value(doc.getChildren()[0], kind == 1 ? "PCASerialNumber" : "ChassisSerialNumber"), "CZ99");
  }
}

// A link in a record file's place is not the programs' file: its target's records are neither read into
// the new file nor written over, and the records begin again in a file of their own.
TEST(QaciSerialNumberRecords, ALinkInTheRecordFilesPlaceIsNeitherReadNorWritten) {
  testsupport::TempDir dir("qacisnlink");
  const std::string target = dir.file("elsewhere.xml");
  const std::string foreign = "<YBX><WriteChassisSerialNumberTest name=\"TEST_INSTANCE0\"/></YBX>";
  { std::ofstream(target) << foreign; }
  const std::string file = dir.file("YBX.xml");
  std::filesystem::create_symlink(target, file);
  ASSERT_TRUE(AppendSerialNumberRecord(nullptr, file, "Chassis", "CZ99", 2));
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), foreign);
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  XmlObject doc;
  ASSERT_TRUE(doc.loadFromFile(file));
  ASSERT_EQ(doc.getChildren().size(), 1u);
  EXPECT_EQ(doc.getChildren()[0].getAttribute("name"), "TEST_INSTANCE0");
  EXPECT_EQ(value(doc.getChildren()[0], "ChassisSerialNumber"), "CZ99");
}

TEST(QaciSerialNumberRecords, InTheFactoryTheManufacturingAreaWritesTheSerialNumberFiles) {
  storagetest::inFreshProcess("<diagConfig><factory/></diagConfig>", [](const std::string& dir) {
    struct Area {
      std::uint8_t slot;
      Bytes bytes;
    } areas[] = {{1, at(0, records("OSR Array", "PBKUC0ARH7R0AB"))},
                 {2, at(0, records("OSR Array", "PBKUC0ARH7R0CD"))},
                 {3, at(0, Bytes{0x0A, 0, 0, 0x78})}};
    for (const Area& a : areas) {
      Controller c(boardG2);
      c.device->SetPciSlot(a.slot);
      c.i2c[0x02] = a.bytes;
      XmlObject parent("<device/>");
      c.device->AddNvramInformation(parent, 0x81, 0);
      ASSERT_NE(node(parent, "mfgNvram"), nullptr);
    }
    // Written to the write directory, never to the current (agent) one.
    EXPECT_FALSE(std::filesystem::exists(dir + "/UUT_SN.txt"));
    std::ifstream log(dir + "/write/UUT_SN.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "Slot-1 SN: PBKUC0ARH7R0AB\nSlot-2 SN: PBKUC0ARH7R0CD\n");
    XmlObject doc;
    ASSERT_TRUE(doc.loadFromFile(dir + "/write/QN.xml"));
    ASSERT_EQ(doc.getChildren().size(), 2u);
    EXPECT_EQ(doc.getChildren()[1].getAttribute("name"), "QACI_ID_INSTANCE1");
    EXPECT_EQ(doc.getChildren()[1].getAttribute("caption"), "Array Controller-OSR Array, Slot 2");

    // A cache module with a super-capacitor's assembly number is seen in the factory.
    Controller c(boardG);
    c.i2c[0x03] = at(128, records("OSR FBWC", "PBCDHXYZ0001"));
    XmlObject parent("<device/>");
    c.device->AddNvramInformation(parent, 0x83, 0);
    EXPECT_TRUE(c.device->HasSuperCap());
  });
}

}  // namespace
