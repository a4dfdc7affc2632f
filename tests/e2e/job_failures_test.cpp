// Jobs that end badly, seen from the front end: killed from outside, killed on the cancel time-out,
// and the records, files and hosts that such an end must not leave behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "job_harness.h"
#include "platform/process/named_lock.h"

namespace {

using namespace jobtest;

// Long before the 300 s (15 s here) that a host waits for an acknowledgment; sanitized hosts are slow to
// leave.
const std::chrono::milliseconds hostGone = leftoverDeadline / 2;

// A diagnosis that ignores cancel requests and holds its host for the given real milliseconds.
std::string holdingDiagnosis(int milliseconds) {
  return "<diagRunDiagnosis threads=\"0\"><runDiagnosis component=\"libhostfixture.so\" device=\"fixture0\" "
         "caption=\"Hold\" holdMs=\"" +
         std::to_string(milliseconds) + "\"/></diagRunDiagnosis>";
}

class FailingJob : public JobSandbox {
 public:
  explicit FailingJob(const std::string& name) : JobSandbox(name, configWith("")) {}

  std::string hostPath() const { return platform::realPath((agentDir() / "ostreltc").string()); }
  bool hostRuns() {
    platform::reapChildren();
    return !platform::listProcessesByPath(hostPath()).empty();
  }
  bool recordFileOf(const std::string& program) {
    const path records = writeDir() / "processinfo";
    if (!agenttest::fs::exists(records)) return false;
    for (const auto& entry : agenttest::fs::directory_iterator(records))
      if (entry.path().filename().string().rfind(program + ".", 0) == 0) return true;
    return false;
  }
};

TEST(JobFailures, AJobKilledFromOutsideIsCrashedOnceWithItsReasonAndItsHostLeavesAtOnce) {
  FailingJob sandbox("jobkilled");
  // Long enough that a loaded machine's status polls and kill come well within the diagnosis (the job
  // must still run when it is killed); the host's leaving is timed from when it was seen.
  const std::chrono::milliseconds hold(8000);
  const std::string id = sandbox.start(holdingDiagnosis(static_cast<int>(hold.count())));
  sandbox.waitForHost(id);
  const auto hostSeen = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(std::stoi(id), SIGKILL), 0);
  ASSERT_TRUE(agenttest::eventually([&] { return !platform::processExists(std::stoul(id)); }));

  xml::XmlDocument status = sandbox.status(id);
  EXPECT_EQ(status.getAttribute("state"), "crashed") << status.toString();
  EXPECT_EQ(status.getAttribute("processID"), id);
  xml::XmlDocument result = sandbox.result(id);
  xml::XmlElement* error = result.selectFirst("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption"), "Abnormal termination");
  EXPECT_EQ(error->getAttribute("errorCode"), "903001");
  EXPECT_NE(error->getText().find(id), std::string::npos) << error->getText();
  // Told once: then the job is gone like any other.
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");

  // The host finishes its diagnosis and, with nobody left to collect it, leaves without a file copy
  // (it used to wait for an acknowledgment that never came).
  const auto left = hostSeen + hold + hostGone - std::chrono::steady_clock::now();
  EXPECT_TRUE(agenttest::eventually([&] { return !sandbox.hostRuns(); },
                                    std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  EXPECT_FALSE(sandbox.recordFileOf("ostreltc"));
  sandbox.expectNothingLeft();
}

// Stops the job where it holds no lock of its own record, so a front end can still write to it.
bool stopOutsideItsRecord(FailingJob& sandbox, const std::string& id) {
  const std::string locks = (sandbox.writeDir() / "locks").string();
  const std::string suffix = "_" + id + "_semaphore";
  std::string record;
  for (const auto& entry : agenttest::fs::directory_iterator(locks)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_benchagent_") != std::string::npos && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      record = name;
  }
  if (record.empty()) return false;
  const int job = std::stoi(id);
  return agenttest::eventually([&] {
    if (::kill(job, SIGSTOP) != 0) return false;
    // Stopped once its state says so ("T" after the name in parentheses).
    const bool stopped = agenttest::eventually([&] {
      const std::string stat = agenttest::readWholeFile("/proc/" + id + "/stat");
      const auto name = stat.rfind(')');
      return name != std::string::npos && stat.compare(name, 3, ") T") == 0;
    });
    if (stopped && platform::namedLockHolder(locks, record) != job) return true;
    ::kill(job, SIGCONT);
    return false;
  });
}

// A job asked to cancel that dies before it ends was canceled, not crashed: whether it had taken the
// request up (it waits on a host that ignores it) or was stopped before it could look.
TEST(JobFailures, AJobKilledWhileItIsAskedToCancelIsCanceled) {
  struct Case {
    const char* name;
    bool stoppedBeforeTheRequest;
  };
  for (const Case& kind : {Case{"jobkilledcanceling", false}, Case{"jobkilledasked", true}}) {
    SCOPED_TRACE(kind.name);
    FailingJob sandbox(kind.name);
    const std::string id = sandbox.start(holdingDiagnosis(120000));
    sandbox.waitForHost(id);
    const int job = std::stoi(id);
    if (kind.stoppedBeforeTheRequest) {
      ASSERT_TRUE(stopOutsideItsRecord(sandbox, id));
    }
    sandbox.cancel(id);
    if (!kind.stoppedBeforeTheRequest) {
      // The job passed the request on to its host.
      ASSERT_TRUE(agenttest::eventually(
          [&] { return sandbox.status(id).getValue("processStatus/@state") == "canceling"; }));
    }
    ASSERT_EQ(::kill(-job, SIGKILL), 0);
    ASSERT_TRUE(agenttest::eventually([&] { return !sandbox.hostRuns() && !platform::processExists(std::stoul(id)); }));

    xml::XmlDocument status = sandbox.status(id);
    EXPECT_EQ(status.getAttribute("state"), "canceled") << status.toString();
    EXPECT_EQ(sandbox.result(id).getValue("error/@caption"), "Abnormal termination");
    EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");
    // The host went with its job: its record is the clean-up's to sweep.
    EXPECT_EQ(sandbox.command("<cleanUpProcess/>").getAttribute("cleanup"), "passed");
    sandbox.expectNothingLeft();
  }
}

// Starts a diagnosis that hangs in its host until it is canceled, and once the host is inside it (it has
// its record open by then) moves the installation aside and puts a copy in its place, as an update does
// under a running job; the job's id, empty when the host never got there.
std::string startJobAndMoveItsInstallation(FailingJob& sandbox) {
  const std::string hanging = (sandbox.root() / "diagnosis.hanging").string();
  sandbox.setEnvironment("HOSTFIXTURE_HANG_ON", "runDiagnosis");
  sandbox.setEnvironment("HOSTFIXTURE_HANG_MARKER", hanging);
  const std::string id = sandbox.start(holdingDiagnosis(0));
  if (!agenttest::eventually([&] { return platform::fileExists(hanging); })) return {};
  const path moved = sandbox.agentDir().string() + ".moved";
  agenttest::fs::rename(sandbox.agentDir(), moved);
  agenttest::fs::copy(moved, sandbox.agentDir(),
                      agenttest::fs::copy_options::recursive | agenttest::fs::copy_options::create_hard_links);
  return id;
}

// A job whose installation is moved aside and put back while it runs (an update under a running job)
// runs its program from another path: while it holds its record it is still the job, neither read as
// crashed while it runs nor as canceled while it cancels, so its result is not taken before it is there.
TEST(JobFailures, AJobWhoseInstallationWasMovedUnderItIsStillTheJob) {
  FailingJob sandbox("jobmoved");
  const std::string id = startJobAndMoveItsInstallation(sandbox);
  ASSERT_FALSE(id.empty()) << "the host never reached its diagnosis";

  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "running");
  EXPECT_EQ(sandbox.command("<startProcess blockIfBusy=\"1\"><diagCatalog/></startProcess>").getAttribute("state"),
            "busy");
  xml::XmlDocument canceling = sandbox.cancel(id);
  EXPECT_EQ(canceling.getAttribute("state"), "canceling") << canceling.toString();
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_NE(result.selectFirst("diagOutput"), nullptr) << result.toString();
  ASSERT_TRUE(agenttest::eventually([&] { return !platform::processExists(std::stoul(id)); }));
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");
  sandbox.expectNothingLeft();
}

// A survey capture of the replaced installation, beside a job of the moved one that is in its own save:
// the job's claim on its dated name, and its save's temporary, are those of a capture that still runs
// (it holds its record), not of one that was killed. Before, the capture removed both under the save.
TEST(JobFailures, ACaptureLeavesTheClaimOfAJobWhoseInstallationWasMovedUnderIt) {
  FailingJob sandbox("claimmoved");
  const std::string id = startJobAndMoveItsInstallation(sandbox);
  ASSERT_FALSE(id.empty()) << "the host never reached its diagnosis";
  // What the job's capture leaves while it saves: the claim on the dated name, and the save's temporary.
  const path claim = sandbox.writeDir() / "survey2020-09-13-12-26-40.xml";
  const path temporary = claim.string() + ".tmp." + id + ".5eed";
  agenttest::writeWholeFile(claim, "<!--claimed by process " + id + "-->");
  agenttest::writeWholeFile(temporary, "<diagOutput type=\"idResult\"");

  const std::string capture = sandbox.start("<diagID surveyCapture=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(capture).getAttribute("state"), "completed");
  sandbox.result(capture);
  EXPECT_TRUE(agenttest::fs::exists(claim));
  EXPECT_TRUE(agenttest::fs::exists(temporary));

  EXPECT_EQ(sandbox.cancel(id).getAttribute("state"), "canceling");
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
  sandbox.result(id);
  agenttest::fs::remove(claim);
  agenttest::fs::remove(temporary);
  sandbox.expectNothingLeft();
}

// A job killed while its host asks the operator leaves no question open in its status: nobody is left
// to take the answer.
TEST(JobFailures, AJobKilledAtAPromptLeavesNoPromptOpen) {
  JobSandbox sandbox("jobkilledprompt", askingConfig());
  const std::string id = sandbox.start(askingRun(1));
  ASSERT_TRUE(agenttest::eventually(
      [&] { return !sandbox.status(id).getValue("processStatus/diagPrompt/@promptID").empty(); }));
  ASSERT_EQ(::kill(-std::stoi(id), SIGKILL), 0);
  ASSERT_TRUE(agenttest::eventually([&] { return !platform::processExists(std::stoul(id)); }));

  xml::XmlDocument status = sandbox.status(id);
  EXPECT_EQ(status.getAttribute("state"), "crashed") << status.toString();
  EXPECT_TRUE(status.getValue("processStatus/diagPrompt/@promptID").empty()) << status.toString();
  sandbox.result(id);
  EXPECT_EQ(sandbox.command("<cleanUpProcess/>").getAttribute("cleanup"), "passed");
  sandbox.expectNothingLeft();
}

// A job that finished and is killed while it waits for its result to be taken (its 300 s, here on the
// real clock, so the kill comes within them) still answers "completed" with its whole result, once; it
// used to answer "idle" with an empty result, its result lost.
TEST(JobFailures, AJobKilledAfterItFinishedStillGivesItsResult) {
  FailingJob sandbox("jobkilledfinished");
  agenttest::RunResult started = sandbox.run(
      "<startProcess>" + sandbox.withConfigFile(holdingDiagnosis(0)) + "</startProcess>", {}, {{"OSTRELTIMESCALE", "1"}});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  const std::string id = parseReply(started.out).getAttribute("processID");
  ASSERT_FALSE(id.empty()) << started.out;
  ASSERT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "completed");
  ASSERT_EQ(::kill(std::stoi(id), SIGKILL), 0);
  ASSERT_TRUE(agenttest::eventually([&] { return !platform::processExists(std::stoul(id)); }));

  for (int query = 0; query < 2; ++query) {
    xml::XmlDocument status = sandbox.status(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    EXPECT_EQ(status.getAttribute("processID"), id);
  }
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_EQ(result.getAttribute("processID"), id) << result.toString();
  EXPECT_EQ(result.getValue("diagOutput/diagnosisResult/@currentState"), "passed") << result.toString();
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");
  EXPECT_TRUE(sandbox.result(id).childElements().empty());
  sandbox.expectNothingLeft();
}

// A host that dies at its question while another test runs on: the job's status shows it crashed with
// its question closed at once, not open (and the host running) until the run ends.
TEST(JobFailures, AHostThatDiesAtItsPromptClosesItInTheJobsStatus) {
  JobSandbox sandbox("hostdiesatprompt", askingConfig());
  const std::string id = sandbox.start(
      "<diagRun language=\"en\"><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"askTest\" "
      "questions=\"2\"/>" + runTest("device=\"exdisk0\" test=\"longTest\" steps=\"100000\" stepMs=\"100\"") +
      "</diagRun>");
  // The host that asks, and its status in the job's, by its process id.
  std::string host;
  ASSERT_TRUE(agenttest::eventually([&] {
    xml::XmlDocument status = sandbox.status(id);
    for (xml::XmlElement* test : hostStatuses(status))
      if (test->selectFirst("diagPrompt")) host = test->getAttribute("processID");
    return !host.empty();
  }));
  ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);

  const std::string asked = "processStatus[@processID=" + xml::quotePathValue(host) + "]";
  xml::XmlDocument status;
  EXPECT_TRUE(agenttest::eventually([&] {
    status = sandbox.status(id);
    return status.getValue(asked + "/@state") == "crashed";
  })) << status.toString();
  EXPECT_EQ(status.getAttribute("state"), "running") << "the long test runs on";
  EXPECT_EQ(status.selectFirst("processStatus/diagPrompt"), nullptr) << status.toString();
  EXPECT_EQ(status.getValue(asked + "/@test"), "askTest");

  sandbox.cancel(id);
  EXPECT_EQ(sandbox.waitForEnd(id).getAttribute("state"), "canceled");
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_EQ(result.getValue("diagOutput/testResult[@test='askTest']/error/@caption"), "Abnormal termination")
      << result.toString();
  sandbox.expectNothingLeft();
}

TEST(JobFailures, TheCancelTimeOutEndsTheJobWithItsHosts) {
  FailingJob sandbox("jobcanceltimeout");
  const std::string id = sandbox.start(holdingDiagnosis(120000));
  sandbox.waitForHost(id);
  sandbox.command("<cancelProcess processID=\"" + id + "\" timeout=\"1\"/>");
  xml::XmlDocument last = sandbox.waitForEnd(id, std::chrono::seconds(30));
  EXPECT_EQ(last.getAttribute("state"), "canceled") << last.toString();
  EXPECT_TRUE(agenttest::eventually([&] { return !sandbox.hostRuns(); }, hostGone))
      << "the host ran on after its job was killed";
  // Killed before it finished, as a job killed from outside: canceled once more with its reason, then gone.
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "canceled");
  xml::XmlDocument result = sandbox.result(id);
  EXPECT_EQ(result.getValue("error/@caption"), "Abnormal termination") << result.toString();
  EXPECT_EQ(sandbox.status(id).getAttribute("state"), "idle");
  EXPECT_EQ(sandbox.command("<cleanUpProcess/>").getAttribute("cleanup"), "passed");
  EXPECT_FALSE(sandbox.recordFileOf("ostreltc"));
  sandbox.expectNothingLeft();
}

// Records whose holders were all killed: the next job start and the clean-up sweep them, and the
// clean-up removes record files of processes that are gone.
TEST(JobFailures, StartAndCleanUpSweepRecordsThatNobodyHolds) {
  FailingJob sandbox("jobsweep");
  const std::string prefix = makeValidObjectName(platform::realPath(sandbox.agentDir().string()));
  // The records of the job and of its host, whichever write directory's key they carry.
  auto left = [&](const std::string& job, const std::string& host) {
    std::size_t count = 0;
    for (const auto& entry : agenttest::fs::directory_iterator("/dev/shm")) {
      const std::string name = entry.path().filename().string();
      for (const auto& [program, id] : {std::pair(prefix + "_benchagent_", job), std::pair(prefix + "_ostreltc_", host)})
        if (name.rfind(program, 0) == 0 && name.size() > program.size() + id.size() &&
            name.compare(name.size() - id.size() - 1, std::string::npos, "_" + id) == 0)
          ++count;
    }
    return count;
  };
  // A job and its host killed together: nobody is left to remove either record.
  auto startAndKill = [&](std::string& job, std::string& host) {
    job = sandbox.start(holdingDiagnosis(120000));
    host = sandbox.waitForHost(job);
    ASSERT_EQ(::kill(-std::stoi(job), SIGKILL), 0);
    ASSERT_TRUE(agenttest::eventually([&] { return !sandbox.hostRuns() && !platform::processExists(std::stoul(job)); }));
    EXPECT_EQ(left(job, host), 2u);
  };

  std::string job, host;
  startAndKill(job, host);
  // A record file of a process long gone, as a killed writer leaves it.
  agenttest::writeWholeFile(sandbox.writeDir() / "processinfo" / "ostreltc.999999999.xml",
                            "<processInfo processID=\"999999999\"/>\n");
  const std::string next = sandbox.start("<diagCatalog/>");
  EXPECT_EQ(left(job, host), 0u) << "the start swept nothing";
  sandbox.waitForEnd(next);
  sandbox.result(next);
  // The killed job was under way: it still answers "crashed".
  EXPECT_EQ(sandbox.status(job).getAttribute("state"), "crashed");

  std::string secondJob, secondHost;
  startAndKill(secondJob, secondHost);
  EXPECT_EQ(sandbox.command("<cleanUpProcess/>").getAttribute("cleanup"), "passed");
  EXPECT_EQ(left(secondJob, secondHost), 0u) << "the clean-up swept nothing";
  EXPECT_FALSE(sandbox.recordFileOf("ostreltc"));
  // The first job's answer went with the clean-up; the second's is told once more, then goes.
  EXPECT_EQ(sandbox.status(job).getAttribute("state"), "idle");
  EXPECT_EQ(sandbox.status(secondJob).getAttribute("state"), "crashed");
  EXPECT_EQ(sandbox.result(secondJob).getValue("error/@caption"), "Abnormal termination");
  EXPECT_EQ(sandbox.status(secondJob).getAttribute("state"), "idle");
  sandbox.expectNothingLeft();
}

}  // namespace
