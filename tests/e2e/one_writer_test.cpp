// Two jobs that change one device at once, through the agent on the default machine: a disk, a volume
// and one of its member drives, the CMOS RAM and an enclosure's NVRAM. The first job's run holds the
// device from its start; the second one, started while the first holds it, fails "in use" naming the
// holder's process, touches nothing, and the device's bytes end as one run alone leaves them.
//
// The order is made, never waited out: the test holds the machine-state lock, so the first run blocks
// at its first change once it holds the device (seen in the system's lock table), and lets it go once
// the second job has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/process/namedsemaphore.h"
#include "platform/process/named_lock.h"
#include "storage_disks.h"
#include "storage_sandbox.h"
#include "sysman_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

struct Job {
  std::string device;  // empty: the identified device `find` names
  std::string test;
  std::string parameters;
};

struct Case {
  const char* name;
  bool sysman;
  // The device's tests are the factory's: the storage component reads factory mode from the programs'
  // own configuration, so the case runs in an agent directory of its own.
  bool factory;
  // The device by what it is, in the identification's reply (a name for the jobs).
  std::function<std::string(xml::XmlDocument&)> find;
  Job first, second;
  // The machine-state items that hold the device's bytes (the first one the single run writes).
  std::vector<std::string> items;
  // The default machine as the case changes it (none: as it is).
  std::function<void(xml::XmlDocument&)> edit;
};

std::string byName(xml::XmlDocument& reply, const std::string& name) {
  std::vector<xml::XmlElement*> devices = storagedisks::devicesOf(reply, "diagOutput");
  for (xml::XmlElement* device : devices)
    if (device->getAttribute("name") == name) return name;
  return "";
}

std::unique_ptr<JobSandbox> sandboxFor(const Case& c, const std::string& suffix) {
  const std::string name = std::string("onewriter") + c.name + suffix;
  if (c.sysman) return std::make_unique<SysManSandbox>(name);
  auto sandbox = c.factory ? std::make_unique<StorageSandbox>(name, "<factory/>", StorageSandbox::InstallationCopy{})
                           : std::make_unique<StorageSandbox>(name);
  if (c.edit) {
    sandbox->useDefaultMachineEdited(c.edit);
    // The fault tolerance test's prescribed waits.
    sandbox->setEnvironment("OSTRELTIMESCALE", "0.01");
  }
  return sandbox;
}

std::string component(const Case& c) { return c.sysman ? "libboardbench.so" : "libdiskbench.so"; }

std::string device(JobSandbox& sandbox, const Case& c) {
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(240)).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  const std::string found = c.find(reply);
  EXPECT_FALSE(found.empty()) << reply.toString();
  return found;
}

std::string startJob(JobSandbox& sandbox, const Case& c, const std::string& device, const Job& job) {
  return sandbox.start("<diagRun language=\"en\"><runTest component=\"" + component(c) + "\" device=\"" + device +
                       "\" test=\"" + job.test + "\" retries=\"0\" " + job.parameters + "/></diagRun>");
}

xml::XmlElement* testResult(xml::XmlDocument& result) { return result.selectFirst("diagOutput/testResult"); }

// The process holding a device writer lock of the sandbox's write directory (0: none yet).
long writerHolder(JobSandbox& sandbox) {
  const fs::path locks = sandbox.writeDir() / "locks";
  std::string prefix = makeValidObjectName("device writer x");
  prefix.pop_back();
  if (!fs::exists(locks)) return 0;
  for (const auto& entry : fs::directory_iterator(locks)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    if (long pid = platform::namedLockHolder(locks.string(), name)) return pid;
  }
  return 0;
}

const Case cases[] = {
    {"disk", false, false,
     [](xml::XmlDocument& reply) {
       std::vector<xml::XmlElement*> devices = storagedisks::devicesOf(reply, "diagOutput");
       xml::XmlElement* disk = storagedisks::diskAt(devices, "1");
       return disk ? disk->getAttribute("name") : std::string();
     },
     {"", "RandRwrcTest", "StartBlock=\"0\" EndBlock=\"700\" blockCount=\"700\" BlocksPerAccess=\"10\""},
     {"", "SeqRwrcTest", "StartBlock=\"0\" EndBlock=\"700\" blockCount=\"700\" BlocksPerAccess=\"10\""},
     {"storage-5-0-1-0-blocks"},
     nullptr},
    // The controller's first drive written by its drive test, and the fault tolerance test's RAID 1
    // volume on its first two drives (the described RAID 1 volume moved off them). (The volume's own
    // run is not the first: its garbage is drawn from the time of day.)
    {"volume", false, true, [](xml::XmlDocument& reply) { return byName(reply, "LACI0"); },
     {"", "RaidScsiTest", "StartBlock=\"0\" EndBlock=\"700\" blockCount=\"700\" BlocksPerAccess=\"10\""},
     {"", "FaultToleranceTest", "FaultTolerance=\"RAID1\" VolumeSize=\"2\""},
     {"storage-7-0-0-0-blocks", "storage-7-0-1-0-blocks"},
     [](xml::XmlDocument& description) {
       xml::XmlElement* volume = description.selectFirst("storage/controller[@port='7']/laci/volume");
       ASSERT_NE(volume, nullptr);
       volume->setAttribute("members", "1:2 1:3");
     }},
    {"cmos", true, false, [](xml::XmlDocument& reply) { return byName(reply, "CMOS0"); },
     {"", "cmosRandomPatternTest", ""},
     {"", "cmosRandomPatternTest", ""},
     {"cmos"},
     nullptr},
    {"enclosure", false, true, [](xml::XmlDocument& reply) { return byName(reply, "qaciBackPlane0"); },
     {"", "writeNvramResourceTest",
      "numberOfControllers=\"oneController\" chassisSerNumOptions=\"erase\" expectedLength=\"10\""},
     {"", "writeNvramResourceTest",
      "numberOfControllers=\"oneController\" resType=\"ZoningFlag\" expectedValue=\"5\" expectedLength=\"1\""},
     {"ses-6-0010"},
     nullptr},
};

TEST(OneWriter, ASecondJobChangingADeviceTheFirstHoldsFailsInUseAndTheDeviceEndsAsOneRunLeavesIt) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first job alone, in a sandbox of its own: what the device holds after one run.
    std::unique_ptr<JobSandbox> alone = sandboxFor(c, "alone");
    const std::string found = device(*alone, c);
    ASSERT_FALSE(found.empty());
    const std::string firstDevice = c.first.device.empty() ? found : c.first.device;
    const std::string secondDevice = c.second.device.empty() ? found : c.second.device;
    const std::string single = startJob(*alone, c, firstDevice, c.first);
    EXPECT_EQ(alone->waitForEnd(single, std::chrono::seconds(240)).getAttribute("state"), "completed");
    xml::XmlDocument singleResult = alone->result(single);
    ASSERT_NE(testResult(singleResult), nullptr) << singleResult.toString();
    EXPECT_EQ(testResult(singleResult)->getAttribute("currentState"), "passed") << singleResult.toString();

    std::unique_ptr<JobSandbox> both = sandboxFor(c, "both");
    EXPECT_EQ(device(*both, c), found);
    platform::NamedLock state((both->writeDir() / "locks").string(), "machine-state");
    ASSERT_TRUE(state.tryLock());
    const std::string first = startJob(*both, c, firstDevice, c.first);
    long holder = 0;
    // The first run holds the device (or ended without).
    agenttest::eventually([&] { return (holder = writerHolder(*both)) != 0 || isFinal(both->status(first).getAttribute("state")); },
                          std::chrono::seconds(120));
    ASSERT_NE(holder, 0) << both->status(first).toString();
    const std::string second = startJob(*both, c, secondDevice, c.second);
    EXPECT_EQ(both->waitForEnd(second, std::chrono::seconds(120)).getAttribute("state"), "completed");
    xml::XmlDocument refused = both->result(second);
    ASSERT_TRUE(state.unlock());
    ASSERT_NE(testResult(refused), nullptr) << refused.toString();
    EXPECT_EQ(testResult(refused)->getAttribute("currentState"), "failed") << refused.toString();
    EXPECT_NE(testResult(refused)->getValue("error").find("device in use by process " + std::to_string(holder)),
              std::string::npos)
        << refused.toString();
    EXPECT_EQ(both->waitForEnd(first, std::chrono::seconds(240)).getAttribute("state"), "completed");
    xml::XmlDocument ran = both->result(first);
    ASSERT_NE(testResult(ran), nullptr) << ran.toString();
    EXPECT_EQ(testResult(ran)->getAttribute("currentState"), "passed") << ran.toString();

    ASSERT_TRUE(fs::exists(alone->writeDir() / "machine-state" / c.items.front())) << c.items.front();
    for (const std::string& item : c.items) {
      const fs::path one = alone->writeDir() / "machine-state" / item, two = both->writeDir() / "machine-state" / item;
      // An item the single run does not write stays unwritten.
      if (!fs::exists(one)) {
        EXPECT_FALSE(fs::exists(two)) << item;
        continue;
      }
      EXPECT_EQ(std::system(("cmp -s '" + one.string() + "' '" + two.string() + "'").c_str()), 0) << item;
    }
    alone->expectNothingLeft();
    both->expectNothingLeft();
  }
}

}  // namespace
