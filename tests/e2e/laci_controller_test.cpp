// The LACI array controller of the default machine through the agent, the test-component host and the
// storage component: its identification, its volumes, arrays and drives, and the volumes' blocks as
// the members' media hold them; in the factory its fault tolerance test on the three unassigned drives,
// and the volume of a run whose host was killed taken back by the next identification.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Gives "(none)" for a null device as well as for a property that isn't there, so a comparison
// fails with readable text instead of a crash. The name goes between single quotes in the
// selection expression and so must not contain one.
std::string propertyOf(xml::XmlElement* device, const std::string& name) {
  xml::XmlElement* property = device ? device->selectFirst("property[@name='" + name + "']") : nullptr;
  return property ? property->getAttribute("value") : std::string("(none)");
}

TEST(LaciController, TheIdentificationShowsTheControllerItsVolumesArraysAndDrives) {
  StorageSandbox sandbox("laciid");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  // The reply is written out as text and parsed again by an external program, so its serialized
  // form is checked too. A missing xmllint also gives a nonzero status and fails here.
  const fs::path resultFile = sandbox.root() / "scratch" / "laci-id-result.xml";
  agenttest::writeWholeFile(resultFile, reply.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  xml::XmlElement* controller = reply.selectFirst("diagOutput/category/device[@class='LaciDevice']");
  ASSERT_NE(controller, nullptr) << reply.toString();
  EXPECT_EQ(controller->getAttribute("class"), "LaciDevice");
  EXPECT_EQ(controller->getAttribute("caption"), "Array Controller, Slot 5");
  EXPECT_EQ(propertyOf(controller, "Firmware"), "2.84");
  EXPECT_EQ(propertyOf(controller, "NumLogicalDrives"), "3");
  EXPECT_EQ(propertyOf(controller, "UsableCacheRam"), "48 Mbytes");
  EXPECT_EQ(propertyOf(controller, "batteryStatus1"), "OK");
  EXPECT_EQ(propertyOf(controller, "BackplaneModel"), "KORBP8 8-BAY SAS CAGE");
  EXPECT_EQ(propertyOf(controller, "bus"), "10");
  // Maps each volume's name to "caption | description". Volumes of other controllers share the
  // class logicalVolume, so only names that start with LACI0v are kept.
  std::map<std::string, std::string> volumes;
  for (xml::XmlElement* volume : reply.selectElements("diagOutput/category/device[@class='logicalVolume']"))
    if (volume->getAttribute("name").rfind("LACI0v", 0) == 0)
      volumes[volume->getAttribute("name")] = volume->getAttribute("caption") + " | " + volume->getAttribute("description");
  EXPECT_EQ(volumes, (std::map<std::string, std::string>{
                         {"LACI0v0", "Logical Volume 0, Controller Slot 5 Bus 0 | 146.8 Gbytes RAID 1"},
                         {"LACI0v1", "Logical Volume 1, Controller Slot 5 Bus 0 | 8 Mbytes RAID 5"},
                         {"LACI0v2", "Logical Volume 2, Controller Slot 5 Bus 0 | 293.6 Gbytes RAID 5"}}))
      << reply.toString();
  // The drives: members of the two arrays and three unassigned, each captioned by the controller's slot.
  std::map<std::string, std::string> arrays;
  // A set folds equal names together: one element at the end means that every drive kept by the
  // loop names the same controller. A drive without the property would add "(none)" and fail the
  // comparison.
  std::set<std::string> controllerNames;
  for (xml::XmlElement* drive : reply.selectElements("diagOutput/category/device[@class='scsiDisk']")) {
    // Skips disks whose caption doesn't begin with the text; find gives 0 only for a match at the
    // start.
    if (drive->getAttribute("caption").find("Physical Hard Drive") != 0) continue;
    // A member drive has a child link to its array. A drive without one is recorded with an empty
    // array name, which is how the three unassigned drives appear in the expected map.
    xml::XmlElement* link = drive->selectFirst("interface[@role='child']");
    arrays[drive->getAttribute("name")] = link ? link->getAttribute("name") : "";
    controllerNames.insert(propertyOf(drive, "ScsiController"));
  }
  // Each names its controller as the controller names itself.
  EXPECT_EQ(controllerNames, (std::set<std::string>{"Array Controller, Slot 5"}));
  // Numbered after the QACI controller's six drives.
  EXPECT_EQ(arrays, (std::map<std::string, std::string>{{"scsiDisk7", "LACI0-ARRAY0"},
                                                        {"scsiDisk8", "LACI0-ARRAY0"},
                                                        {"scsiDisk9", "LACI0-ARRAY1"},
                                                        {"scsiDisk10", "LACI0-ARRAY1"},
                                                        {"scsiDisk11", "LACI0-ARRAY1"},
                                                        {"scsiDisk12", ""},
                                                        {"scsiDisk13", ""},
                                                        {"scsiDisk14", ""}}));
  // The information pages: the controller's two, a volume's parameters, a member's status.
  EXPECT_NE(controller->selectFirst("structure[@name='ControllerInformation']"), nullptr);
  EXPECT_NE(controller->selectFirst("structure[@name='SubSystemInformation']"), nullptr);
  xml::XmlElement* raid5 = reply.selectFirst("diagOutput/category/device[@name='LACI0v1']");
  ASSERT_NE(raid5, nullptr);
  EXPECT_NE(raid5->selectFirst("structure[@name='LogDevParms']"), nullptr);
  EXPECT_EQ(propertyOf(reply.selectFirst("diagOutput/category/device[@name='scsiDisk7']"), "PresAndOper"), "Yes");
  // A vector, unlike the maps above, also fixes the order of the links and would show a duplicate.
  std::vector<std::string> controllerLinks;
  for (xml::XmlElement* link : controller->selectElements("interface[@role='parent']"))
    controllerLinks.push_back(link->getAttribute("name") + " " + link->getAttribute("caption"));
  EXPECT_EQ(controllerLinks, (std::vector<std::string>{"LACI0-ARRAY0 RAID Array", "LACI0-ARRAY1 RAID Array"}));
  sandbox.expectNothingLeft();
}

// The three unassigned drives' blocks as their machine state keeps them (nothing written: empty).
std::map<std::string, std::string> unassignedDriveStates(StorageSandbox& sandbox) {
  // Two items for each of three drives, six entries in all, keyed by item name so that two
  // snapshots can be compared as a whole.
  std::map<std::string, std::string> states;
  for (const char* key : {"7-1-1-0", "7-1-2-0", "7-1-3-0"})
    for (const std::string& item : {std::string("storage-") + key, std::string("storage-") + key + "-blocks"}) {
      // Declared inside the loop so that an item with nothing stored stays empty rather than
      // showing the previous item's content.
      std::string content;
      platform::readMachineState(sandbox.writeDir().string(), item, content);
      states[item] = content;
    }
  return states;
}

// The SAS controller's port, searched before the LACI controller's, answers its configuration but
// fails its status request: the LACI controller and its volumes are still found.
TEST(LaciController, AnEarlierPortWhoseCsmiStatusFailsDoesNotHideTheController) {
  StorageSandbox sandbox("lacistatus");
  // The edit has to be in place before the identification below starts. An ASSERT inside the
  // callback leaves only the callback: the test is marked failed, but its body goes on.
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    xml::XmlElement* csmi = description.selectFirst("storage/controller[@port='5']/csmi");
    ASSERT_NE(csmi, nullptr);
    xml::XmlDocument fault;
    fault.parseString("<fault function=\"3\" returnCode=\"5\"/>");
    csmi->appendElement(fault);
  });
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  EXPECT_EQ(reply.selectElements("diagOutput/category/device[@class='LaciDevice']").size(), 1u) << reply.toString();
  // Only presence matters here, so the names go into a set, which ignores their order.
  std::set<std::string> volumes;
  for (xml::XmlElement* volume : reply.selectElements("diagOutput/category/device[@class='logicalVolume']"))
    if (volume->getAttribute("name").rfind("LACI0v", 0) == 0) volumes.insert(volume->getAttribute("name"));
  EXPECT_EQ(volumes, (std::set<std::string>{"LACI0v0", "LACI0v1", "LACI0v2"}));
  // The SAS controller itself is still shown by the port walk.
  EXPECT_NE(reply.selectFirst("diagOutput/category/device[@class='sasController']"), nullptr);
}

// One sandbox serves all the phases in turn: two passing runs, a killed host, two firmware faults
// and two refusals. The earlier phases check that the volumes are back as they were, because the
// later ones need the same three drives unassigned.
TEST(LaciController, InTheFactoryTheFaultToleranceTestKeepsAVolumesDataAndFailsOnTheFirmwaresFaults) {
  StorageSandbox sandbox("lacifault", "<factory/>", StorageSandbox::InstallationCopy{});
  // Compresses the clock for the jobs. Real work isn't shortened by it, so each run may still take
  // up to 240 seconds.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  xml::XmlElement* controller = devices.selectFirst("diagOutput/category/device[@class='LaciDevice']");
  ASSERT_NE(controller, nullptr) << devices.toString();
  xml::XmlElement* entry = controller->selectFirst("test[@name='FaultToleranceTest']");
  ASSERT_NE(entry, nullptr) << controller->toString();
  EXPECT_EQ(entry->getAttribute("destructive"), "1");
  EXPECT_EQ(entry->getValue("parameter[@name='FaultTolerance']/@defaultValue"), "RAID5");
  const std::string device = controller->getAttribute("name");
  // Runs one fault tolerance test to its end and returns its result; the parameters are put in as
  // further attributes of runTest. The job's state is "completed" for a failed test too, since the
  // verdict stands in testResult's currentState, so passing and failing cases can both use this.
  auto run = [&](const std::string& parameters) {
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + device +
                                         "\" test=\"FaultToleranceTest\" retries=\"0\" VolumeSize=\"2\" " + parameters +
                                         "/></diagRun>");
    EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(240)).getAttribute("state"), "completed");
    return sandbox.result(id);
  };
  // True while the machine's state records background activity as paused. If the item holds
  // nothing, the content stays empty and this gives false.
  auto paused = [&] {
    std::string content;
    platform::readMachineState(sandbox.writeDir().string(), "laci-recovery", content);
    return content.find("paused-7 1") != std::string::npos;
  };
  // Runs a whole new identification at each call, so the names are what the controller reports at
  // that moment. They are kept in reply order, and an extra, lost or repeated volume makes the
  // comparison with the earlier list fail.
  auto volumes = [&] {
    auto [status, again] = sandbox.runJob("<diagID language=\"en\"/>");
    std::vector<std::string> names;
    for (xml::XmlElement* volume : again.selectElements("diagOutput/category/device[@class='logicalVolume']"))
      if (volume->getAttribute("name").rfind("LACI0v", 0) == 0) names.push_back(volume->getAttribute("name"));
    return names;
  };
  const std::vector<std::string> before = volumes();
  EXPECT_EQ(before, (std::vector<std::string>{"LACI0v0", "LACI0v1", "LACI0v2"}));
  for (const char* level : {"RAID1", "RAID5"}) {
    SCOPED_TRACE(level);
    xml::XmlDocument result = run(std::string("FaultTolerance=\"") + level + "\"");
    EXPECT_NE(result.selectFirst("diagOutput/testResult[@currentState='passed']"), nullptr) << result.toString();
    // The temporary volume is gone, background activity runs again.
    EXPECT_FALSE(paused());
    EXPECT_EQ(volumes(), before);
  }

  // A host killed while its temporary volume stands: the next identification takes the volume back, so
  // its drives are unassigned again and the test is offered.
  {
    // Started directly, because run would wait for the end and the host has to be caught midway.
    // No FaultTolerance is given, so the default checked above, RAID5, applies.
    const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + device +
                                         "\" test=\"FaultToleranceTest\" retries=\"0\" VolumeSize=\"2\"/></diagRun>");
    std::string host;
    // Waits for both the process ID, which std::stoi needs to be non-empty, and the file the test
    // keeps in the write directory while its volume needs taking back. Killing the host before
    // that file exists would leave the next identification nothing to act on.
    ASSERT_TRUE(agenttest::eventually([&] {
      host = sandbox.status(id).getValue("processStatus/@processID");
      return !host.empty() && fs::exists(sandbox.writeDir() / ("diskbench.faulttolerance." + device));
    }));
    // SIGKILL can't be caught, so the host gets no chance to delete its volume or resume
    // background activity itself. The end state isn't compared afterwards, but the result is still
    // taken.
    ASSERT_EQ(::kill(std::stoi(host), SIGKILL), 0);
    sandbox.waitForEnd(id);
    sandbox.result(id);
    auto [status, again] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    xml::XmlElement* found = again.selectFirst("diagOutput/category/device[@class='LaciDevice']");
    ASSERT_NE(found, nullptr) << again.toString();
    EXPECT_NE(found->selectFirst("test[@name='FaultToleranceTest']"), nullptr) << found->toString();
    // The file must go together with the volume, or a later identification would find a record of
    // a volume that no longer exists.
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / ("diskbench.faulttolerance." + device)));
    EXPECT_FALSE(paused());
    EXPECT_EQ(volumes(), before);
  }

  // The firmware's faults: members written behind its back go unnoticed, or their rebuild fails.
  const struct {
    // The attribute to set on the controller's laci element, the level to run at, and the caption
    // and part of the text expected in the error.
    const char* attribute;
    const char* level;
    const char* caption;
    const char* text;
  } faults[] = {{"directWrites", "RAID1", "RAID Data Corrupted", "Mismatched Bytes:"},
                {"rebuild", "RAID5", "RAID Recovery Failure", "Volume Status: Failed"}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.attribute);
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
      xml::XmlElement* laci = description.selectFirst("storage/controller[@port='7']/laci");
      ASSERT_NE(laci, nullptr);
      // For "rebuild" the value is "fails", for "directWrites" it is "unnoticed". The std::string
      // makes this compare the characters rather than two pointers.
      laci->setAttribute(f.attribute, std::string(f.attribute) == "rebuild" ? "fails" : "unnoticed");
    });
    xml::XmlDocument result = run(std::string("FaultTolerance=\"") + f.level + "\"");
    xml::XmlElement* failed = result.selectFirst("diagOutput/testResult[@currentState='failed']");
    ASSERT_NE(failed, nullptr) << result.toString();
    EXPECT_EQ(failed->getValue("error/@caption"), f.caption) << result.toString();
    // The error element's own text, which holds the details; the caption is an attribute of it.
    const std::string text = failed->getValue("error");
    EXPECT_NE(text.find(f.text), std::string::npos) << text;
    // 3072 x 512 = 1572864, three quarters of the 2097152 bytes in 2 MB, so the total counts the
    // bytes compared and not the volume's size. The words around the number in the search make it
    // match whole.
    if (std::string(f.caption) == "RAID Data Corrupted") {
      // 2 MB: 3072 blocks of 512 bytes compared, most of them the garbage's.
      EXPECT_NE(text.find(" Total Bytes:1572864 Error Rate:"), std::string::npos) << text;
    }
    // A failed test must resume background activity just as a passed one does.
    EXPECT_FALSE(paused());
  }

  // Drives that changed since the identification: refused, their blocks as they were.
  const struct {
    const char* what;
    const char* caption;
  } changes[] = {{"in use", "Device in use"}, {"in a volume", "Drive in use"}};
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    sandbox.useDefaultMachineEdited([&](xml::XmlDocument& description) {
      xml::XmlElement* laci = description.selectFirst("storage/controller[@port='7']/laci");
      ASSERT_NE(laci, nullptr);
      if (std::string(c.what) == "in use") {
        // Without this flag a description lacking the drive at bus 1, target 2 would go unedited,
        // and the run would fail later for a less obvious reason.
        bool found = false;
        for (xml::XmlElement* drive : description.selectElements("storage/controller[@port='7']/target"))
          if (drive->getAttribute("bus") == "1" && drive->getAttribute("target") == "2") {
            drive->setAttribute("inUse", "1");
            found = true;
          }
        ASSERT_TRUE(found);
      } else {
        // The RAID 1 volume now lies on two of them.
        xml::XmlElement* volume = laci->selectFirst("volume");
        ASSERT_NE(volume, nullptr);
        volume->setAttribute("members", "1:1 1:2");
      }
    });
    // Taken after the edit and just before the run, with no identification in between, so the run
    // still relies on the older one. Earlier runs may have written to these drives, so the
    // comparison is with this snapshot and not with empty content.
    const auto states = unassignedDriveStates(sandbox);
    xml::XmlDocument result = run("FaultTolerance=\"RAID5\"");
    xml::XmlElement* failed = result.selectFirst("diagOutput/testResult[@currentState='failed']");
    ASSERT_NE(failed, nullptr) << result.toString();
    EXPECT_EQ(failed->getValue("error/@caption"), c.caption) << result.toString();
    EXPECT_EQ(unassignedDriveStates(sandbox), states);
  }
  sandbox.expectNothingLeft();
}

}  // namespace
