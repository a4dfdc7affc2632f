// The DirectDraw pattern tests through the agent and the test-component host on the default machine: a
// calibration run records each mode's checksum in JX_VIDEO.DAT and ends in the calibration error, the
// next run passes, and a stuck pixel fails it inside the checksum area and not in its outer tenth. Each
// checksum is held to the same sum computed with numpy over the BMP the test captured. The runs after the
// calibration go through the build's own agent; calibration mode is read from the installation's own
// configuration by the component's host, so the calibrating run runs in a copy of the installation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "job_harness.h"
#include "platform/multimedia/screen.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// The video component on the default machine or on a copy of it whose adapter has a stuck pixel: on the
// build's own agent, or, calibrating, in a copy of the installation whose configuration asks for calibration.
class PatternSandbox : public JobSandbox {
 public:
  PatternSandbox(const std::string& name, const std::string& stuckPixel = "")
      : JobSandbox(name, componentConfig("<tc name=\"libdisplaybench.so\" load=\"1\"/>"), BuiltAgent{}) {
    prepare(stuckPixel);
  }
  struct Calibrating {};
  PatternSandbox(const std::string& name, Calibrating)
      : JobSandbox(name, componentConfig("<tc name=\"libdisplaybench.so\" load=\"1\" calibrate=\"1\"/>"),
                   InstallationCopy{}) {
    prepare("");
  }
  void prepare(const std::string& stuckPixel) {
    fs::path machine = fs::path(OSTREL_BIN_DIR) / "machine";
    if (!stuckPixel.empty()) {
      const fs::path copy = root() / "stuckmachine";
      fs::create_directories(copy);
      for (const auto& entry : fs::directory_iterator(machine))
        if (entry.path().filename() != "machine.xml") fs::create_symlink(entry.path(), copy / entry.path().filename());
      std::string xml = agenttest::readWholeFile(machine / "machine.xml");
      const std::string adapter = "<adapter bus=\"5\"";
      const std::size_t at = xml.find(adapter);
      EXPECT_NE(at, std::string::npos);
      xml.insert(at + adapter.size(), " stuckPixel=\"" + stuckPixel + "\"");
      agenttest::writeWholeFile(copy / "machine.xml", xml);
      machine = copy;
    }
    setEnvironment("OSTRELMACHINE", machine.string());
    runJob("<diagID serialize=\"1\" language=\"en\"/>");
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id, std::chrono::seconds(240));
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return result(id);
  }
  // One try of the test on Video0 in the two 640 x 480 modes, captured; "passed" or the error's caption
  // and text.
  std::string run(const std::string& test) {
    xml::XmlDocument reply = runJob("<diagRun language=\"en\"><runTest component=\"libdisplaybench.so\" device=\"Video0\" "
                                    "test=\"" + test + "\" retries=\"0\" Mode0=\"1\" Mode2=\"1\" captureimage=\"1\"/></diagRun>");
    if (reply.getValue("diagOutput/testResult/@currentState") == "passed") return "passed";
    return reply.getValue("diagOutput/testResult/error/@caption") + "|" +
           reply.getValue("diagOutput/testResult/error/text()") + reply.toString();
  }
};

struct Record {
  std::uint32_t controller, test, bits, width, height, checksum;
};

std::vector<Record> records(const fs::path& store) {
  const std::string bytes = fs::exists(store) ? agenttest::readWholeFile(store) : std::string();
  std::vector<Record> out;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32)
    out.push_back({u32(at), u32(at + 4), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20)});
  return out;
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The checksum over a captured BMP, computed by the independent script (Debian's python3, which has
// numpy from scripts/setup).
std::uint32_t numpyChecksum(const fs::path& bmp) {
  const std::string out =
      shell("/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/bmp_checksum.py' '" + bmp.string() + "'");
  return static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 16));
}

const struct {
  const char* test;
  const char* capture;  // none for the palette test, which captures nothing
  std::uint32_t id;
  const char* failure;
  const char* code;
} members[] = {
    {"DModeTest", "modetest", 0x4003, "Mode Test Failure", "249017"},
    {"DLineTest", "linetest", 0x44, "Line Test Failure", "249016"},
    {"DBLTTest", "Blttest", 0x20, "Blt Test Failure", "249006"},
    {"DPalTest", nullptr, 0x1000, "Palette Test Failure", "249014"},
};

TEST(VideoPatternTests, CalibrationThenPassingThenAStuckPixelInsideTheAreaOnly) {
  std::string store;
  {
    PatternSandbox calibration("videocal", PatternSandbox::Calibrating{});
    for (const auto& m : members) {
      const std::string outcome = calibration.run(m.test);
      EXPECT_EQ(outcome.substr(0, 24), "Video calibration error|") << m.test << ": " << outcome;
    }
    const fs::path storeFile = calibration.writeDir() / "JX_VIDEO.DAT";
    const std::vector<Record> written = records(storeFile);
    ASSERT_EQ(written.size(), 8u);
    EXPECT_EQ(fs::file_size(storeFile), 8u * 32u);
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(storeFile).permissions() & fs::perms::all, ownerOnly);
    for (std::size_t i = 0; i < written.size(); ++i) {
      const auto& m = members[i / 2];
      EXPECT_EQ(written[i].test, m.id);
      EXPECT_EQ(written[i].controller, 0x1B7F0533u) << "the tested device's identity";
      EXPECT_EQ(written[i].width, 640u);
      EXPECT_EQ(written[i].bits, i % 2 ? 8u : 32u) << "the last selected mode first";
      if (!m.capture) continue;
      const fs::path bmp = calibration.writeDir() / (std::string(m.capture) + "640x480x" +
                                                     std::to_string(written[i].bits) + ".bmp");
      ASSERT_TRUE(fs::exists(bmp)) << bmp;
      EXPECT_EQ(fs::status(bmp).permissions() & fs::perms::all, ownerOnly) << bmp;
      EXPECT_EQ(numpyChecksum(bmp), written[i].checksum) << bmp;
      // At the mode's depth: the 8-bit mode with its 256-entry colour table.
      const bool indexed = written[i].bits == 8;
      EXPECT_NE(shell("file '" + bmp.string() + "'").find(indexed ? "640 x 480 x 8" : "640 x 480 x 24"), std::string::npos)
          << bmp;
      EXPECT_EQ(fs::file_size(bmp), indexed ? 54u + 256u * 4u + 640u * 480u : 54u + 640u * 480u * 3u);
    }
    store = agenttest::readWholeFile(storeFile);
  }
  struct Case {
    const char* name;
    const char* stuck;
    bool passes;
    // The store as the case damages it (none: whole).
    std::string damaged;
  } cases[] = {{"videopass", "", true, ""},
               {"videoedge", "10,10,ff00ff", true, ""},
               {"videostuck", "320,240,ff00ff", false, ""},
               // A stray byte after the records: every record before it still counts.
               {"videostray", "", true, store + "Z"}};
  for (const Case& c : cases) {
    PatternSandbox sandbox(c.name, c.stuck);
    agenttest::writeWholeFile(sandbox.writeDir() / "JX_VIDEO.DAT", c.damaged.empty() ? store : c.damaged);
    for (const auto& m : members) {
      const std::string outcome = sandbox.run(m.test);
      if (c.passes) {
        EXPECT_EQ(outcome, "passed") << c.name << " " << m.test;
        continue;
      }
      EXPECT_EQ(outcome.rfind(std::string(m.failure) + "|", 0), 0u) << outcome;
      EXPECT_NE(outcome.find("Width=640, Height=480, BPP=32 ErrorCode=" + std::string(m.code) + ", ActualChecksum="),
                std::string::npos)
          << outcome;
      EXPECT_NE(outcome.find(", ExpChecksum="), std::string::npos) << outcome;
    }
  }
  // The palette test's last record cut short: that test fails naming the damage, the others pass on
  // the records before it; the store and the captures are the owner's alone.
  PatternSandbox cut("videocut");
  agenttest::writeWholeFile(cut.writeDir() / "JX_VIDEO.DAT", store.substr(0, store.size() - 31));
  for (const auto& m : members) {
    const std::string outcome = cut.run(m.test);
    if (m.capture) {
      EXPECT_EQ(outcome, "passed") << m.test;
      continue;
    }
    EXPECT_EQ(outcome.rfind(std::string(m.failure) + "|", 0), 0u) << outcome;
    EXPECT_NE(outcome.find("ExpChecksum=0; JX_VIDEO.DAT is damaged (225 bytes, not whole 32-byte records): its 7 records "
                           "before the damage were read"),
              std::string::npos)
        << outcome;
  }
}

// A cancel while an interactive pattern window waits for its key closes the window at once; the run
// ends as a cancel, and the error log keeps the cancel, not a failure of a mode the operator never judged.
TEST(VideoPatternTests, ACancelInTheInteractiveWindowEndsTheRunAsACancel) {
  PatternSandbox sandbox("videocancel");
  int runs = 0;
  for (const char* test : {"DBLTTest", "DLineTest", "DModeTest"}) {
    SCOPED_TRACE(test);
    const auto shown = [&] {
      std::size_t count = 0;
      for (const platform::ScreenEvent& e : platform::screenEvents(sandbox.writeDir().string()))
        count += e.what.find(" shown 0,0 640x480") != std::string::npos ? 1 : 0;
      return count;
    };
    const std::size_t shownBefore = shown();
    const std::string id = sandbox.start(std::string("<diagRun language=\"en\"><runTest component=\"libdisplaybench.so\" "
                                                     "device=\"Video0\" test=\"") + test +
                                         "\" retries=\"0\" Mode0=\"1\" Mode2=\"1\" Interactive=\"1\"/></diagRun>");
    ASSERT_TRUE(agenttest::eventually([&] {
      if (shown() == shownBefore) return false;
      sandbox.cancel(id);
      return true;
    }));
    EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
    sandbox.result(id);
    ++runs;
    xml::XmlDocument errorLog = sandbox.log("errorlog.xml");
    EXPECT_EQ(errorLog.getValue(std::string("errorLogRecord[@test='") + test +
                                "']/error[@caption='Test cancelled by user']/@count"),
              "1")
        << errorLog.toString();
    EXPECT_TRUE(errorLog.selectElements("errorLogRecord/error[@caption!='Test cancelled by user']").empty())
        << errorLog.toString();
    EXPECT_EQ(errorLog.selectElements("errorLogRecord").size(), static_cast<std::size_t>(runs));
  }
  sandbox.expectNothingLeft();
}

}  // namespace
