#include "tc/storage/enclosures/qacibackplane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/enclosures/backplanetestlist.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/enclosures/nvramwritetests.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using sestest::Bytes;
using sestest::Enclosures;

Bytes inquiryOf(const std::string& product) {
  Bytes q(512, 0);
  q[0] = 0x0D;
  q[2] = 0x06;
  const std::string vendor = "ORVID   ";
  std::copy(vendor.begin(), vendor.end(), q.begin() + 8);
  std::copy(product.begin(), product.end(), q.begin() + 16);
  const std::string revision = "0150";
  std::copy(revision.begin(), revision.end(), q.begin() + 32);
  return q;
}

// A tagged image: the records end to end from byte 0, zeros after them.
Bytes image(std::initializer_list<Bytes> records) {
  Bytes b;
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  b.resize(256, 0);
  return b;
}
const Bytes start = {0x0A, 0x00, 0x00};
const Bytes wwn = {0x8D, 0x0B, 0x00, 0x3C, 0x08, 0x00, 0x50, 0x01, 0x43, 0x80, 0xC1, 0xD2, 0xE3, 0xF0};
const Bytes mac = {0x8D, 0x09, 0x00, 0x3C, 0x06, 0x00, 0x02, 0x4F, 0x53, 0x77, 0x00, 0x40};
const Bytes board = {0x8D, 0x07, 0x00, 0x3D, 0x04, 0x00, 'P', 'B', '0', '1'};
// The chassis serial number without a terminating zero.
const Bytes chassis = {0x8E, 0x04, 0x00, '2', 'M', '2', '6'};
const Bytes endRecord = {0x78};

struct Backplane {
  Enclosures e;
  std::unique_ptr<QaciBackPlane> device;
  XmlObject xml{"<device/>"};
  explicit Backplane(const Bytes& nvram) {
    e.devices.push_back({ses::kindEnclosure, 0x10, {}, {{0x10, nvram}}, {}, {}});
  }
  // Made as the controller's enclosure discovery makes it.
  void discover(const std::string& product, std::uint16_t index = 0) {
    SESDiagApi api(e.controller.get());
    api.EnumerateEnclosures();
    device = std::make_unique<QaciBackPlane>("qaciBackPlane0", e.controller.get(), 0, 0, 0, nullptr);
    device->SetSesApi(api);
    const Bytes inquiry = inquiryOf(product);
    device->SetInquiryData(inquiry.data(), inquiry.size());
    device->SetEnclosureIndex(index);
    device->ToXml(xml, false);
  }
  std::string value(const std::string& name) const {
    for (const XmlObject* p : xml.selectNodes("property"))
      if (p->getAttribute("name") == name) return p->getAttribute("value");
    return "(none)";
  }
};

TEST(QaciBackPlane, TheManufacturingNvramGivesItsIdentity) {
  struct Case {
    const char* name;
    Bytes nvram;
    const char* product;
    const char* wwid;
    const char* mac;
    const char* boardSerial;
    const char* chassisSerial;
  } cases[] = {
      {"all records", image({start, wwn, board, chassis, mac, endRecord}), "YBX2600 SAS JBOD", "50014380C1D2E3F0",
       "024F53770040", "PB01", "2M26"},
      // The MAC address's 6-byte sub-record shares the subtag: the name is the 8-byte one.
      {"MAC before the name", image({start, mac, wwn, endRecord}), "YBX2600 SAS JBOD", "50014380C1D2E3F0",
       "024F53770040", "", ""},
      {"no records", image({start, endRecord}), "YBX2600 SAS JBOD", "", "", "", ""},
      // An expander card reads no MAC address.
      {"expander card", image({start, wwn, mac}), "VK SAS EXP Card", "50014380C1D2E3F0", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backplane b(c.nvram);
    b.discover(c.product);
    EXPECT_EQ(b.device->GetWwid(), c.wwid);
    EXPECT_EQ(b.device->GetMacAddress(), c.mac);
    EXPECT_EQ(b.value("PCASerialNumber"), c.boardSerial);
    EXPECT_EQ(b.value("SerialNumber"), c.chassisSerial);
    EXPECT_EQ(b.value("product"), c.product);
    EXPECT_EQ(b.value("vendor"), "ORVID   ");
    EXPECT_EQ(b.value("version"), "6");
    EXPECT_EQ(b.value("productRevLev"), "0150");
    EXPECT_EQ(b.device->IsExpanderCard(), std::string(c.product).find("EXP Card") != std::string::npos);
  }
}

TEST(QaciBackPlane, AMacPatternTooCloseToTheEndGivesNoAddress) {
  for (std::size_t room : {5u, 6u}) {
    SCOPED_TRACE(room);
    Bytes nvram(256, 0);
    const std::size_t at = 256 - 6 - room;
    std::copy(mac.begin(), mac.begin() + 6, nvram.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t i = 0; i < room; ++i) nvram[at + 6 + i] = static_cast<std::uint8_t>(0xA0 + i);
    Backplane b(nvram);
    b.discover("YBX2600");
    EXPECT_EQ(b.device->GetMacAddress(), room == 6 ? "A0A1A2A3A4A5" : "");
  }
}

TEST(QaciBackPlane, ExpandersGiveAtMostSixteenNamesWithoutGaps) {
  Backplane b(image({start}));
  for (int i = 0; i < 20; ++i) {
    sestest::Device expander{ses::kindExpander, static_cast<std::uint16_t>(0x100 + i), {}, {}, {}, {}};
    expander.replies[ses::worldWideName] = {0x50, 0x01, 0x43, 0x80, 0, 0, 0, static_cast<std::uint8_t>(0xA0 + i)};
    b.e.devices.push_back(expander);
  }
  // The second expander's name cannot be read.
  b.e.port.answer = [&b, inner = b.e.port.answer](const qacitest::Request& r, std::uint8_t* data, qacitest::Reply& reply) {
    inner(r, data, reply);
    if (r.cdb.size() == 16 && r.cdb[9] == ses::worldWideName && r.cdb[2] == 0x01 && r.cdb[3] == 0x01)
      reply.scsiStatus = 0x02;
  };
  b.discover("YBX2600");
  std::vector<std::string> names;
  for (const XmlObject* p : b.xml.selectNodes("property"))
    if (p->getAttribute("name").rfind("WWName", 0) == 0) names.push_back(p->getAttribute("name"));
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(names.front(), "WWName1");
  EXPECT_EQ(names.back(), "WWName16");
  const XmlObject* second = b.xml.selectNodes("property[@name='WWName2']").at(0);
  // The failed one (A1) is skipped: the second name is the third expander's.
  EXPECT_EQ(second->getAttribute("value"), "50014380000000A2");
  EXPECT_EQ(second->getAttribute("caption"), "World Wide Name(2)");
  EXPECT_EQ(second->getAttribute("WWNameBlock"), "50014380");
  EXPECT_EQ(second->getAttribute("WWNameLastDigit"), "2");
}

TEST(QaciBackPlane, ProductsAreListedByPrefixOrByTheStorageConfiguration) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string& dir) {
    struct Case {
      const char* file;  // null: no file
      const char* product;
      bool listed;
    } cases[] = {
        {nullptr, "YBX2600 SAS JBOD", true},
        {nullptr, "OSR YBX enclosure", true},  // the default entry "YBX"
        {nullptr, "OSR enclosure", false},
        {"<storageConfig><qaciBackPlaneList><productID>MSA60</productID></qaciBackPlaneList></storageConfig>",
         "ORVID MSA60 BOX", true},
        {"<storageConfig><qaciBackPlaneList><productID>MSA60 BOX EXTRA</productID></qaciBackPlaneList></storageConfig>",
         "MSA60", true},
        {"<storageConfig><qaciBackPlaneList><productID>MSA60</productID></qaciBackPlaneList></storageConfig>",
         "OSR YBX enclosure", false},
        // An empty entry matches nothing.
        {"<storageConfig><qaciBackPlaneList><productID/></qaciBackPlaneList></storageConfig>", "ANY", false},
        // A file without the list: the prefix alone.
        {"<storageConfig/>", "YBX1", true},
        {"<storageConfig/>", "A YBX", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.product);
      std::remove((dir + "/storageconfig.xml").c_str());
      if (c.file) std::ofstream(dir + "/storageconfig.xml") << c.file;
      EXPECT_EQ(QaciBackPlane::IsBackplaneProductListed(c.product), c.listed);
    }
  });
}

TEST(QaciBackPlane, TheCatalogInstanceSendsNothingAndCaptionsCountForTheProcess) {
  QaciBackPlane prototype("qaciBackPlane", nullptr, 0, 0, 0, nullptr);
  XmlObject xml("<device/>");
  prototype.ToXml(xml, true);
  EXPECT_TRUE(xml.selectNodes("property").empty());
  QaciBackPlane::captionCounter = 0;
  EXPECT_EQ(prototype.GetCaptionName(), "SCSI Backplane Processor (1)");
  QaciBackPlane other;
  other.GetCaptionName();
  EXPECT_EQ(prototype.GetCaptionName(), "SCSI Backplane Processor (3)");
}

// The backplane and its controller written to a state stream and read back from it.
struct StoredBackplane {
  explicit StoredBackplane(const Backplane& b) {
    optstream out;
    out.writeObjectPointer(b.e.controller.get());
    out.writeObjectPointer(b.device.get());
    iptstream in(out.buffer(), iptstream::memory);
    QaciDevice* readController = nullptr;
    QaciBackPlane* readBackplane = nullptr;
    in.readObjectPointer(readController);
    in.readObjectPointer(readBackplane);
    controller.reset(readController);
    backplane.reset(readBackplane);
  }
  std::unique_ptr<QaciDevice> controller;
  std::unique_ptr<QaciBackPlane> backplane;
};

TEST(QaciBackPlane, AStoredBackplaneKeepsItsIdentity) {
  Backplane b(image({start, wwn, board, chassis, mac}));
  b.discover("YBX2600");
  const StoredBackplane stored(b);
  const QaciBackPlane* restored = stored.backplane.get();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetController(), stored.controller.get());
  EXPECT_EQ(restored->GetEnclosureIndex(), 0);
  EXPECT_EQ(restored->GetWwid(), "50014380C1D2E3F0");
  EXPECT_EQ(restored->GetBoardSerialNumber(), "PB01");
  EXPECT_EQ(restored->GetMacAddress(), "024F53770040");
  // A copy reads its texts again.
  QaciBackPlane copy(*b.device);
  EXPECT_EQ(copy.GetWwid(), "");
  EXPECT_EQ(copy.GetEnclosureIndex(), 0);
}

// The backplane of the second enclosure, read back from the state: every test its table tells the
// enclosure addresses that one, those that stream no index of their own too.
TEST(QaciBackPlane, AStoredBackplanesTestsKeepItsEnclosure) {
  Backplane b(image({start, wwn, board, chassis, mac}));
  b.e.devices.insert(b.e.devices.begin(), {ses::kindEnclosure, 0x08, {}, {}, {}, {}});
  b.discover("YBX2600", 1);
  const StoredBackplane stored(b);
  const QaciBackPlane* restored = stored.backplane.get();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetEnclosureIndex(), 1);
  std::vector<std::string> told;
  for (const ::Test* test : restored->GetTests())
    if (const auto* t = dynamic_cast<const SesEnclosureTest*>(test); t && t->GetEnclosureIndex() == 1)
      told.push_back(test->GetName());
  std::vector<std::string> expected;
  for (const BackPlaneTestRow& row : backPlaneTests()) {
    std::unique_ptr<::Test> made{createBackPlaneTest(row, BackPlaneTestArgs{})};
    if (row.setsIndex && dynamic_cast<SesEnclosureTest*>(made.get())) expected.push_back(row.name);
  }
  EXPECT_EQ(told, expected);
  for (const char* name : {"sesSSDTest", "checkfanSpeedTest", "fanSpeedTest", "uidLEDTest"})
    EXPECT_NE(std::find(told.begin(), told.end(), name), told.end()) << name;
}

// With ./flashpart beside the programs the backplane also offers the part programming, which streams
// only its controller: read back from the state it still writes the backplane's own enclosure.
TEST(QaciBackPlane, AStoredBackplanesPartProgrammingKeepsItsEnclosure) {
  storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
    std::ofstream("flashpart") << "image";
    Backplane b(image({start, wwn, board, chassis, mac}));
    b.e.devices.insert(b.e.devices.begin(), {ses::kindEnclosure, 0x08, {}, {}, {}, {}});
    b.discover("YBX2600", 1);
    const StoredBackplane stored(b);
    ASSERT_NE(stored.backplane, nullptr);
    const FlashPart* flash = nullptr;
    for (const ::Test* test : stored.backplane->GetTests())
      if (const auto* f = dynamic_cast<const FlashPart*>(test)) flash = f;
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->GetEnclosureIndex(), 1);
  });
}

}  // namespace
