// The event-log commands through the agent: the system event log read, saved, filtered, sorted and
// cleared, and the maintenance log answered with its entries in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "common/stringutils.h"
#include "common/xmldocument.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;

namespace {

const std::string replyHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!--Pellix Diagnostics Version 1.0.0 (x86_64)-->\n"
    "<!--Copyright (c) 2024 Pellix Systems. All rights reserved.-->\n";

// A run on the default machine, whose controller holds a dozen events.
agenttest::RunResult runOnDefaultMachine(AgentSandbox& sandbox, const std::string& command) {
  sandbox.linkFromBin("dranex_dl.dll");
  return sandbox.run(command, {}, {{"OSTRELMACHINE", (std::filesystem::path(OSTREL_BIN_DIR) / "machine").string()}});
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

TEST(EventLogCommands, SelGetLogSavesEveryEventAndAnswersTheFilteredOnesSorted) {
  AgentSandbox sandbox("selget");
  writeWholeFile(sandbox.agentDir() / "selfilter.xml",
                 "<filters><SEL><property name=\"sensorType\" value=\"Fan\"/></SEL></filters>");
  auto result = runOnDefaultMachine(sandbox, "<selGetLog sortField=\"sensorName\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(startsWith(result.out, "<structure name=\"IpmiSel\"")) << result.out;

  const std::string saved = readWholeFile(sandbox.agentDir() / "ipmisellog.xml");
  ASSERT_TRUE(startsWith(saved, replyHeader)) << saved;
  const std::vector<std::string> all = values(saved, "sensorType");
  const std::vector<std::string> shown = values(result.out, "sensorName");
  EXPECT_NE(std::find(all.begin(), all.end(), "Fan"), all.end());
  EXPECT_EQ(std::count(all.begin(), all.end(), "Fan"), static_cast<long>(all.size() - shown.size()));
  for (const std::string& type : values(result.out, "sensorType")) EXPECT_NE(type, "Fan");
  ASSERT_GT(shown.size(), 2u) << result.out << saved;
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                             [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; }));

  // Without a filter or a sort field every event comes, by index.
  std::filesystem::remove(sandbox.agentDir() / "selfilter.xml");
  result = runOnDefaultMachine(sandbox, "<selGetLog/>");
  xml::XmlDocument byIndex;
  byIndex.parseString(result.out);
  std::vector<int> indexes;
  for (xml::XmlElement* entry : byIndex.selectElements("structure")) indexes.push_back(std::stoi(entry->getAttribute("index")));
  EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
  EXPECT_EQ(indexes.size(), all.size());
}

TEST(EventLogCommands, SelClearLogAnswersTheLogAfterTheClearAndTheNextRunSeesIt) {
  AgentSandbox sandbox("selclear");
  auto result = runOnDefaultMachine(sandbox, "<selClearLog/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  ASSERT_TRUE(startsWith(result.out, replyHeader)) << result.out;
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;

  result = runOnDefaultMachine(sandbox, "<selGetLog/>");
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_TRUE(values(result.out, "sensorName").empty()) << result.out;
}

TEST(EventLogCommands, ImlGetLogAnswersWithTheHeaderAndTheLog) {
  AgentSandbox sandbox("imlget");
  auto result = sandbox.run("<imlGetLog sortField=\"description\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  ASSERT_TRUE(startsWith(result.out, replyHeader)) << result.out;
  xml::XmlDocument log;
  log.parseString(result.out);
  EXPECT_EQ(log.getAttribute("name"), "imlLog");
}

}  // namespace
