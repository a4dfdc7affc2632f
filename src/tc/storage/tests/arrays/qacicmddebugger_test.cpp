#include "tc/storage/tests/arrays/qacicmddebugger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/machine/machine.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/enclosures/sesfixture.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;
using qacitest::Reply;
using qacitest::Request;

// A controller answering the vendor reads with counting bytes; `refused` (a CDB byte 8 or 6 value)
// ends with command status 4.
struct Controller {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> device;
  std::size_t identified = 0;
  std::uint8_t refused = 0;
  Controller() {
    port.answer = [this](const Request& r, std::uint8_t* data, Reply& reply) {
      if (r.cdb.size() != 10) return;
      if (refused && (r.cdb[8] == refused || r.cdb[6] == refused)) reply.commandStatus = 4;
      if (r.cdb[6] == 0x42 && r.cdb[8] != 0xD1)
        for (std::size_t i = 0; i < r.data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    identified = port.requests().size();
  }
  std::vector<Request> sent() const {
    auto all = port.requests();
    return std::vector<Request>(all.begin() + static_cast<std::ptrdiff_t>(identified), all.end());
  }
};

struct Outcome : storagetest::RunOutcome {
  std::string debug;
};

Outcome run(Controller& c, const std::string& option) {
  auto* test = new QaciCmdDebugger(c.device.get());
  c.device->AddTest(test);
  XmlObject command("<runTest retries='0'/>");
  if (!option.empty()) command.setAttribute("commandOptions", option.c_str());
  Outcome o;
  o.debug = testsupport::debugOutputOf([&] { static_cast<storagetest::RunOutcome&>(o) = storagetest::runOutcome(*test, command); });
  return o;
}

TEST(QaciCmdDebugger, EachVendorOptionSendsItsCommandAndPrintsTheReply) {
  struct Case {
    const char* option;
    Bytes cdb;
    std::size_t length;
    std::uint32_t direction;
    const char* printed;
  } cases[] = {
      {"readSiliconRev", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xDC, 0}, 24, arraychannel::qaciDataIn,
       "Silicon rev 13121110 17161514 1b1a1918 1f1e1d1c 23222120 27262524\n"},
      {"readExpSiliconRev", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xE1, 0}, 24, arraychannel::qaciDataIn,
       "Expander silicon rev 13121110 17161514 1b1a1918 1f1e1d1c 23222120 27262524\n"},
      {"readExpWWID", {0x26, 0, 0, 0, 0, 0, 0x42, 0, 0xDA, 0}, 256, arraychannel::qaciDataIn,
       "After read expander WWID\nExpander WWID = 1011121314151617"},
      {"readPICLineInterruptCondition", {0x27, 0, 0, 0, 0, 0, 0x42, 0, 0xE3, 0}, 1, arraychannel::qaciDataIn,
       "PIC Line interrupt condition 10\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    Controller c;
    const Outcome o = run(c, k.option);
    EXPECT_EQ(o.state, "passed");
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, k.cdb);
    EXPECT_EQ(sent[0].data.size(), std::max<std::size_t>(k.length, 4));
    EXPECT_EQ(sent[0].direction, k.direction);
    EXPECT_NE(o.debug.find(k.printed), std::string::npos) << o.debug;
  }
}

TEST(QaciCmdDebugger, ThePhyScriptSendsItsNineLinesEndingWithExit) {
  Controller c;
  EXPECT_EQ(run(c, "enablePHY").state, "passed");
  const auto sent = c.sent();
  ASSERT_EQ(sent.size(), 9u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].cdb, (Bytes{0x27, 0, 0x01, 0, 0x01, 0, 0x69, 0x02, 0, 0}));
    EXPECT_EQ(sent[i].direction, arraychannel::qaciDataOut);
    ASSERT_EQ(sent[i].data.size(), 512u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[i].data.data()), QaciCmdDebugger::phyScript[i]);
  }
  // Behind the last line's zero the longer line before it is left as it was.
  const std::string before = QaciCmdDebugger::phyScript[7];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[8].data[5])), before.substr(5));
}

TEST(QaciCmdDebugger, AFailedCommandFailsTheRunWithItsText) {
  struct Case {
    const char* option;
    std::uint8_t refused;
    std::size_t sends;
  } cases[] = {{"readSiliconRev", 0xDC, 1},
               {"readExpSiliconRev", 0xE1, 1},
               {"readExpWWID", 0xDA, 1},
               {"readPICLineInterruptCondition", 0xE3, 1},
               {"enablePHY", 0x69, 9}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    Controller c;
    c.refused = k.refused;
    const Outcome o = run(c, k.option);
    EXPECT_EQ(o.state, "failed");
    EXPECT_EQ(o.caption, "QACI driver reported problem");
    EXPECT_NE(o.text.find("Invalid Command"), std::string::npos) << o.text;
    EXPECT_NE(o.debug.find("Caught an ZunError "), std::string::npos);
    EXPECT_EQ(c.sent().size(), k.sends);
  }
}

TEST(QaciCmdDebugger, NoOptionSendsNothing) {
  for (const char* option : {"", "readEverything"}) {
    Controller c;
    EXPECT_EQ(run(c, option).state, "failed") << option;
    EXPECT_TRUE(c.sent().empty());
  }
}

// The enclosure options on a test controller's enclosure services; the pauses are recorded, not slept.
// With `cancelAtPause` n, the operator cancels during the n-th pause (from 1).
class Debugger : public QaciCmdDebugger {
 public:
  using QaciCmdDebugger::QaciCmdDebugger;
  std::vector<std::uint32_t>* pauses = nullptr;
  std::size_t cancelAtPause = 0;
  std::function<void(std::size_t)> onPause;  // given the pause's number (from 1)

 protected:
  bool Sleep(std::uint32_t milliseconds) override {
    pauses->push_back(milliseconds);
    if (onPause) onPause(pauses->size());
    if (pauses->size() == cancelAtPause) Cancel();
    return !IsCanceled();
  }
};

struct SesRun : Outcome {
  std::vector<std::uint32_t> pauses;
  std::vector<Bytes> writes;  // the element control writes, in order
};

SesRun runSes(sestest::Enclosures& e, const std::string& option, std::size_t cancelAtPause = 0,
              const std::function<void(std::size_t)>& onPause = {}) {
  auto* test = new Debugger(e.controller.get());
  e.controller->AddTest(test);
  SesRun r;
  test->pauses = &r.pauses;
  test->cancelAtPause = cancelAtPause;
  test->onPause = onPause;
  XmlObject command("<runTest retries='0'/>");
  command.setAttribute("commandOptions", option.c_str());
  r.debug = testsupport::debugOutputOf([&] { static_cast<storagetest::RunOutcome&>(r) = storagetest::runOutcome(*test, command); });
  for (const sestest::Tunnel& t : e.sent)
    if (t.code == ses::elementControl) r.writes.push_back(t.data);
  return r;
}

sestest::Device sesDevice(std::uint16_t kind, std::uint16_t type, const Bytes& elements) {
  sestest::Device d{kind, 0x21, {}, {}, {}, {}};
  d.counts[type] = static_cast<std::uint16_t>(elements.size() / 4);
  d.elements[type] = elements;
  return d;
}

// sg_ses -ee's byte:bit of an array device slot field.
std::pair<int, int> sgSesPosition(const std::string& listing, const std::string& acronym) {
  for (const char* scope : {"[Array device slot]", "[*]"}) {
    const std::size_t at = listing.find("  " + acronym + "  " + scope);
    if (at == std::string::npos) continue;
    const std::size_t open = listing.find('[', at + acronym.size() + 4 + std::strlen(scope));
    int byte = -1, bit = -1;
    if (std::sscanf(listing.c_str() + open, "[%d:%d", &byte, &bit) == 2) return {byte, bit};
  }
  return {-1, -1};
}

// Whether a slot shows a request the blinking sequences light.
bool anySlotRequest(const Bytes& status) {
  for (std::size_t i = 0; i + 4 <= status.size(); i += 4)
    if ((status[i] & 0x40) || (status[i + 1] & 0x82) || (status[i + 2] & 0x02) || (status[i + 3] & 0x20)) return true;
  return false;
}

// The write directory's noted slot bits, by file name.
std::map<std::string, std::string> keptSlotBits() {
  std::map<std::string, std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("diskbench.slotleds.", 0) != 0 && name.rfind("diskbench.backplaneslotleds.", 0) != 0) continue;
    std::ifstream in(entry.path());
    kept[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return kept;
}

void dropKeptSlotBits() {
  for (const auto& [name, bits] : keptSlotBits()) std::filesystem::remove(platform::currentWriteDirectory() + "/" + name);
}

sestest::Enclosures& showingWrites(sestest::Enclosures& e) {
  e.onControl = sestest::Enclosures::showSelected;
  return e;
}

TEST(QaciCmdDebugger, TheBlinkingSequencesSetTheSlotBitsSgSesListsAndEndWithTheLightsOff) {
  if (!dmidecode::installed("sg_ses")) GTEST_SKIP() << "sg3-utils is needed";
  const std::string listing = dmidecode::runTool({"sg_ses", "-ee"});
  auto bitOf = [&](const char* acronym) {
    const auto [byte, bit] = sgSesPosition(listing, acronym);
    EXPECT_GE(byte, 0) << acronym << "\n" << listing;
    return std::pair<int, std::uint8_t>{byte, static_cast<std::uint8_t>(1u << bit)};
  };
  const char* const internalOrder[] = {"ok", "rebuildremap", "prdfail", "ident", "fault", "rebuildremap"};
  const Bytes read = {0x01, 0x00, 0x00, 0x00, 0x05, 0x10, 0x20, 0x0C, 0x02, 0x40, 0x08, 0x01};

  // A passing sequence on the slots of one device: its writes, each followed by the same pause.
  auto blink = [&](std::uint16_t kind, const char* option, std::size_t writes, std::uint32_t pauseMs) {
    sestest::Enclosures e;
    e.devices.push_back(sesDevice(kind, ses::typeArrayDeviceSlot, read));
    SesRun r = runSes(e, option);
    EXPECT_EQ(r.state, "passed") << r.text;
    EXPECT_EQ(r.pauses, std::vector<std::uint32_t>(writes, pauseMs));
    if (r.writes.size() != writes) ADD_FAILURE() << option << " wrote " << r.writes.size();
    r.writes.resize(writes);
    return r;
  };

  // Inside: each request alone over a fresh element, then SELECT alone; 3 seconds after each write.
  const SesRun inRun = blink(ses::kindBackplane, "intBPLEDBlinking", 12, 3000);
  for (std::size_t step = 0; step < 6; ++step) {
    SCOPED_TRACE(internalOrder[step]);
    const auto [byte, mask] = bitOf(internalOrder[step]);
    Bytes on(12, 0), off(12, 0);
    for (std::size_t e = 0; e < 3; ++e) {
      on[4 * e] = off[4 * e] = 0x80;
      on[4 * e + byte] = static_cast<std::uint8_t>(on[4 * e + byte] | mask);
    }
    EXPECT_EQ(inRun.writes[2 * step], on);
    EXPECT_EQ(inRun.writes[2 * step + 1], off);
  }

  // Outside: each request on, then off, over what was read; 5 seconds after each write.
  const SesRun outRun = blink(ses::kindExpanderBoard, "extBPLEDBlinking", 10, 5000);
  EXPECT_NE(outRun.debug.find(" Number of Element = 3\n"), std::string::npos);
  Bytes expected = read;
  const char* const externalOrder[] = {"ok", "rebuildremap", "prdfail", "ident", "fault"};
  for (std::size_t step = 0; step < 10; ++step) {
    SCOPED_TRACE(step);
    const auto [byte, mask] = bitOf(externalOrder[step / 2]);
    for (std::size_t e = 0; e < 3; ++e) {
      expected[4 * e] = static_cast<std::uint8_t>(expected[4 * e] | 0x80);
      std::uint8_t& b = expected[4 * e + byte];
      b = static_cast<std::uint8_t>(step % 2 == 0 ? b | mask : b & ~mask);
    }
    EXPECT_EQ(outRun.writes[step], expected);
  }
  // The last write: SELECT, the five requests clear, the rest as read.
  Bytes last = read;
  for (std::size_t e = 0; e < 3; ++e) {
    last[4 * e] = static_cast<std::uint8_t>((last[4 * e] | 0x80) & ~0x40);
    last[4 * e + 1] = static_cast<std::uint8_t>(last[4 * e + 1] & ~0x82);
    last[4 * e + 2] = static_cast<std::uint8_t>(last[4 * e + 2] & ~0x02);
    last[4 * e + 3] = static_cast<std::uint8_t>(last[4 * e + 3] & ~0x20);
  }
  EXPECT_EQ(outRun.writes.back(), last);
}

TEST(QaciCmdDebugger, TheDisplayTakesItsFiveWritesAndAnEmptyOneStillTakesThem) {
  sestest::Enclosures e;
  e.devices.push_back(sesDevice(ses::kindExpanderBoard, 0x80, {0x01, 0x00, 0x11, 0x22}));
  const SesRun r = runSes(e, "sesSSDTest");
  EXPECT_EQ(r.state, "passed") << r.text;
  EXPECT_EQ(r.writes, (std::vector<Bytes>{{0x81, 0x01, 0xFF, 0xFF},
                                          {0x81, 0x01, 0x80, 0x80},
                                          {0x81, 0x01, 0x32, 0x35},
                                          {0x81, 0x01, 0x42, 0x48},
                                          {0x81, 0x81, 0x42, 0x48}}));
  EXPECT_EQ(r.pauses, std::vector<std::uint32_t>(6, 2000));
  EXPECT_NE(r.debug.find("-----No of devices = 1, mBufSize = 4 \n"), std::string::npos) << r.debug;

  // No display element: five writes of nothing.
  sestest::Enclosures none;
  none.devices.push_back(sesDevice(ses::kindExpanderBoard, ses::typeArrayDeviceSlot, {0, 0, 0, 0}));
  const SesRun empty = runSes(none, "sesSSDTest");
  EXPECT_EQ(empty.state, "passed") << empty.text;
  EXPECT_EQ(empty.writes.size(), 5u);
  EXPECT_NE(empty.debug.find("-----No of devices = 0, mBufSize = 0 \n"), std::string::npos) << empty.debug;
}

TEST(QaciCmdDebugger, TheInternalInquiryPrintsItsTextsAndFailsWhenNoDeviceAnswers) {
  Bytes inquiry(96, 0);
  const std::string vendor = "ORVID   ", product = "BP SAS 8 BAY    ", revision = "0150";
  std::memcpy(&inquiry[8], vendor.data(), 8);
  std::memcpy(&inquiry[16], product.data(), 16);
  std::memcpy(&inquiry[32], revision.data(), 4);
  std::memcpy(&inquiry[36], "UNIQUE-FIELD", 12);
  sestest::Enclosures e;
  sestest::Device d{ses::kindBackplane, 0x21, {}, {}, {}, {}};
  d.replies[ses::inquiry] = inquiry;
  e.devices.push_back(d);
  const SesRun r = runSes(e, "intSESDevInquiry");
  EXPECT_EQ(r.state, "passed") << r.text;
  // Each text runs to the next zero: the vendor's runs on into the product and revision.
  for (const std::string& line : {vendor + product + revision + "UNIQUE-FIELD\n", product + revision + "UNIQUE-FIELD\n",
                                  revision + "UNIQUE-FIELD\n", std::string("UNIQUE-FIELD\n"), std::string("\nUninque Field\n")})
    EXPECT_NE(r.debug.find(line), std::string::npos) << line << "\n" << r.debug;

  sestest::Enclosures nobody;
  const SesRun failed = runSes(nobody, "intSESDevInquiry");
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.caption, "Enclosure services command failed");
  EXPECT_NE(failed.debug.find("Caught an error QaciCmdDebugger::intSESDevInquiry \n"), std::string::npos);
}

// A refused write fails the run, but only after the sequence has written its last (lights off) state.
TEST(QaciCmdDebugger, AFailedEnclosureCommandFailsTheRunOnceTheLightsAreOff) {
  const Bytes read = {0x01, 0x00, 0x00, 0x00};
  struct Case {
    const char* option;
    std::uint16_t kind, type;
    std::uint8_t failing;
    std::size_t writes;
    const char* caught;
    const char* text;
  } cases[] = {
      {"intBPLEDBlinking", ses::kindBackplane, ses::typeArrayDeviceSlot, ses::elementControl, 12,
       "Caught an error QaciCmdDebugger::intBPLEDBlinking \n", "An element write was refused"},
      {"extBPLEDBlinking", ses::kindExpanderBoard, ses::typeArrayDeviceSlot, ses::elementControl, 10,
       "Caught an error QaciCmdDebugger::extBPLEDBlinking \n", "An element write was refused"},
      {"sesSSDTest", ses::kindExpanderBoard, 0x80, ses::elementControl, 5,
       "-----Caught an error QaciCmdDebugger::sesSSDTest \n", "An element write was refused"},
      // An unreadable state: nothing is written.
      {"extBPLEDBlinking", ses::kindExpanderBoard, ses::typeArrayDeviceSlot, ses::elementStatus, 0,
       "Caught an error QaciCmdDebugger::extBPLEDBlinking \n", "The element status could not be read"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    sestest::Enclosures e;
    e.devices.push_back(sesDevice(k.kind, k.type, read));
    e.failing[k.failing] = true;
    const SesRun r = runSes(e, k.option);
    EXPECT_EQ(r.state, "failed");
    EXPECT_EQ(r.caption, "Enclosure services command failed");
    EXPECT_NE(r.text.find(k.text), std::string::npos) << r.text;
    EXPECT_NE(r.debug.find(k.caught), std::string::npos) << r.debug;
    std::size_t controls = 0;
    for (const sestest::Tunnel& t : e.sent) controls += t.code == ses::elementControl;
    EXPECT_EQ(controls, k.writes);
    // A slot sequence whose last write was refused may have left its bits lit: they stay noted.
    EXPECT_EQ(keptSlotBits().size(), k.writes && k.type == ses::typeArrayDeviceSlot ? 1u : 0u);
    dropKeptSlotBits();
  }
  // No enclosure of the kind: the writes reach nothing and the run fails.
  sestest::Enclosures nobody;
  EXPECT_EQ(runSes(nobody, "intBPLEDBlinking").state, "failed");
  dropKeptSlotBits();
}

// A cancel during a pause ends the sequence there, but only after its lights-off state is written: a
// canceled run never leaves a slot blinking its fault or a digit lit.
TEST(QaciCmdDebugger, ACancelledSequenceStopsAtOnceWithItsLightsOff) {
  const Bytes read = {0x01, 0x00, 0x00, 0x00, 0x45, 0x82, 0x02, 0x20};
  struct Case {
    const char* option;
    std::uint16_t kind, type;
    std::size_t cancelAtPause;
    std::vector<Bytes> lastWrites;  // the writes from the one the cancel came after
    std::size_t pauses;
  } cases[] = {
      // Fault requested (the fifth step's on-write), then the cancel: SELECT alone.
      {"intBPLEDBlinking", ses::kindBackplane, ses::typeArrayDeviceSlot, 9,
       {{0x80, 0, 0, 0x20, 0x80, 0, 0, 0x20}, {0x80, 0, 0, 0, 0x80, 0, 0, 0}}, 9},
      // Predicted failure on (the fifth write), then the cancel: every request clear, the rest as read.
      {"extBPLEDBlinking", ses::kindExpanderBoard, ses::typeArrayDeviceSlot, 5,
       {{0xC1, 0x00, 0x00, 0x00, 0xC5, 0x00, 0x02, 0x20}, {0x81, 0x00, 0x00, 0x00, 0x85, 0x00, 0x00, 0x00}}, 5},
      // A digit written (after the first pause before anything), then the cancel: the display's last write.
      {"sesSSDTest", ses::kindExpanderBoard, 0x80, 3,
       {{0x81, 0x01, 0x80, 0x80, 0xC5, 0x83, 0x80, 0x80}, {0x81, 0x81, 0x80, 0x80, 0xC5, 0x83, 0x80, 0x80}}, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.option);
    sestest::Enclosures e;
    e.devices.push_back(sesDevice(k.kind, k.type, read));
    const SesRun r = runSes(e, k.option, k.cancelAtPause);
    EXPECT_EQ(r.state, "canceled") << r.text;
    EXPECT_EQ(r.pauses.size(), k.pauses);
    ASSERT_GE(r.writes.size(), k.lastWrites.size());
    EXPECT_EQ(std::vector<Bytes>(r.writes.end() - static_cast<std::ptrdiff_t>(k.lastWrites.size()), r.writes.end()),
              k.lastWrites);
  }
  // Canceled before the display's first write: nothing is written.
  sestest::Enclosures e;
  e.devices.push_back(sesDevice(ses::kindExpanderBoard, 0x80, read));
  const SesRun r = runSes(e, "sesSSDTest", 1);
  EXPECT_EQ(r.state, "canceled");
  EXPECT_TRUE(r.writes.empty());
}


// A host killed while a sequence has the slots lit leaves them lit: the bits wait noted meanwhile, and
// the controller's next identification puts them out, where they stayed lit (a drive's blue identity
// light, its amber fault) until the sequence was run again.
TEST(QaciCmdDebugger, AHostKilledWhileTheSlotsBlinkLeavesTheirBitsForThePutBack) {
  const Bytes read = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  const struct {
    const char* option;
    std::uint16_t kind;
    std::size_t killedAtPause;  // the identity request's: the seventh write's pause
  } cases[] = {{"intBPLEDBlinking", ses::kindBackplane, 7}, {"extBPLEDBlinking", ses::kindExpanderBoard, 7}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.option);
    std::map<std::string, std::string> whileLit;
    Bytes litStatus;
    {
      sestest::Enclosures e;
      e.devices.push_back(sesDevice(k.kind, ses::typeArrayDeviceSlot, read));
      const SesRun r = runSes(showingWrites(e), k.option, 0, [&](std::size_t pause) {
        if (pause != k.killedAtPause) return;
        whileLit = keptSlotBits();
        litStatus = e.devices[0].elements[ses::typeArrayDeviceSlot];
      });
      EXPECT_EQ(r.state, "passed") << r.text;
      EXPECT_TRUE(keptSlotBits().empty());
      EXPECT_FALSE(anySlotRequest(e.devices[0].elements[ses::typeArrayDeviceSlot]));
    }
    ASSERT_TRUE(anySlotRequest(litStatus));
    ASSERT_EQ(whileLit.size(), 1u);
    // What the killed host leaves: the slots lit and the note.
    for (const auto& [name, bits] : whileLit) std::ofstream(platform::currentWriteDirectory() + "/" + name) << bits;
    sestest::Enclosures e;
    e.devices.push_back(sesDevice(k.kind, ses::typeArrayDeviceSlot, litStatus));
    SesEnclosureTest::PutBackLeftLeds(*showingWrites(e).controller);
    EXPECT_FALSE(anySlotRequest(e.devices[0].elements[ses::typeArrayDeviceSlot]));
    EXPECT_TRUE(keptSlotBits().empty());
  }
}

// The enclosure sequences beside another job's run on the controller (an LED test asking its operator
// what the slots show) are refused in use and light nothing; a read still runs.
TEST(QaciCmdDebugger, AnEnclosureSequenceBesideAnotherRunOnTheControllerIsRefused) {
  const Bytes read = {0x01, 0x00, 0x00, 0x00};
  for (const auto& [option, type] : {std::pair<const char*, std::uint16_t>{"intBPLEDBlinking", ses::typeArrayDeviceSlot},
                                     {"extBPLEDBlinking", ses::typeArrayDeviceSlot},
                                     {"sesSSDTest", std::uint16_t{0x80}}}) {
    SCOPED_TRACE(option);
    sestest::Enclosures e;
    e.devices.push_back(sesDevice(ses::kindBackplane, type, read));
    e.devices.push_back(sesDevice(ses::kindExpanderBoard, type, read));
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, e.controller.get()));
    const SesRun r = runSes(e, option);
    EXPECT_EQ(r.state, "failed");
    EXPECT_EQ(r.caption, "Device in use");
    EXPECT_TRUE(r.writes.empty());
  }
  Controller c;
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, c.device.get()));
  EXPECT_EQ(run(c, "readSiliconRev").state, "passed");
}

TEST(QaciCmdDebugger, ItsEntryListsTheNineOptionsInOrder) {
  Controller c;
  auto* test = new QaciCmdDebugger(c.device.get());
  c.device->AddTest(test);
  XmlObject entry(test->ToXml());
  EXPECT_EQ(entry.getAttribute("name"), "cmdDebugger");
  EXPECT_EQ(entry.getAttribute("caption"), "Qaci Command Debugger");
  const XmlObject* parameter = entry.selectNode("parameter[@name='commandOptions']");
  ASSERT_NE(parameter, nullptr);
  std::vector<std::string> names;
  for (const XmlObject* item : parameter->selectNodes("TextItem")) names.push_back(item->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"readSiliconRev", "readExpSiliconRev", "readExpWWID", "intSESDevInquiry",
                                             "intBPLEDBlinking", "extBPLEDBlinking", "readPICLineInterruptCondition",
                                             "enablePHY", "sesSSDTest"}));
  EXPECT_EQ(parameter->selectNode("TextItem[@name='intSESDevInquiry']")->getAttribute("caption"),
            "Do Internal SES device inquiry ");
}

}  // namespace
