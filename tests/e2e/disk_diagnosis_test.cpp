// The disk diagnosis of the default machine's LACI volume through the agent's diagnosis job: one result
// per member drive with its verdict, pages and LED actions, the files it leaves, the ring it keeps on
// the drives, the LED actions sent back, and a failed member.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const char* const diagnoseUnit1 =
    "<diagRunDiagnosis language=\"en\"><runDiagnosis component=\"libdiskbench.so\" device=\"LACI0v1\" "
    "Diagnosis=\"DiskDiagnosis\"/></diagRunDiagnosis>";

std::vector<xml::XmlElement*> drivesOf(xml::XmlDocument& result) {
  return result.selectElements("diagOutput/diagnosisResult/diagnosisResult");
}

std::vector<std::string> namesOf(xml::XmlElement* drive, const std::string& kind, const std::string& attribute) {
  std::vector<std::string> list;
  for (xml::XmlElement* child : drive->selectElements(kind)) list.push_back(child->getAttribute(attribute));
  return list;
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The blink page the controller on port 7 keeps: the byte of drive position n.
int blinkByte(const fs::path& writeDir, unsigned position) {
  const std::string state = readWhole(writeDir / "machine-state" / "laci-blink");
  const std::size_t at = state.find("blink-7");
  if (at == std::string::npos) return -1;
  std::istringstream in(state.substr(at));
  std::string key, hex;
  in >> key >> hex;
  const std::size_t digit = 2 * (8 + position);
  return digit + 2 <= hex.size() ? std::stoi(hex.substr(digit, 2), nullptr, 16) : -1;
}

// How many drives of the controller on port 7 blink; -1 before its first blink request.
int blinkingDrives(const fs::path& writeDir) {
  int count = 0;
  for (unsigned position = 0; blinkByte(writeDir, position) >= 0; ++position) count += blinkByte(writeDir, position) != 0;
  return blinkByte(writeDir, 0) < 0 ? -1 : count;
}

TEST(DiskDiagnosis, TheLaciVolumesMembersJudgedThroughTheDiagnosisJob) {
  StorageSandbox sandbox("diskdiag");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto [status, result] = sandbox.runJob(diagnoseUnit1);
  const fs::path resultFile = sandbox.root() / "scratch" / "disk-diagnosis.xml";
  agenttest::writeWholeFile(resultFile, result.toString());
  EXPECT_EQ(std::system(("xmllint --noout " + resultFile.string()).c_str()), 0);
  std::vector<xml::XmlElement*> drives = drivesOf(result);
  ASSERT_EQ(drives.size(), 3u) << result.toString();
  std::vector<std::string> serials;
  for (xml::XmlElement* drive : drives) {
    serials.push_back(drive->getAttribute("SerialNumber"));
    EXPECT_NE(drive->getAttribute("caption").find(", Serial Number: " + drive->getAttribute("SerialNumber") +
                                                  ", Controller Serial Number: PCQT0A1B2C3D"),
              std::string::npos)
        << drive->getAttribute("caption");
    EXPECT_EQ(drive->getAttribute("DiskDiagnosisFlags").rfind("diagnosisComplete: 1,", 0), 0u);
    EXPECT_EQ(namesOf(drive, "deviceAction", "caption"),
              (std::vector<std::string>{"Start Drive Identity LED", "Stop Drive Identity LED"}));
    const std::vector<std::string> pages = namesOf(drive, "formattedTextFile", "filename");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages.back(), "diskbench.hddidentifydrive.htm");
    EXPECT_EQ(drive->selectElements("*").back()->getName(), "formattedTextFile");
  }
  // In the array's order: the two SAS drives of bus 0, then the SATA drive of bus 1.
  EXPECT_EQ(std::vector<std::string>(serials.begin(), serials.begin() + 2),
            (std::vector<std::string>{"L0K0A0000002", "L0K0A0000003"}));
  xml::XmlElement* clean = drives[0];
  EXPECT_EQ(clean->getAttribute("currentState"), "passed");
  EXPECT_EQ(namesOf(clean, "formattedTextFile", "filename").front(), "diskbench.hddpass.htm");
  EXPECT_TRUE(clean->selectElements("error").empty()) << clean->toString();
  // The member past its warranty, with aborted commands and a parity entry.
  xml::XmlElement* worn = drives[1];
  EXPECT_EQ(worn->getAttribute("currentState"), "passed");
  EXPECT_EQ(namesOf(worn, "error", "caption"), (std::vector<std::string>{"Aborted Command Failure Count: 3"}));
  const std::vector<std::string> warnings = namesOf(worn, "warning", "caption");
  ASSERT_EQ(warnings.size(), 2u) << worn->toString();
  EXPECT_EQ(warnings[0], "SCSI Error Logs: Parity Error. Error Time: 1651200");
  EXPECT_EQ(warnings[1].rfind("The warranty period for this hard drive may have expired", 0), 0u);
  EXPECT_NE(namesOf(worn, "info", "caption")[0].find("40.0 months"), std::string::npos);
  EXPECT_EQ(worn->selectFirst("deviceAction")->getAttribute("device"), "LACI0v1");
  const std::string wornDrive = worn->getAttribute("device");
  EXPECT_EQ(worn->selectFirst("deviceAction")->getAttribute("subDevice"), wornDrive);

  // The files in the write directory.
  const fs::path write = sandbox.writeDir();
  EXPECT_TRUE(fs::exists(write / "ddlast.xml"));
  const std::string errors = readWhole(write / "scsierrorlast.L0K0A0000003.xml");
  EXPECT_NE(errors.find("SenseKey=\"0b\" SenseCode=\"47\""), std::string::npos) << errors;
  const std::string ring = readWhole(write / "ddacllog.L0K0A0000003.bin");
  ASSERT_EQ(ring.size(), 256u);
  EXPECT_EQ(ring.substr(0, 4), std::string("\x0C\x14\x01\x01", 4));
  EXPECT_EQ(ring.substr(252), std::string(4, '\0'));
  // Owner-only, as every file the system writes.
  EXPECT_EQ(static_cast<unsigned>(fs::status(write / "ddacllog.L0K0A0000003.bin").permissions()) & 0777u, 0600u);

  // A second run lists each drive once and adds a record to each ring.
  auto [again, second] = sandbox.runJob(diagnoseUnit1);
  EXPECT_EQ(drivesOf(second).size(), 3u) << second.toString();
  EXPECT_EQ(readWhole(write / "ddacllog.L0K0A0000003.bin").substr(0, 4), std::string("\x0C\x14\x02\x02", 4));

  // The LED actions, sent back: that drive's blink byte (bay 0:3, position 3) is set, then cleared;
  // a drive the volume does not have changes nothing. The front end names the state the component loads.
  auto act = [&](const std::string& key, const std::string& drive) {
    return sandbox.command("<deviceAction component=\"libdiskbench.so\" tcLoadFilename=\"libdiskbench.so.dat\" "
                           "device=\"LACI0v1\" subDevice=\"" + drive + "\"><" + key + "/></deviceAction>");
  };
  xml::XmlDocument started = act("LED_Start", wornDrive);
  EXPECT_EQ(blinkByte(write, 3), 1) << started.toString();
  act("LED_Start", "scsiDisk99");
  EXPECT_EQ(blinkByte(write, 3), 1);
  EXPECT_EQ(blinkByte(write, 2), 0);
  act("LED_Stop", wornDrive);
  EXPECT_EQ(blinkByte(write, 3), 0);
  sandbox.expectNothingLeft();
}

TEST(DiskDiagnosis, AFailedMemberIsDiagnosedOfflineAndAFailingDriveNotedInTheLog) {
  StorageSandbox sandbox("diskdiagfail");
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    for (xml::XmlElement* target : description.selectElements("storage/controller[@port='7']/target")) {
      if (target->getAttribute("bus") != "0") continue;
      // 0:2 failed with a critical reason; 0:3 with a critical entry in its error log.
      if (target->getAttribute("target") == "2") {
        target->setAttribute("failed", "1");
        target->setAttribute("failureReason", "0x07");
      }
      if (target->getAttribute("target") == "3")
        if (xml::XmlElement* entry = target->selectFirst("errorEntries/entry")) entry->setAttribute("senseKey", "4");
    }
  });
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto [status, result] = sandbox.runJob(diagnoseUnit1);
  xml::XmlElement* volume = result.selectFirst("diagOutput/diagnosisResult");
  ASSERT_NE(volume, nullptr) << result.toString();
  EXPECT_EQ(volume->getAttribute("currentState"), "failed");
  xml::XmlElement* offline = nullptr;
  xml::XmlElement* critical = nullptr;
  for (xml::XmlElement* drive : drivesOf(result)) {
    if (drive->getAttribute("device") == "OfflinePhysicalDisk0102") offline = drive;
    if (drive->getAttribute("SerialNumber") == "L0K0A0000003") critical = drive;
  }
  ASSERT_NE(offline, nullptr) << result.toString();
  EXPECT_EQ(offline->getAttribute("caption").rfind("Offline Physical Hard Drive, Serial Number: ", 0), 0u);
  EXPECT_EQ(offline->getAttribute("currentState"), "unavailable");
  EXPECT_EQ(namesOf(offline, "formattedTextFile", "filename"),
            (std::vector<std::string>{"diskbench.hddunknownamber.htm", "diskbench.hddidentifydrive.htm"}));
  EXPECT_NE(offline->getAttribute("DiskDiagnosisFlags").find("amberLightOn: 1,"), std::string::npos);
  EXPECT_NE(offline->getAttribute("DiskDiagnosisFlags").find("lastFailureReason: 0x07,"), std::string::npos);
  std::vector<std::string> infos = namesOf(offline, "info", "caption");
  EXPECT_EQ(infos.empty() ? "" : infos.back(), "Further troubleshooting required.");
  ASSERT_NE(critical, nullptr);
  EXPECT_EQ(critical->getAttribute("currentState"), "failed");
  EXPECT_EQ(namesOf(critical, "formattedTextFile", "filename").front(), "diskbench.hddfail.htm");
  // The failed drive's note in the maintenance log.
  xml::XmlDocument log = sandbox.command("<imlGetLog/>");
  const std::string text = log.toString();
  EXPECT_NE(text.find("Pellix Diagnostics Note: "), std::string::npos) << text;
  EXPECT_NE(text.find("-Diagnosis: Failed"), std::string::npos) << text;
  sandbox.expectNothingLeft();
}

// Two LED starts for drives of one volume sent at once, each through its own agent and host: every
// request rewrites the controller's whole blink page, so both drives must blink after every round.
TEST(DiskDiagnosis, TwoLedStartsAtOnceBothBlink) {
  StorageSandbox sandbox("diskdiagleds");
  const fs::path write = sandbox.writeDir();
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  auto [status, result] = sandbox.runJob(diagnoseUnit1);
  std::vector<std::string> names;
  for (xml::XmlElement* drive : drivesOf(result)) names.push_back(drive->getAttribute("device"));
  ASSERT_GE(names.size(), 2u) << result.toString();
  auto act = [&](const std::string& key, const std::string& drive) {
    return sandbox.command("<deviceAction component=\"libdiskbench.so\" tcLoadFilename=\"libdiskbench.so.dat\" "
                           "device=\"LACI0v1\" subDevice=\"" + drive + "\"><" + key + "/></deviceAction>");
  };
  // Unlocked, about half the rounds lost one of the two requests.
  for (int round = 0; round < 20; ++round) {
    act("LED_Stop", names[0]);
    act("LED_Stop", names[1]);
    ASSERT_EQ(blinkingDrives(write), 0);
    std::thread other([&] { act("LED_Start", names[1]); });
    act("LED_Start", names[0]);
    other.join();
    ASSERT_EQ(blinkingDrives(write), 2) << "round " << round;
  }
  sandbox.expectNothingLeft();
}

// Units 1 and 2 share their members: a job that diagnoses both runs two hosts at once, each adding its
// record to the same drives' rings. Every record must stay, however the two interleave.
TEST(DiskDiagnosis, TwoVolumesOfOneDriveDiagnosedAtOnceKeepBothRecords) {
  StorageSandbox sandbox("diskdiagring");
  const fs::path write = sandbox.writeDir();
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string both =
      "<diagRunDiagnosis language=\"en\"><runDiagnosis component=\"libdiskbench.so\" device=\"LACI0v1\"/>"
      "<runDiagnosis component=\"libdiskbench.so\" device=\"LACI0v2\"/></diagRunDiagnosis>";
  // Unlocked, the first round mostly lost one.
  for (int round = 1; round <= 6; ++round) {
    auto [status, result] = sandbox.runJob(both);
    ASSERT_EQ(result.selectElements("diagOutput/diagnosisResult").size(), 2u) << result.toString();
    for (const char* serial : {"L0K0A0000002", "L0K0A0000003"}) {
      const std::string ring = readWhole(write / ("ddacllog." + std::string(serial) + ".bin"));
      ASSERT_EQ(ring.size(), 256u) << serial;
      // The index of the next record and the number written.
      EXPECT_EQ(static_cast<int>(ring[2]), 2 * round) << serial << ", round " << round;
      ASSERT_EQ(static_cast<int>(ring[3]), 2 * round) << serial << ", round " << round;
    }
  }
  sandbox.expectNothingLeft();
}

}  // namespace
