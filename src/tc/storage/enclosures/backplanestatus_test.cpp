/*
 * Checks how the backplanestatus functions turn a diagnostic inquiry buffer and raw element
 * replies into properties and structures. The first tests hand over byte arrays directly and
 * compare the resulting XML, flattened to one line of text, with what is expected. The later ones
 * go through QaciBackPlane::AddSesInfo against a scripted controller, with the Enclosure fixture
 * holding the canned replies. There the order counts: enumeration, inquiry data and AddIdentity
 * come before AddSesInfo.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/enclosures/sesfixture.h"

namespace {

using sestest::Bytes;

// name=value of every property, and each structure as name{...}, in document order.
std::string flat(const XmlObject& xml) {
  std::string out;
  for (const XmlObject& child : xml.getChildren()) {
    if (!out.empty()) out += " ";
    if (child.getName() == "structure")
      out += child.getAttribute("name") + "{" + flat(child) + "}";
    else
      out += child.getAttribute("name") + "=" + child.getAttribute("value");
  }
  return out;
}

// Lays out a 4-byte header, the descriptors back to back, then zeros up to diagInquirySize. Bytes
// 2 and 3 hold the end of the list, high byte first and header included: one firmware descriptor
// gives 4 + 8 = 12. A non-negative end replaces that figure, to make a false claim.
Bytes diagInquiry(std::initializer_list<Bytes> descriptors, int end = -1) {
  Bytes b = {0, 0, 0, 0};
  for (const Bytes& d : descriptors) b.insert(b.end(), d.begin(), d.end());
  // Taken before the padding is added, since the padding must not count as part of the list.
  const std::size_t length = end < 0 ? b.size() : static_cast<std::size_t>(end);
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
  b.resize(backplanestatus::diagInquirySize, 0);
  return b;
}
// The second byte is the descriptor's size less one, 0x07 for 8 bytes. The revision needs at least
// four characters, as indexes 0 to 3 are read without a check.
Bytes firmware(std::uint8_t type, const char* revision) {
  return {0x10, 0x07, type, 0, std::uint8_t(revision[0]), std::uint8_t(revision[1]), std::uint8_t(revision[2]),
          std::uint8_t(revision[3])};
}
// Twelve bytes, hence 0x0B. The fields are read high byte first: 0x4F 0x53 shows as 4f53.
const Bytes asic = {0x11, 0x0B, 0x4F, 0x53, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x00, 0x02};

// In the zero-length case, 0x22 with size 0 at offset 4 steps to 5; there 0x00 with size 1 steps
// two more to 7, where the fan descriptor starts.
TEST(BackplaneStatus, TheDiagnosticInquiryGivesRevisionsByComponentType) {
  struct Case {
    const char* name;
    Bytes buffer;
    std::string expected;
  } cases[] = {
      {"component order, not buffer order", diagInquiry({firmware(6, "0102"), firmware(0, "0150"), firmware(6, "0103")}),
       "sepFWRev(1)=0150 psFWRev(1)=0102 psFWRev(2)=0103"},
      {"an end of 4 gives nothing", diagInquiry({firmware(0, "0150"), asic}, 4), ""},
      {"an end of 0 gives nothing", diagInquiry({firmware(0, "0150")}, 0), ""},
      {"a zero length steps one byte", diagInquiry({{0x22, 0x00, 0x01}, firmware(9, "0200")}), "fanFWRev(1)=0200"},
      {"other types are skipped", diagInquiry({{0x05, 0x03, 1, 2}, asic}),
       "expAsicRev1{vendorID=4f53 asicID=00008010 asicRev=00000002}"},
      {"a short revision ends at its zero", diagInquiry({{0x10, 0x07, 1, 0, '1', '2', 0, '4'}}), "bpmFWRev(1)=12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject xml("<device/>");
    // Types are asked for in ascending order, so type 0 comes out ahead of the type 6 descriptor
    // stored before it. The number in brackets starts at 1 for each type.
    for (int type = 0; type <= 9; ++type)
      backplanestatus::AddFirmwareRevisions(xml, type, c.buffer.data(), c.buffer.size());
    backplanestatus::AddAsicRevisions(xml, c.buffer.data(), c.buffer.size());
    EXPECT_EQ(flat(xml), c.expected);
  }
}

TEST(BackplaneStatus, ADescriptorRunningPastTheBufferIsNotDecoded) {
  Bytes buffer = diagInquiry({});
  // The list claims to end past the buffer; the last descriptor starts 6 bytes before its end.
  buffer[2] = 0xFF, buffer[3] = 0xFF;
  // Fills the space after the header with whole 8-byte descriptors, so the walk has a valid chain
  // right up to the tail.
  for (std::size_t at = 4; at + 8 <= buffer.size(); at += 8) {
    const Bytes f = firmware(2, "0001");
    std::copy(f.begin(), f.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const std::size_t last = buffer.size() - 6;
  buffer[last] = 0x11;
  buffer[last + 1] = 0x0B;
  XmlObject xml("<device/>");
  backplanestatus::AddFirmwareRevisions(xml, 2, buffer.data(), buffer.size());
  backplanestatus::AddAsicRevisions(xml, buffer.data(), buffer.size());
  EXPECT_EQ(xml.selectNodes("property").size(), (buffer.size() - 4) / 8);
  // The last descriptor claims 12 bytes where 6 are left, so it must yield no structure even
  // though the list's claimed end, 0xFFFF, would allow it.
  EXPECT_TRUE(xml.selectNodes("structure").empty());
}

// Each element is 4 bytes, with the status code in the first. Fan speed takes the low three bits
// of byte 1 and all of byte 2: 0x01 0xF4 is 500, and 0xFF 0xFF gives 0x7FF, 2047. An absent supply
// keeps its place in the numbering, so the next one is powerElement1.
TEST(BackplaneStatus, ElementsShowTheirFieldsAsTheyStand) {
  struct Case {
    const char* name;
    std::uint8_t type;
    Bytes elements;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {"over-temperature warning only", 4, {0x01, 0, 45, 0x04}, 1,
       "tempElement0{status=OK temperature=45 otFail=No otWarn=Yes utFail=No utWarn=No}"},
      {"under-temperature failure only", 4, {0x03, 0, 10, 0x02}, 1,
       "tempElement0{status=Non critical condition is detected temperature=10 otFail=No otWarn=No utFail=Yes utWarn=No}"},
      {"fan at 500, off", 3, {0x01, 0x01, 0xF4, 0x08}, 1,
       "fanElement0{status=OK actSpeed=500 fail=No requestOn=No off=Yes actSpeedCode=00}"},
      {"fan failed, on, code 7", 3, {0x02, 0xFF, 0xFF, 0x67}, 1,
       "fanElement0{status=Critical condition is detected actSpeed=2047 fail=Yes requestOn=Yes off=No actSpeedCode=07}"},
      {"an absent supply is left out, a failed sensor stays", 2, {0x05, 0, 0, 0, 0x06, 0, 0x0E, 0x5F}, 2,
       "powerElement1{status=Sensor has failed or element status is not available dcOverVoltage=Yes dcUnderVoltage=Yes "
       "dcOverCurrent=Yes fail=Yes off=Yes overTempFail=Yes tempWarn=Yes acFail=Yes dcFail=Yes}"},
      {"codes past 7 are invalid", 4, {0x0C, 0, 0, 0}, 1,
       "tempElement0{status=Invalid temperature=0 otFail=No otWarn=No utFail=No utWarn=No}"},
      {"only elements that came", 4, {0x01, 0, 30, 0, 0x01, 0}, 5,
       "tempElement0{status=OK temperature=30 otFail=No otWarn=No utFail=No utWarn=No}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlObject xml("<device/>");
    // The claimed count and the bytes that came are separate arguments. With a count of 5 and 6
    // bytes, one whole element is decoded and the 2 odd bytes are dropped.
    backplanestatus::AddElements(xml, c.type, c.elements.data(), c.count, c.elements.size());
    EXPECT_EQ(flat(xml), c.expected);
  }
}

// The enclosure's steps through the controller: four supplies, one absent; a failed element read or
// a count past the 16-bit transfer decodes nothing beyond what came; an emulator shows nothing; a
// thrown error becomes the step's error property.
struct Enclosure {
  sestest::Enclosures e;
  QaciBackPlane device{"qaciBackPlane0", nullptr, 0, 0, 0, nullptr};
  XmlObject xml{"<device/>"};
  Enclosure() {
    sestest::Device d{ses::kindEnclosure, 0x10, {}, {}, {}, {}};
    d.buffers[0xD0] = diagInquiry({firmware(0, "0150")});
    // Element type to count: four supplies, no fans, one temperature sensor.
    d.counts = {{2, 4}, {3, 0}, {4, 1}};
    // Status codes 1, 5, 1 and 2: the second supply is absent, so the names expected are
    // powerElement0, 2 and 3.
    d.elements[2] = {0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0x40};
    d.elements[4] = {0x01, 0, 40, 0};
    e.devices.push_back(d);
  }
  void run(const char* product = "YBX2600 SAS JBOD") {
    SESDiagApi api(e.controller.get());
    api.EnumerateEnclosures();
    device.SetSesApi(api);
    Bytes inquiry(512, 0);
    std::copy(product, product + std::strlen(product), inquiry.begin() + 16);
    device.SetInquiryData(inquiry.data(), inquiry.size());
    device.SetEnclosureIndex(0);
    XmlObject identity("<device/>");
    // Sets the emulator flag from the product text at offset 16, so it has to run before
    // AddSesInfo.
    device.AddIdentity(identity);
    // Forgets the enumeration's commands, so that sent holds only what AddSesInfo issues.
    e.sent.clear();
    device.AddSesInfo(xml);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const XmlObject& child : xml.getChildren()) list.push_back(child.getAttribute("name"));
    return list;
  }
};

TEST(BackplaneStatus, TheEnclosuresStepsRunThroughTheController) {
  Enclosure a;
  a.run();
  EXPECT_EQ(a.names(), (std::vector<std::string>{"sepFWRev(1)", "tempElement0", "powerElement0", "powerElement2",
                                                 "powerElement3"}));
  Enclosure emulator;
  emulator.run("OSR other enclosure");
  EXPECT_TRUE(emulator.names().empty());
  EXPECT_TRUE(emulator.e.sent.empty());
  Enclosure failed;
  failed.e.failing[ses::elementStatus] = true;
  failed.e.failing[ses::buffer] = true;
  failed.run();
  EXPECT_TRUE(failed.names().empty());
  Enclosure thrown;
  // A normal run first, because the enumeration needs a controller that answers; only then is
  // every reply turned into an error and the steps repeated on fresh XML.
  thrown.run();
  thrown.xml = XmlObject("<device/>");
  thrown.e.port.answer = [](const qacitest::Request&, std::uint8_t*, qacitest::Reply& reply) { reply.commandStatus = 11; };
  thrown.device.AddSesInfo(thrown.xml);
  EXPECT_EQ(thrown.names(),
            (std::vector<std::string>{"errAddDiagInquiry", "errTempInfo", "errFanInfo", "errPowerSupplyInfo"}));
}

TEST(BackplaneStatus, ACountPastTheTransferReadsWhatFitsAndDecodesWhatCame) {
  Enclosure big;
  // 0xFFFF elements of 4 bytes would be 262140 bytes, more than a 16-bit length can ask for.
  big.e.devices[0].counts[4] = 0xFFFF;
  Bytes many;
  for (int i = 0; i < 3; ++i) many.insert(many.end(), {0x01, 0, static_cast<std::uint8_t>(30 + i), 0});
  big.e.devices[0].elements[4] = many;
  // The init-capture copies the old answer before the assignment replaces it, so the wrapper can
  // still call it.
  big.e.port.answer = [&big, inner = big.e.port.answer](const qacitest::Request& r, std::uint8_t* data,
                                                       qacitest::Reply& reply) {
    inner(r, data, reply);
    if (r.cdb.size() == 16 && r.cdb[9] == ses::elementStatus && r.cdb[4] == ses::typeTemperature) {
      EXPECT_EQ(r.data.size(), 0xFFFFu);
      // Reports all but 12 bytes as not transferred, which leaves three whole elements.
      reply.residual = static_cast<std::uint32_t>(r.data.size() - 12);
    }
  };
  big.run();
  std::size_t sensors = 0;
  for (const std::string& name : big.names()) sensors += name.rfind("tempElement", 0) == 0;
  EXPECT_EQ(sensors, 3u);
}

}  // namespace
