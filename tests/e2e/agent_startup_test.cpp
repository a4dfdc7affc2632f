// The agent's start-up as the front end sees it, on the build's own agent with its shipped list and
// configuration: the version line and the supported-systems gate on the machines of the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "agent_harness.h"

using agenttest::AgentSandbox;
using agenttest::machineXml;

namespace {

const char* const refusal = "Pellix Diagnostics is not supported on this product.";

std::string errorText(const std::string& reply) {
  auto start = reply.find("<error>");
  auto end = reply.find("</error>");
  if (start == std::string::npos || end == std::string::npos) return {};
  return reply.substr(start + 7, end - start - 7);
}

bool isEmptyTestLog(const std::string& reply) { return reply.find("<diagOutput type=\"testLog\"/>") != std::string::npos; }

// The shipped agent with its shipped list and configuration (anySystem="0"), on the sandbox's machine.
struct BuiltSandbox : AgentSandbox {
  explicit BuiltSandbox(const std::string& name) : AgentSandbox(name, agenttest::BuiltAgent{}) {}
};

}  // namespace

TEST(AgentStartup, DiagVersionAnswersBeforeAnythingElseAndOnlyAlone) {
  BuiltSandbox sandbox("version");
  // A machine the list refuses: the version is answered all the same.
  sandbox.setMachine(machineXml("Nobody", "Nothing", ""));
  auto version = sandbox.run("", {"-diagversion"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "<diagVersion>1.0.0 (x86_64)</diagVersion>\n");

  // With another argument it is a normal run, which the gate then refuses.
  auto normal = sandbox.run("<getTestLog/>", {"-diagversion", "extra"});
  EXPECT_EQ(normal.exitCode, 1);
  EXPECT_EQ(errorText(normal.out), std::string(refusal) + " Manufacturer: Nobody, Product Name: Nothing");
}

TEST(AgentStartup, SupportedMachineIsAnsweredAndUnsupportedRefused) {
  struct Case {
    const char* name;
    std::string machine;
    bool supported;
    std::string detail;
  };
  const Case cases[] = {
      {"listed model", machineXml("Korvane", "Calvorin Aster", "0A4B"), true, ""},
      {"manufacturer in another case", machineXml("KORVANE", "Calvorin Aster", "0a4b"), true, ""},
      {"family member without system id", machineXml("Korvane", "Calvorin Aster", ""), true, ""},
      {"product outside the families", machineXml("Korvane", "Solo Tower", "7777"), true, ""},
      {"family member not listed", machineXml("Korvane", "Calvorin Zephyr", "0FFF"), false,
       "Manufacturer: Korvane, Product Name: Calvorin Zephyr, System ID: 0FFFh"},
      {"mixed-case id against an upper-case entry", machineXml("Korvane", "Calvorin Bramble", "0a4C"), true, ""},
      {"other manufacturer", machineXml("Othermaker", "Calvorin Aster", "0A4B"), false,
       "Manufacturer: Othermaker, Product Name: Calvorin Aster"},
      {"no SMBIOS section", "<machine/>", false,
       "smbios: the machine has no smbios section; the setting anySystem=\"1\" of diagconfig.xml skips this check"},
      // A host without firmware tables (a VM, a container): the missing tables and the way past the check.
      {"a host without tables", "<machine><smbios source=\"host\" sysfs=\"/nonexistent\"/></machine>", false,
       "smbios: this host offers no SMBIOS tables in /nonexistent/firmware/dmi/tables (they need a firmware that "
       "has them and permission to read them); the setting anySystem=\"1\" of diagconfig.xml skips this check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltSandbox sandbox("gate");
    sandbox.setMachine(c.machine);
    auto result = sandbox.run("<getTestLog/>");
    if (c.supported) {
      EXPECT_EQ(result.exitCode, 0) << result.out;
      EXPECT_TRUE(isEmptyTestLog(result.out)) << result.out;
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(errorText(result.out), std::string(refusal) + " " + c.detail);
      EXPECT_NE(result.err.find(refusal), std::string::npos);
    }
  }
}

// A table whose structures are damaged is named, as a missing one is: its identity would read "???".
TEST(AgentStartup, ADamagedTableIsNamedNotReadAsAnUnknownMachine) {
  const std::string sound = machineXml("Korvane", "Calvorin Aster", "0A4B");
  const std::size_t bytes = sound.find("bytes=\"") + 7;
  // A byte of the dump (the table begins at 20h) set to another value.
  auto withByte = [&](std::size_t offset, const char* hex) {
    std::string machine = sound;
    machine.replace(bytes + 2 * offset, 2, hex);
    return machine;
  };
  // The end structure's double NUL, the table's last two bytes, made text: its strings never end. (A
  // machine the list refuses, so the damage past the system structure decides the answer.)
  std::string unclosed = machineXml("Othermaker", "Calvorin Aster", "0A4B");
  const std::size_t unclosedEnd = unclosed.find('"', unclosed.find("bytes=\"") + 7);
  unclosed.replace(unclosedEnd - 4, 4, "4141");
  const struct {
    const char* name;
    std::string machine;
    std::string named;
  } cases[] = {
      {"the system structure's length 2", withByte(0x21, "02"),
       "smbios: structure 0 (type 1 at offset 0h) has the length 2, below 4"},
      {"string 200 of two", withByte(0x24, "C8"),
       "smbios: structure 0 (type 1 at offset 0h) names string 200 at its offset 4, but it has 2 strings"},
      {"no double NUL", unclosed, "(type 127 at offset "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltSandbox sandbox("gatedamage");
    sandbox.setMachine(c.machine);
    auto result = sandbox.run("<getTestLog/>");
    EXPECT_EQ(result.exitCode, 1);
    const std::string text = errorText(result.out);
    EXPECT_EQ(text.rfind(std::string(refusal) + " smbios: structure ", 0), 0u) << text;
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_NE(text.find("the setting anySystem=\"1\" of diagconfig.xml skips this check"), std::string::npos) << text;
    EXPECT_EQ(text.find("???"), std::string::npos) << text;
  }
}

// A dump file cut short is named as a missing one is: what is left of the table reads as the listed
// machine, and the devices it no longer holds would simply be gone.
TEST(AgentStartup, ADumpFileCutShortIsNamedAsAMissingOneIs) {
  const std::string described = machineXml("Korvane", "Calvorin Aster", "0A4B");
  const std::size_t from = described.find("bytes=\"") + 7, to = described.find('"', from);
  std::string dump;
  for (std::size_t at = from; at < to; at += 2)
    dump += static_cast<char>(std::stoi(described.substr(at, 2), nullptr, 16));
  const std::string machine = std::string(described).replace(from - 7, to + 1 - (from - 7), "file=\"smbios.bin\"");
  const std::size_t table = dump.size() - 0x20;
  const struct {
    const char* name;
    std::size_t keep;  // npos: no file
    std::string named;  // empty: supported
  } cases[] = {
      {"whole", dump.size(), ""},
      {"missing", std::string::npos, "cannot read the table dump %s: No such file or directory"},
      {"the table cut", dump.size() - 3,
       "the table dump %s is cut short: its entry point states a table of " + std::to_string(table) + " bytes, " +
           std::to_string(table - 3) + " follow it"},
      {"the entry point cut", 20, "the table dump %s is cut short: its 20 bytes end before its table's place at offset 32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltSandbox sandbox("gatecut");
    sandbox.setMachine(machine);
    const std::string file = (sandbox.machineDir() / "smbios.bin").string();
    if (c.keep != std::string::npos) agenttest::writeWholeFile(file, dump.substr(0, c.keep));
    auto result = sandbox.run("<getTestLog/>");
    if (c.named.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.out;
      EXPECT_TRUE(isEmptyTestLog(result.out)) << result.out;
      continue;
    }
    std::string named = c.named;
    named.replace(named.find("%s"), 2, file);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(errorText(result.out), std::string(refusal) + " smbios: " + named +
                                         "; the setting anySystem=\"1\" of diagconfig.xml skips this check");
  }
}

// The gate's answer is kept with the fingerprint of the files the table came from; while they look the
// same a process takes the answer without reading the table, and any change to them has it read afresh.
TEST(AgentStartup, TheGateReadsTheTableOnlyWhenItsFilesChanged) {
  BuiltSandbox sandbox("gatekept");
  const auto description = sandbox.machineDir() / "machine.xml";
  const auto item = sandbox.writeDir() / "machine-state" / "smbios-identity";
  // A stamp an hour back is settled; one an hour ahead (a clock set back since) is not, however long the
  // run takes.
  const auto settle = [&](std::chrono::hours age) {
    std::filesystem::last_write_time(description, std::filesystem::file_time_type::clock::now() - age);
  };
  const auto lines = [&] {
    std::vector<std::string> found;
    std::istringstream in(agenttest::readWholeFile(item));
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  };
  const std::string zephyrRefused =
      std::string(refusal) + " Manufacturer: Korvane, Product Name: Calvorin Zephyr, System ID: 0FFFh";

  // A file changed just now is not fingerprinted: the answer is kept by the table's key alone.
  sandbox.setMachine(machineXml("Korvane", "Calvorin Zephyr", "0FFF"));
  settle(std::chrono::hours(-1));
  EXPECT_EQ(errorText(sandbox.run("<getTestLog/>").out), zephyrRefused);
  EXPECT_EQ(lines().size(), 4u);

  // Settled, it is; and the kept answer is then taken without the table: a kept item whose key no
  // longer fits any table still answers while the files look the same.
  settle(std::chrono::hours(1));
  EXPECT_EQ(errorText(sandbox.run("<getTestLog/>").out), zephyrRefused);
  std::vector<std::string> kept = lines();
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept[5], description.string());
  kept[0] = "a key of no table";
  kept[2] = "Calvorin Aster";
  kept[3] = "0A4B";
  std::string edited;
  for (const std::string& line : kept) edited += line + "\n";
  agenttest::writeWholeFile(item, edited);
  EXPECT_TRUE(isEmptyTestLog(sandbox.run("<getTestLog/>").out));

  // Another table in the same file, its time set back to the same hour: read again.
  sandbox.setMachine(machineXml("Korvane", "Calvorin Zephyrs", "0FFF"));
  settle(std::chrono::hours(1));
  EXPECT_EQ(errorText(sandbox.run("<getTestLog/>").out),
            std::string(refusal) + " Manufacturer: Korvane, Product Name: Calvorin Zephyrs, System ID: 0FFFh");
}

TEST(AgentStartup, UnreadableMachineDescriptionIsAClearError) {
  BuiltSandbox sandbox("nomachine");
  std::filesystem::remove(sandbox.machineDir() / "machine.xml");
  auto result = sandbox.run("<getTestLog/>");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(errorText(result.out).find("machine.xml cannot be read"), std::string::npos) << result.out;
}

TEST(AgentStartup, RelativeMachineDirectoryIsTakenFromTheCallersDirectory) {
  BuiltSandbox sandbox("relmachine");
  // The agent changes to its own directory at start; the relative name must still find the machine.
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(sandbox.machineDir().parent_path());
  auto result = sandbox.run("<getTestLog/>", {}, {{"OSTRELMACHINE", "machine"}});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result.exitCode, 0) << result.out;
}

// A host may ask the agent's own run-environment queries, as it asks a component's: they are in the
// agent's dynamic symbol table by their plain names.
TEST(AgentStartup, TheRunEnvironmentQueriesAreExportedWithCLinkage) {
  BuiltSandbox sandbox("exports");
  auto table = agenttest::runProgram("/usr/bin/readelf", {"--dyn-syms", "--wide", sandbox.agentPath()}, "", {},
                                     sandbox.writeDir());
  ASSERT_EQ(table.exitCode, 0) << table.err;
  for (const char* name : {"dvmIsEmberlin", "dvmIsDiagsCD", "dvmIsOnline", "dvmIsFactory", "dvmIsTrebuk",
                           "dvmIsSurveyOnly", "dvmUseHealthDriver", "dvmIsWinPE"}) {
    std::istringstream lines(table.out);
    std::string line;
    bool exported = false;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      std::vector<std::string> all;
      while (fields >> field) all.push_back(field);
      // Num: Value Size Type Bind Vis Ndx Name
      if (all.size() == 8 && all[7] == name && all[3] == "FUNC" && all[4] == "GLOBAL" && all[6] != "UND")
        exported = true;
    }
    EXPECT_TRUE(exported) << name;
  }
}

// Job mode started by hand has no record of its own: a clear error and an end, not a wait for a parent
// that never comes (a deadline at the real time scale, where the wait is five minutes).
TEST(AgentStartup, JobModeStartedByHandWithoutARecordIsAnErrorAndEnds) {
  BuiltSandbox sandbox("byhand");
  const std::vector<std::vector<std::string>> argumentLists = {{"-runprimary"}, {"debug", "-runprimary"}};
  for (const auto& arguments : argumentLists) {
    SCOPED_TRACE(arguments.front());
    auto result = sandbox.run("", arguments, {{"OSTRELTIMESCALE", "1"}});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(errorText(result.out).find("no process record for process "), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("no process record for process "), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(sandbox.writeDir() / "processinfo") &&
                 !std::filesystem::is_empty(sandbox.writeDir() / "processinfo"));
  }
}

// The operator's input tool and the processor's configuration tool write to the write directory like
// the agent: one that the setting names and that is missing or no directory is refused, never made.
TEST(AgentStartup, ToolsRefuseAWriteDirectoryThatIsNoDirectoryAndMakeNone) {
  BuiltSandbox sandbox("toolwrite");
  const std::string script = (sandbox.root() / "script.xml").string();
  agenttest::writeWholeFile(script, "<RIBCL VERSION=\"2.0\"/>");
  const std::string answer = (sandbox.root() / "answer.txt").string();
  const std::string notDirectory = (sandbox.root() / "plain").string();
  agenttest::writeWholeFile(notDirectory, "");
  const struct {
    std::string program;
    std::vector<std::string> arguments;
    int exitCode;
  } tools[] = {
      {OSTREL_INPUT_TOOL, {"press", "37"}, 1},
      {(sandbox.installationDir() / "tulcfg").string(), {"-f", script, "-l", answer}, 6},
  };
  const struct {
    std::string writeDirectory;
    const char* why;
  } settings[] = {
      {(sandbox.root() / "missing").string(), "does not exist"},
      {(sandbox.root() / "missing" / "deeper").string(), "does not exist"},
      {notDirectory, "is not a directory"},
  };
  for (const auto& tool : tools) {
    for (const auto& setting : settings) {
      SCOPED_TRACE(tool.program + " with " + setting.writeDirectory);
      std::filesystem::remove_all(sandbox.root() / "missing");
      auto run = agenttest::runProgram(tool.program, tool.arguments, "", {{"OSTRELWRITEDIR", setting.writeDirectory}},
                                       sandbox.captureDirectory(), std::chrono::seconds(30));
      EXPECT_EQ(run.exitCode, tool.exitCode) << run.err;
      EXPECT_NE(run.err.find("The write directory " + setting.writeDirectory + ", which OSTRELWRITEDIR names, " +
                             setting.why),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "missing"));
      EXPECT_TRUE(std::filesystem::is_regular_file(notDirectory));
      EXPECT_FALSE(std::filesystem::exists(answer));
    }
  }
}
