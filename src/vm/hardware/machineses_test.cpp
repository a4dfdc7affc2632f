// The default machine's enclosure services: the described devices answer the tunnel, and their SES-3
// pages, control writes included, read as the independent decoder reads them.
#include <gtest/gtest.h>

#include "dmidecode.h"
#include "platform/arrays/ses_hands.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_sim.h"
#include "platform/sysman/led_log.h"
#include "testsupport.h"
#include "vm/hardware/machinestorage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DefaultEnclosures {
  testsupport::TempWriteDir write;
  std::shared_ptr<const platform::MachineStorage> tree;
  const platform::StorageQaci* qaci = nullptr;
  DefaultEnclosures() {
    vm::MachineDescription description(std::string(OSTREL_BIN_DIR) + "/machine");
    tree = vm::loadMachineStorage(description);
    auto q = tree->qaci.find(6);
    if (q != tree->qaci.end()) qaci = &q->second;
  }
  // One tunnel command; the reply's first bytes, or the refusal's sense key and ASC.
  // (On `other` instead of the default's controller when given.)
  platform::sim::SesAnswer send(std::uint8_t code, std::uint16_t handle, std::uint16_t a, std::uint16_t b, Bytes& data,
                                bool write = false, const platform::StorageQaci* other = nullptr) {
    std::uint8_t cdb[16] = {static_cast<std::uint8_t>(write ? 0x27 : 0x26)};
    platform::writeLe16(cdb + ses::handle, handle);
    platform::writeLe16(cdb + ses::parameterA, a);
    cdb[ses::marker] = ses::markerValue;
    cdb[ses::subcode] = ses::subcodeValue;
    cdb[ses::code] = code;
    platform::writeLe16(cdb + ses::parameterB, b);
    return platform::sim::simulateSes(6, other ? *other : *qaci, cdb, data.data(), static_cast<std::uint32_t>(data.size()));
  }
  const platform::StorageSesDevice& device(std::uint16_t handle) const {
    for (const auto& d : qaci->sesDevices)
      if (d.handle == handle) return d;
    throw std::logic_error("no such device");
  }
  // sg_ses's decoding of the configuration page and the status page as they stand now.
  std::string decodedStatus(std::uint16_t handle) {
    const auto& d = device(handle);
    Bytes pages = d.pages.at(ses::configurationPage);
    const Bytes status = platform::sim::sesStatusPage(6, d);
    pages.insert(pages.end(), status.begin(), status.end());
    const std::string path = write.file("pages");
    dmidecode::writeBytes(path, pages);
    return dmidecode::runTool({"sg_ses", "--inhex=" + path, "-rr", "--status", "--page=es"});
  }
};

TEST(MachineEnclosures, TheDescribedDevicesAnswerTheTunnel) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  ASSERT_EQ(e.qaci->sesDevices.size(), 6u);
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint16_t handle, a, b;
    Bytes expected;  // the reply's first bytes
  } cases[] = {
      {"first enclosure", ses::nextHandle, 0xFFFF, ses::kindEnclosure, 0, {0x10, 0x00}},
      {"the switch after the enclosure", ses::nextHandle, 0x0010, ses::kindEnclosure, 0, {0x40, 0x00}},
      {"no third enclosure", ses::nextHandle, 0x0040, ses::kindEnclosure, 0, {0xFF, 0xFF}},
      {"switch inquiry", ses::inquiry, 0x0040, 0, 0, {0x0D, 0x00, 0x06, 0x02}},
      {"second expander", ses::nextHandle, 0x0020, ses::kindExpander, 0, {0x21, 0x00}},
      {"backplane", ses::nextHandle, 0xFFFF, ses::kindBackplane, 0, {0x01, 0x00}},
      {"enclosure inquiry", ses::inquiry, 0x0010, 0, 0, {0x0D, 0x00, 0x06, 0x02}},
      {"world wide name", ses::worldWideName, 0x0010, 0, 0, {0x50, 0x01, 0x43, 0x80, 0xC1, 0xD2, 0xE3, 0xF0}},
      {"diagnostic inquiry", ses::buffer, 0x0010, 0xD0, 0, {0xD0, 0x00, 0x00, 0x3C, 0x10, 0x07}},
      {"a buffer from an offset", ses::buffer, 0x0010, 0xD0, 4, {0x10, 0x07, 0x00, 0x00, '0', '1', '5', '0'}},
      {"temperature sensors", ses::elementCount, 0x0010, ses::typeTemperature, 0, {4, 0}},
      {"no such elements", ses::elementCount, 0x0010, 0x0F, 0, {0, 0}},
      {"fans without their overall element", ses::elementStatus, 0x0010, ses::typeCooling, 0,
       {0x01, 0x01, 0xF4, 0x23, 0x01, 0x01, 0xE0, 0x23, 0, 0}},
      {"the backplane's bays 1 to 6 hold drives", ses::driveMap, 0x0001, 0, 0, {0x3F, 0, 0, 0}},
      {"the enclosure's bays are its board's", ses::driveMap, 0x0010, 0, 0, {0x03, 0, 0, 0}},
      {"no bays", ses::driveMap, 0x0040, 0, 0, {0, 0, 0, 0}},
      {"expanders", ses::expanders, 0x0030, 0, 0, {2, 0, 0x20, 0, 0x21, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(1024, 0xEE);
    const auto answer = e.send(c.code, c.handle, c.a, c.b, data);
    ASSERT_FALSE(answer.checkCondition);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected);
  }
  // The bootstrap revision at the backplane's inquiry 44-47.
  Bytes inquiry(512);
  ASSERT_FALSE(e.send(ses::inquiry, 0x0001, 0, 0, inquiry).checkCondition);
  EXPECT_EQ(Bytes(inquiry.begin() + 44, inquiry.begin() + 48), (Bytes{0x01, 0x02, 0x00, 0x07}));
  // The switch is found by its product identification.
  ASSERT_FALSE(e.send(ses::inquiry, 0x0040, 0, 0, inquiry).checkCondition);
  EXPECT_EQ(std::string(inquiry.begin() + 16, inquiry.begin() + 32), "VK 3G SAS JV SWH");
}

// A described drive map stands whatever the bays hold; without one, a bay whose slot says "not
// installed" has no bit.
TEST(MachineEnclosures, TheDriveMapIsDescribedOrTakenFromTheBays) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  platform::StorageQaci q = *e.qaci;
  auto map = [&](std::uint16_t handle) {
    Bytes data(4);
    EXPECT_FALSE(e.send(ses::driveMap, handle, 0, 0, data, false, &q).checkCondition);
    return platform::readLe32(data.data());
  };
  for (auto& d : q.sesDevices) {
    if (d.handle == 0x0010) {
      d.driveMapDescribed = true;
      d.driveMap = 0x0FFF;
    }
    // Both backplanes' bays, the board's after the controller's eight.
    if (d.handle == 0x0040) d.bays = {0x0001, 0x0030};
  }
  EXPECT_EQ(map(0x0010), 0x0FFFu);
  EXPECT_EQ(map(0x0040), 0x033Fu);
}

// The switch's connector LEDs: refused until writing them is enabled; each connector that changes is
// in the LED log; disabled again, they keep what they show.
TEST(MachineEnclosures, TheSwitchLightsItsConnectorsOnlyWhileWritingIsEnabled) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  auto leds = [&] {
    Bytes now(12);
    EXPECT_FALSE(e.send(ses::buffer, 0x0040, 0xD3, 0, now).checkCondition);
    return now;
  };
  const Bytes off(12, 0x02);
  Bytes green = off;
  green[0] = green[3] = 0x01;
  Bytes data = green;
  auto refused = e.send(ses::buffer, 0x0040, 0xD3, 0, data, true);
  EXPECT_TRUE(refused.checkCondition);
  EXPECT_EQ(refused.senseKey, 0x05);
  EXPECT_EQ(leds(), off);
  Bytes enable = {0x01};
  ASSERT_FALSE(e.send(ses::buffer, 0x0040, 0xD4, 0, enable, true).checkCondition);
  data = green;
  ASSERT_FALSE(e.send(ses::buffer, 0x0040, 0xD3, 0, data, true).checkCondition);
  EXPECT_EQ(leds(), green);
  // Connector 1 alone from its offset: amber instead of green.
  Bytes amber = {0x02, 0x01, 0x02};
  ASSERT_FALSE(e.send(ses::buffer, 0x0040, 0xD3, 3, amber, true).checkCondition);
  EXPECT_EQ(platform::ledValues("ses-0040-buffer-d3-0"), (std::vector<std::uint32_t>{0x010202}));
  EXPECT_EQ(platform::ledValues("ses-0040-buffer-d3-1"), (std::vector<std::uint32_t>{0x010202, 0x020102}));
  EXPECT_TRUE(platform::ledValues("ses-0040-buffer-d3-2").empty());
  Bytes disable = {0x00};
  ASSERT_FALSE(e.send(ses::buffer, 0x0040, 0xD4, 0, disable, true).checkCondition);
  data = off;
  EXPECT_TRUE(e.send(ses::buffer, 0x0040, 0xD3, 0, data, true).checkCondition);
  EXPECT_EQ(leds()[4], 0x01);
}

TEST(MachineEnclosures, RefusedRequestsChangeNothing) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  Bytes data(512);
  struct Case {
    const char* name;
    std::uint8_t code;
    std::uint16_t handle, a, b;
    bool write;
  } cases[] = {{"unknown handle", ses::inquiry, 0x0099, 0, 0, false},
               {"unknown buffer", ses::buffer, 0x0010, 0x44, 0, false},
               {"offset past the buffer", ses::buffer, 0x0010, 0xD0, 0x200, false},
               {"a write past the buffer", ses::buffer, 0x0010, 0x10, 1, true},
               {"a read code written", ses::inquiry, 0x0010, 0, 0, true},
               {"control elements read", ses::elementControl, 0x0010, 4, 0, false},
               {"unknown code", 0x16, 0x0010, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(256, 0xAB);
    const auto answer = e.send(c.code, c.handle, c.a, c.b, bytes, c.write);
    EXPECT_TRUE(answer.checkCondition);
    EXPECT_EQ(answer.senseKey, 0x05);
  }
  // The NVRAM part still reads as described.
  Bytes nvram(256);
  ASSERT_FALSE(e.send(ses::buffer, 0x0010, 0x10, 0, nvram).checkCondition);
  EXPECT_EQ(nvram[0], 0x0A);
}

TEST(MachineEnclosures, ControlWritesShowInTheStatusPageAsTheDecoderReadsIt) {
  if (!dmidecode::installed("sg_ses")) GTEST_SKIP() << "sg3-utils is needed";
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  const std::string before = e.decodedStatus(0x0010);
  EXPECT_NE(before.find("Temperature=60 C"), std::string::npos) << before;
  EXPECT_EQ(before.find("Ident=1"), std::string::npos) << before;
  // The second sensor: SELECT with RQST IDENT; the first is not selected.
  Bytes control = {0x00, 0x80, 0, 0, 0x80, 0x80, 0, 0};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0010, ses::typeTemperature, 0, control, true).checkCondition);
  // The first fan: RQST FAIL, kept on.
  Bytes fan = {0x80, 0x00, 0x00, 0x60};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0010, ses::typeCooling, 0, fan, true).checkCondition);
  const std::string after = e.decodedStatus(0x0010);
  const std::size_t sensors = after.find("Element type: Temperature sensor");
  ASSERT_NE(sensors, std::string::npos) << after;
  const std::size_t first = after.find("Element 0 descriptor", sensors);
  const std::size_t second = after.find("Element 1 descriptor", sensors);
  const std::size_t third = after.find("Element 2 descriptor", sensors);
  EXPECT_EQ(after.substr(first, second - first).find("Ident=1"), std::string::npos) << after;
  EXPECT_NE(after.substr(second, third - second).find("Ident=1"), std::string::npos) << after;
  const std::size_t fans = after.find("Element type: Cooling");
  const std::size_t fanOne = after.find("Element 0 descriptor", fans);
  EXPECT_NE(after.substr(fanOne, 300).find("Fail=1"), std::string::npos) << after;
  // The element status reads the same in the next request.
  Bytes status(16);
  ASSERT_FALSE(e.send(ses::elementStatus, 0x0010, ses::typeTemperature, 0, status).checkCondition);
  EXPECT_EQ(status[5] & 0x80, 0x80);
  EXPECT_EQ(status[1] & 0x80, 0);
}

// The fans turn to a new code once settled (this program's clock runs fast); the open drawer adds three,
// closing it takes them off; each change is in the LED log.
TEST(MachineEnclosures, AFanFollowsItsRequestOnceSettledAndTheOpenDrawerSpeedsItUp) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  auto code = [&] {
    Bytes status(8);
    EXPECT_FALSE(e.send(ses::elementStatus, 0x0010, ses::typeCooling, 0, status).checkCondition);
    return status[3] & 0x07;
  };
  auto settle = [] { platform::sleepMs(platform::sim::sesFanSettleMs + 500); };
  std::uint64_t changed = 0;
  auto ask = [&](std::uint8_t speed) {
    Bytes control = {0x80, 0, 0, static_cast<std::uint8_t>(0x20 | speed)};
    changed = platform::scaledCountMs();
    ASSERT_FALSE(e.send(ses::elementControl, 0x0010, ses::typeCooling, 0, control, true).checkCondition);
  };
  auto drawer = [&](bool open) {
    changed = platform::scaledCountMs();
    ASSERT_TRUE(platform::sim::setSesDrawer(6, 0x0010, open));
  };
  // Still turning as before: checked only when the read came before the settling time was up (a loaded
  // machine may take longer than this fast clock's 30 ms).
  auto before = [&](int expected) {
    const int now = code();
    if (platform::scaledCountMs() < changed + platform::sim::sesFanSettleMs) {
      EXPECT_EQ(now, expected);
    }
  };
  EXPECT_EQ(code(), 3);
  ask(7);
  before(3);
  settle();
  EXPECT_EQ(code(), 7);
  ask(3);
  settle();
  EXPECT_EQ(code(), 3);
  drawer(true);
  before(3);
  settle();
  EXPECT_EQ(code(), 6);
  drawer(false);
  before(6);
  settle();
  EXPECT_EQ(code(), 3);
  EXPECT_EQ(platform::ledValues("ses-0010-03-0"), (std::vector<std::uint32_t>{0x0101F427, 0x0101F423}))
      << "the requests, as the status page holds them";
}

// The two digits show only while the enclosure's UID (its Enclosure element's IDENT) is on.
TEST(MachineEnclosures, TheDisplayShowsItsDigitsOnlyWithTheUidOn) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  auto shown = [&] {
    Bytes status(4);
    EXPECT_FALSE(e.send(ses::elementStatus, 0x0030, 0x80, 0, status).checkCondition);
    return std::string(status.begin() + 2, status.end());
  };
  auto uid = [&](bool on) {
    Bytes control = {0x80, static_cast<std::uint8_t>(on ? 0x80 : 0), 0, 0};
    ASSERT_FALSE(e.send(ses::elementControl, 0x0010, 0x0E, 0, control, true).checkCondition);
  };
  Bytes digits = {0x80, 0x81, '8', '8'};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0030, 0x80, 0, digits, true).checkCondition);
  EXPECT_EQ(shown(), std::string(2, '\0'));
  uid(true);
  EXPECT_EQ(shown(), "88");
  digits = {0x80, 0x81, '0', '7'};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0030, 0x80, 0, digits, true).checkCondition);
  EXPECT_EQ(shown(), "07");
  uid(false);
  EXPECT_EQ(shown(), std::string(2, '\0'));
}

// The Enclosure element's REQUEST FAILURE lights the health LED (failure indication and requested);
// a press of the enclosure's UID button switches its IDENT, each press in the LED log.
TEST(MachineEnclosures, TheHealthRequestAndTheUidButtonSwitchTheEnclosureElement) {
  DefaultEnclosures e;
  ASSERT_NE(e.qaci, nullptr);
  const std::shared_ptr<const platform::MachineStorage> previous = platform::machineStorage();
  platform::setMachineStorage(e.tree);
  auto status = [&] {
    Bytes element(4);
    EXPECT_FALSE(e.send(ses::elementStatus, 0x0010, 0x0E, 0, element).checkCondition);
    return element;
  };
  Bytes failure = {0x80, 0, 0, 0x02};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0010, 0x0E, 0, failure, true).checkCondition);
  const Bytes lit = status();
  EXPECT_EQ(lit[2] & 0x02, 0x02);
  EXPECT_EQ(lit[3] & 0x02, 0x02);
  failure = {0x80, 0, 0, 0};
  ASSERT_FALSE(e.send(ses::elementControl, 0x0010, 0x0E, 0, failure, true).checkCondition);
  EXPECT_EQ(status()[2] | status()[3], 0);
  for (bool on : {true, false, true}) {
    ASSERT_TRUE(platform::sim::pressSesUidButton(6, 0x0010));
    EXPECT_EQ(status()[1] & 0x80, on ? 0x80 : 0);
  }
  EXPECT_EQ(platform::ledValues("ses-0010-0e-0").size(), 5u);
  // No such enclosure, or one without an Enclosure element: no button.
  EXPECT_FALSE(platform::sim::pressSesUidButton(6, 0x0777));
  EXPECT_FALSE(platform::sim::pressSesUidButton(6, 0x0020));
  platform::setMachineStorage(previous);
}

}  // namespace
