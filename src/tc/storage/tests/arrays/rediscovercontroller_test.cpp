#include "tc/storage/tests/arrays/rediscovercontroller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacifixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using qacitest::Bytes;
using qacitest::Reply;
using qacitest::Request;

const Bytes pause = {0x27, 0, 0, 0, 0, 0x01, 0x98, 0, 0, 0};
const Bytes resume = {0x27, 0, 0, 0, 0, 0x01, 0x99, 0, 0, 0};

// Keeps the run's pauses instead of waiting them.
class RecordedWaits : public ReDiscoverController {
 public:
  using ReDiscoverController::ReDiscoverController;
  std::vector<std::uint32_t> waits;

 protected:
  bool Sleep(std::uint32_t milliseconds, bool) override {
    waits.push_back(milliseconds);
    return true;
  }
};

// A controller that refuses (status 4) or answers CHECK CONDITION to its first pauses or resumes.
struct Controller {
  qacitest::QaciPort port;
  std::unique_ptr<QaciDevice> device;
  int refusedPauses = 0, refusedResumes = 0;
  bool notGood = false;
  std::size_t identified = 0;
  Controller() {
    port.answer = [this](const Request& r, std::uint8_t*, Reply& reply) {
      int* refused = r.cdb == pause ? &refusedPauses : r.cdb == resume ? &refusedResumes : nullptr;
      if (!refused || *refused == 0) return;
      --*refused;
      if (notGood)
        reply.scsiStatus = 0x02;
      else
        reply.commandStatus = 4;
    };
    device = std::make_unique<QaciDevice>(qacitest::port, "QACI0");
    identified = port.requests().size();
  }
  std::vector<Bytes> sent() const {
    std::vector<Bytes> cdbs;
    auto all = port.requests();
    for (std::size_t i = identified; i < all.size(); ++i) cdbs.push_back(all[i].cdb);
    return cdbs;
  }
};

storagetest::RunOutcome run(RecordedWaits& test, const std::string& command) {
  XmlObject xml(command);
  return storagetest::runOutcome(test, xml);
}

TEST(ReDiscoverController, PausesResumesAndWaitsTheChosenDelay) {
  struct Case {
    const char* command;
    std::uint32_t units;
  } cases[] = {{"<runTest retries='0'/>", 1},
               {"<runTest retries='0' discoveryDelay='sec_15'/>", 1},
               {"<runTest retries='0' discoveryDelay='sec_30'/>", 2},
               {"<runTest retries='0' discoveryDelay='sec_60'/>", 4},
               {"<runTest retries='0' discoveryDelay='sec_120'/>", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Controller controller;
    RecordedWaits test(controller.device.get());
    EXPECT_EQ(run(test, c.command).state, "passed");
    EXPECT_EQ(controller.sent(), (std::vector<Bytes>{pause, resume}));
    std::vector<std::uint32_t> waits{1000};
    waits.insert(waits.end(), c.units, 15000);
    EXPECT_EQ(test.waits, waits);
  }
  EXPECT_EQ(ReDiscoverController::WaitUnits("discoveryDelay"), 1);
  EXPECT_EQ(ReDiscoverController::WaitUnits("sec_45"), 1);
}

TEST(ReDiscoverController, AFailedPauseSendsNoResumeAndAFailedResumeIsTriedOnceMore) {
  struct Case {
    const char* what;
    int refusedPauses, refusedResumes;
    bool notGood;
    std::vector<Bytes> sent;
    std::vector<std::uint32_t> waits;
    bool passed;
    bool namesTheResume;
    bool leftPaused;  // the pause stays kept for the next identification to resume
  } cases[] = {
      {"a refused pause", 1, 0, false, {pause}, {}, false, false, false},
      {"a pause not GOOD", 1, 0, true, {pause}, {}, false, false, false},
      {"one refused resume", 0, 1, false, {pause, resume, resume}, {1000, 15000}, true, false, false},
      {"one resume not GOOD", 0, 1, true, {pause, resume, resume}, {1000, 15000}, true, false, false},
      {"a resume refused twice", 0, 2, false, {pause, resume, resume}, {1000}, false, true, true},
      {"a resume twice not GOOD", 0, 2, true, {pause, resume, resume}, {1000}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Controller controller;
    const std::string kept = keptStateFile("diskbench.rediscovery.", controller.device->GetName());
    std::string text;
    controller.refusedPauses = c.refusedPauses;
    controller.refusedResumes = c.refusedResumes;
    controller.notGood = c.notGood;
    RecordedWaits test(controller.device.get());
    const storagetest::RunOutcome o = run(test, "<runTest retries='0'/>");
    EXPECT_EQ(o.state, c.passed ? "passed" : "failed");
    EXPECT_EQ(o.caption, c.passed ? "" : "ERROR: Could not rediscover controller");
    EXPECT_EQ(o.text.find("The controller was not resumed") != std::string::npos, c.namesTheResume) << o.text;
    EXPECT_EQ(controller.sent(), c.sent);
    EXPECT_EQ(test.waits, c.waits);
    EXPECT_EQ(readKeptState(kept, text), c.leftPaused);
    // The identification's put-back: one resume for a kept pause, nothing else.
    EXPECT_EQ(ReDiscoverController::ResumeLeftPause(*controller.device), c.leftPaused);
    std::vector<Bytes> resumed = c.sent;
    if (c.leftPaused) resumed.push_back(resume);
    EXPECT_EQ(controller.sent(), resumed);
    EXPECT_FALSE(readKeptState(kept, text));
  }
}

// A host killed between the pause and the resume leaves the pause kept: it is kept before the pause is sent.
TEST(ReDiscoverController, ThePauseIsKeptBeforeItIsSentAndGoneOnceResumed) {
  Controller controller;
  RecordedWaits test(controller.device.get());
  const std::string kept = keptStateFile("diskbench.rediscovery.", controller.device->GetName());
  std::string text;
  std::vector<bool> keptAtSend;
  controller.port.answer = [&](const Request& r, std::uint8_t*, Reply&) {
    if (r.cdb == pause || r.cdb == resume) keptAtSend.push_back(readKeptState(kept, text));
  };
  EXPECT_EQ(run(test, "<runTest retries='0'/>").state, "passed");
  EXPECT_EQ(keptAtSend, (std::vector<bool>{true, true}));
  EXPECT_FALSE(readKeptState(kept, text));
  EXPECT_TRUE(test.ChangesDevice(XmlObject("<runTest/>")));
}

// A cancel that comes with the resume ends the rediscovery wait there, on the real clock: the host gives a
// canceled run only seconds, the wait is 15 s or more.
TEST(ReDiscoverController, ACancelEndsTheRediscoveryWaitAfterTheResume) {
  Controller controller;
  ReDiscoverController test(controller.device.get());
  controller.port.answer = [&](const Request& r, std::uint8_t*, Reply&) {
    if (r.cdb == resume) test.Cancel();
  };
  XmlObject command("<runTest retries='0' discoveryDelay='sec_120'/>");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(storagetest::runOutcome(test, command).state, "canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(controller.sent(), (std::vector<Bytes>{pause, resume}));
}

TEST(ReDiscoverController, ItsEntryAndItsRestoredCopy) {
  Controller controller;
  auto* owned = new ReDiscoverController(controller.device.get());
  controller.device->AddTest(owned);
  XmlObject entry(owned->ToXml());
  EXPECT_EQ(entry.getAttribute("name"), "ReDiscoverController");
  EXPECT_EQ(entry.getAttribute("caption"), "Rediscover Controller");
  EXPECT_EQ(entry.getAttribute("description"), "Rediscovers devices attached to controller");
  const XmlObject* delay = entry.selectNode("parameter[@name='discoveryDelay']");
  ASSERT_NE(delay, nullptr) << entry.toString();
  EXPECT_EQ(delay->getAttribute("defaultValue"), "discoveryDelay");
  std::vector<std::string> options;
  for (const XmlObject* item : delay->selectNodes("TextItem")) options.push_back(item->getAttribute("name"));
  EXPECT_EQ(options, (std::vector<std::string>{"sec_15", "sec_30", "sec_60", "sec_120"}));

  // Streamed with its controller: it comes back as the restored controller's test.
  optstream out;
  out.writeObjectPointer(controller.device.get());
  iptstream in(out.buffer(), iptstream::memory);
  QaciDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<QaciDevice> restored(back);
  ::Test* copy = back->FindTest("ReDiscoverController");
  ASSERT_NE(dynamic_cast<ReDiscoverController*>(copy), nullptr);
  EXPECT_EQ(copy->GetDevice(), back);
}

}  // namespace
