// The event-log commands through the build's own agent: the system event log read, saved, sorted and
// cleared, and the maintenance log answered with its entries in order. (The site's event filter lies
// beside the programs, which the installation does not ship: its cases are SelGetLogCommand's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "common/text/stringutils.h"
#include "common/xml/xmldocument.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;

namespace {

std::vector<std::string> values(const std::string& text, const std::string& property);

const std::string replyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics Version 1.0.0 (x86_64)-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";

// A sandbox whose runs start the build's own agent.
struct BuiltAgentSandbox : AgentSandbox {
  explicit BuiltAgentSandbox(const std::string& name) : AgentSandbox(name) { useBuiltAgent(); }
};

// A run on the default machine: its controller holds a dozen events, its health driver a dozen log
// entries that the management processor reports (non-informational: positions 3, 6, 8 and 9).
agenttest::RunResult runOnDefaultMachine(AgentSandbox& sandbox, const std::string& command,
                                        const std::vector<std::string>& arguments = {}) {
  return sandbox.run(command, arguments, {{"OSTRELMACHINE", (std::filesystem::path(OSTREL_BIN_DIR) / "machine").string()}});
}

// The log's entries as "eventNumber:severity:count" in reply order.
std::string imlEntries(const std::string& reply) {
  xml::XmlDocument log;
  log.parseString(reply);
  std::string text;
  for (xml::XmlElement* entry : log.selectElements("structure"))
    text += entry->getAttribute("eventNumber") + ":" + entry->getValue("property[@name='severity']/@value").substr(0, 4) +
            ":" + entry->getValue("property[@name='count']/@value") + " ";
  return text;
}

std::string messages(const std::string& reply) {
  std::string text;
  for (const std::string& m : values(reply, "message")) text += m + "|";
  return text;
}

std::vector<std::string> values(const std::string& text, const std::string& property) {
  xml::XmlDocument log;
  log.parseString(text);
  std::vector<std::string> found;
  for (xml::XmlElement* entry : log.selectElements("structure"))
    found.push_back(entry->getValue("property[@name='" + property + "']/@value"));
  return found;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

TEST(EventLogCommands, SelGetLogSavesEveryEventAndAnswersThemSorted) {
  BuiltAgentSandbox sandbox("selget");
  ASSERT_FALSE(std::filesystem::exists(sandbox.installationDir() / "selfilter.xml"));
  auto result = runOnDefaultMachine(sandbox, "<selGetLog sortField=\"sensorName\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(startsWith(result.out, "<structure name=\"IpmiSel\"")) << result.out;

  // Saved where the programs write, never beside them.
  EXPECT_FALSE(std::filesystem::exists(sandbox.installationDir() / "ipmisellog.xml"));
  const std::string saved = readWholeFile(sandbox.writeDir() / "ipmisellog.xml");
  ASSERT_TRUE(startsWith(saved, replyHeader)) << saved;
  const std::vector<std::string> all = values(saved, "sensorType");
  const std::vector<std::string> shown = values(result.out, "sensorName");
  EXPECT_NE(std::find(all.begin(), all.end(), "Fan"), all.end());
  // No filter: every event is answered.
  EXPECT_EQ(shown.size(), all.size()) << result.out << saved;
  ASSERT_GT(shown.size(), 2u) << result.out << saved;
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                             [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; }));

  // Without a sort field every event comes, by index.
  result = runOnDefaultMachine(sandbox, "<selGetLog/>");
  xml::XmlDocument byIndex;
  byIndex.parseString(result.out);
  std::vector<int> indexes;
  for (xml::XmlElement* entry : byIndex.selectElements("structure")) indexes.push_back(std::stoi(entry->getAttribute("index")));
  EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
  EXPECT_EQ(indexes.size(), all.size());
}

// The default machine with its management controller reached only through the health driver (no IPMI
// driver): the same log, the same clear.
TEST(EventLogCommands, TheHealthDriversRoadToTheControllerGivesTheSameSel) {
  BuiltAgentSandbox direct("seldirect"), viaHealth("selhealth");
  const std::string machine = (std::filesystem::path(OSTREL_TEST_BIN_DIR) / "machine-healthipmi").string();
  auto expected = runOnDefaultMachine(direct, "<selGetLog/>");
  ASSERT_EQ(expected.exitCode, 0) << expected.out;
  auto result = viaHealth.run("<selGetLog/>", {}, {{"OSTRELMACHINE", machine}});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_FALSE(values(result.out, "sensorName").empty()) << result.out;
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(readWholeFile(viaHealth.writeDir() / "ipmisellog.xml"), readWholeFile(direct.writeDir() / "ipmisellog.xml"));

  result = viaHealth.run("<selClearLog/>", {}, {{"OSTRELMACHINE", machine}});
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;
  result = viaHealth.run("<selGetLog/>", {}, {{"OSTRELMACHINE", machine}});
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;
}

TEST(EventLogCommands, SelClearLogAnswersTheLogAfterTheClearAndTheNextRunSeesIt) {
  BuiltAgentSandbox sandbox("selclear");
  auto result = runOnDefaultMachine(sandbox, "<selClearLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  ASSERT_TRUE(startsWith(result.out, replyHeader)) << result.out;
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;

  result = runOnDefaultMachine(sandbox, "<selGetLog/>");
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;
}

const std::string defaultLog =
    "0:Info:1 1:Info:1 2:Info:1 3:Crit:1 4:Info:1 5:Info:1 6:Caut:1 7:Info:1 8:Caut:1 9:Crit:1 10:Info:1 11:Info:1 ";

TEST(EventLogCommands, ImlGetLogAnswersInNaturalEventOrderOrByTheSortField) {
  BuiltAgentSandbox sandbox("imlget");
  auto result = runOnDefaultMachine(sandbox, "<imlGetLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  ASSERT_TRUE(startsWith(result.out, replyHeader)) << result.out;
  EXPECT_EQ(imlEntries(result.out), defaultLog);
  EXPECT_NE(result.out.find("caption=\"12 Recent Critical Events\""), std::string::npos);

  result = runOnDefaultMachine(sandbox, "<imlGetLog sortField=\"description\"/>");
  std::vector<std::string> shown = values(result.out, "message");
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                             [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; }));
  EXPECT_EQ(imlEntries(runOnDefaultMachine(sandbox, "<imlGetLog sortField=\"nosuchfield\"/>").out), defaultLog);

  // The debug output shows the script, never the account's password.
  result = runOnDefaultMachine(sandbox, "<imlGetLog/>", {"debug"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.err.find("SENDING ACTUAL XML COMMAND PACKET.. '<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='admin' PASSWORD='********'>"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("quelt905"), std::string::npos);

  // Without a management processor to ask, or when it refuses the login, the command fails.
  result = sandbox.run("<imlGetLog/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(startsWith(result.out, "<error>")) << result.out;
  std::string machine = agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B");
  machine.insert(machine.rfind("</machine>"),
                 "<managementProcessor><account user=\"admin\" credential=\"other\"/></managementProcessor>\n");
  sandbox.setMachine(machine);
  result = sandbox.run("<imlGetLog/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("DWEK Packet XML passthrough status returned an error"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("STATUS=\"0x005F\""), std::string::npos) << result.out;
}

TEST(EventLogCommands, EveryRecordShowsItsClassAndTypeAndANoteComesBackWhole) {
  BuiltAgentSandbox sandbox("imlnames");
  auto result = runOnDefaultMachine(sandbox, "<imlGetLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  xml::XmlDocument log;
  log.parseString(result.out);
  std::string shown;
  for (xml::XmlElement* entry : log.selectElements("structure"))
    shown += entry->getAttribute("class") + "/" + entry->getAttribute("code") + "/" + entry->getAttribute("caption") + "|";
  EXPECT_EQ(shown,
            "POST/POST Information/POST -- POST Information|System Revision/ROM Flashed/System Revision -- ROM Flashed|"
            "Machine Environment/Fan Inserted/Machine Environment -- Fan Inserted|"
            "Machine Environment/Fan Failed/Machine Environment -- Fan Failed|"
            "Machine Environment/Fan Removed/Machine Environment -- Fan Removed|"
            "Machine Environment/Fan Inserted/Machine Environment -- Fan Inserted|"
            "Power Supply/Not Redundant/Power Supply -- Not Redundant|Power Supply/Inserted/Power Supply -- Inserted|"
            "ASR/Reset/ASR -- Reset|Operating System/System Crash/Operating System -- System Crash|"
            "Diags/Memory/Diags -- Memory|Maintenance/Note/Maintenance -- Note|");
  EXPECT_EQ(values(result.out, "message").front(), "POST Information: System BIOS 2.14 started");
  EXPECT_EQ(values(result.out, "message")[2], "Fan Inserted: System");

  // A tab, a line feed, both quotes, markup and an accented letter reach the log and come back whole.
  const std::string note = "Fan\t4 \"left\"\nbay <2> & 'x' caf\xC3\xA9";
  result = runOnDefaultMachine(
      sandbox, "<imlAddMaintenanceNote>Fan&#09;4 \"left\"&#10;bay &lt;2&gt; &amp; 'x' caf\xC3\xA9</imlAddMaintenanceNote>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(values(result.out, "message").back(), "Note: " + note) << result.out;
  EXPECT_EQ(values(runOnDefaultMachine(sandbox, "<imlGetLog/>").out, "message").back(), "Note: " + note);
}

// The processor's answer carries each event's text; a note that reads like a status is still text, and
// the log stays readable after it, whatever part of the answer it lands in.
TEST(EventLogCommands, ANoteThatNamesAStatusLeavesTheLogReadable) {
  BuiltAgentSandbox sandbox("imlstatusnote");
  const std::string notes[] = {"Fan 4 replaced, STATUS=OK", "STATUS='0x0010' STATUS=\"1\"", "STATUS="};
  for (const std::string& note : notes) {
    auto result = runOnDefaultMachine(sandbox, "<imlAddMaintenanceNote>" + note + "</imlAddMaintenanceNote>");
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(values(result.out, "message").back(), "Note: " + note) << result.out;
  }
  auto result = runOnDefaultMachine(sandbox, "<imlGetLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> shown = values(result.out, "message");
  ASSERT_EQ(shown.size(), 15u) << result.out;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(shown[12 + i], "Note: " + notes[i]);
}

TEST(EventLogCommands, RepairsAndCountsChangeTheListedEntriesOnly) {
  struct Case {
    const char* command;
    int exitCode;
    const char* error;  // null: the log answers
    const char* after;  // the log the next run reads
  } cases[] = {
      {"<imlSetItemsToRepaired indexList=\"3 6   9\"/>", 0, nullptr,
       "0:Info:1 1:Info:1 2:Info:1 3:Repa:1 4:Info:1 5:Info:1 6:Repa:1 7:Info:1 8:Caut:1 9:Repa:1 10:Info:1 11:Info:1 "},
      {"<imlSetItemsToRepaired indexList=\"6 x\"/>", 1, "Invalid indexList attribute: 6 x", defaultLog.c_str()},
      {"<imlSetItemsToRepaired indexList=\"8,9\"/>", 0, nullptr,
       "0:Info:1 1:Info:1 2:Info:1 3:Crit:1 4:Info:1 5:Info:1 6:Caut:1 7:Info:1 8:Repa:1 9:Crit:1 10:Info:1 11:Info:1 "},
      {"<imlSetItemsToRepaired/>", 1, "Missing indexList attribute", defaultLog.c_str()},
      {"<imlSetItemsToRepaired indexList=\"  \"/>", 0, nullptr, defaultLog.c_str()},
      {"<imlSetItemsToRepaired indexList=\"3 4294967299\"/>", 1, "Invalid indexList attribute: 3 4294967299", defaultLog.c_str()},
      // The count names entries by the numbers the log shows, as the repair does.
      {"<imlIncrementCount indexList=\"3 3 10\"/>", 0, nullptr,
       "0:Info:1 1:Info:1 2:Info:1 3:Crit:3 4:Info:1 5:Info:1 6:Caut:1 7:Info:1 8:Caut:1 9:Crit:1 10:Info:2 11:Info:1 "},
      {"<imlIncrementCount/>", 1, "Missing indexList attribute", defaultLog.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    BuiltAgentSandbox sandbox("imlchange");
    auto result = runOnDefaultMachine(sandbox, c.command);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    if (c.error) {
      EXPECT_TRUE(startsWith(result.out, "<error>")) << result.out;
      EXPECT_NE(result.out.find(std::string(", ") + c.error + "</error>"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(imlEntries(result.out), c.after);
    }
    EXPECT_EQ(imlEntries(runOnDefaultMachine(sandbox, "<imlGetLog/>").out), c.after);
  }
}

TEST(EventLogCommands, NotesAreCutAndAClearLeavesItsOwnNote) {
  BuiltAgentSandbox sandbox("imlnote");
  const std::string note(194, 'n');
  auto result = runOnDefaultMachine(sandbox, "<imlAddMaintenanceNote>O'Neil &amp; " + note + "</imlAddMaintenanceNote>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  std::vector<std::string> shown = values(result.out, "message");
  ASSERT_EQ(shown.size(), 13u);
  EXPECT_EQ(shown.back(), "Note: " + ("O'Neil & " + note).substr(0, 192));

  result = runOnDefaultMachine(sandbox, "<imlClearLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(messages(result.out), "Note: IML cleared by Pellix Diagnostics|");
  EXPECT_EQ(messages(runOnDefaultMachine(sandbox, "<imlGetLog/>").out), "Note: IML cleared by Pellix Diagnostics|");
}

// The health driver is turned off by the installation's own configuration, which a direct command reads
// beside the agent: the agent with that configuration and the processor's channel library beside it.
TEST(EventLogCommands, WithoutTheHealthDriverEachCommandStillAnswersWithTheLog) {
  AgentSandbox sandbox("imlnohealth");
  sandbox.writeConfig("<diagConfig anySystem=\"0\"><vm healthDriver=\"0\"/></diagConfig>\n");
  sandbox.linkFromBin("kvnci.dll");
  for (const char* command : {"<imlSetItemsToRepaired indexList=\"3\"/>", "<imlIncrementCount indexList=\"3\"/>",
                              "<imlAddMaintenanceNote>note</imlAddMaintenanceNote>", "<imlClearLog/>"}) {
    SCOPED_TRACE(command);
    auto result = runOnDefaultMachine(sandbox, command);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(imlEntries(result.out), defaultLog);
  }
}

// Where any system passes, the commands reach the processor's channel library on a machine whose SMBIOS
// dump does not read: the library's own refusal of the dump, thrown and caught inside it, must not end
// the agent.
TEST(EventLogCommands, OnAnySystemADumpThatDoesNotReadLeavesEachCommandAnswering) {
  const agenttest::fs::path shipped = agenttest::fs::path(OSTREL_BIN_DIR) / "machine";
  const std::string dump = readWholeFile(shipped / "smbios.bin");
  ASSERT_GT(dump.size(), 100u);
  const struct {
    const char* name;
    std::string bytes;
  } damages[] = {{"cut", dump.substr(0, 100)}, {"damaged", std::string(32, 'x') + dump.substr(32)}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    AgentSandbox sandbox(std::string("imlanysystem") + damage.name);
    sandbox.writeConfig("<diagConfig anySystem=\"1\"/>\n");
    sandbox.linkFromBin("kvnci.dll");
    agenttest::fs::remove_all(sandbox.machineDir());
    agenttest::fs::copy(shipped, sandbox.machineDir(),
                        agenttest::fs::copy_options::recursive | agenttest::fs::copy_options::create_hard_links);
    agenttest::writeWholeFile(sandbox.machineDir() / "smbios.bin", damage.bytes);
    for (const char* command :
         {"<imlGetLog/>", "<imlSetItemsToRepaired indexList=\"3\"/>", "<imlIncrementCount indexList=\"3\"/>",
          "<imlAddMaintenanceNote>note</imlAddMaintenanceNote>", "<imlClearLog/>"}) {
      SCOPED_TRACE(command);
      auto result = sandbox.run(command, {}, {{"OSTRELMACHINE", sandbox.machineDir().string()}});
      ASSERT_EQ(result.exitCode, 0) << result.out;
      EXPECT_TRUE(startsWith(result.out, replyHeader + "<structure name=\"imlLog\"")) << result.out;
      if (std::string(command) == "<imlGetLog/>") {
        EXPECT_EQ(imlEntries(result.out), defaultLog);
      }
    }
  }
}

}  // namespace
