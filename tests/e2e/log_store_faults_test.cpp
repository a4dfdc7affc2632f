// The log stores and firmware data through the agent under faults, size and load: a lock or state that
// cannot be taken or written is a failed command, an erase that never ends is one too, concurrent
// agents lose no count, a long SEL reads in linear time, and blobs or state items of 1 GB are refused
// before they are read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "common/xml/xmldocument.h"

using agenttest::AgentSandbox;
using agenttest::readWholeFile;
using agenttest::writeWholeFile;

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The build's own agent, with the libraries its management processor and hardware summary need where
// the build put them (and the installation's own configuration), on a copy of the default machine.
class DefaultMachine : public AgentSandbox {
 public:
  explicit DefaultMachine(const std::string& name) : AgentSandbox(name) {
    copyMachine();
    useBuiltAgent();
  }
  void copyMachine() {
    fs::remove_all(machineDir());
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", machineDir(), fs::copy_options::recursive);
  }
  // Replaces one piece of the description's text.
  void editMachine(const std::string& from, const std::string& to) {
    std::string text = readWholeFile(machineDir() / "machine.xml");
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    setMachine(text);
  }
};

std::vector<std::string> propertyValues(const std::string& reply, const std::string& property) {
  xml::XmlDocument log;
  log.parseString(reply);
  std::vector<std::string> found;
  for (xml::XmlElement* entry : log.selectElements("structure"))
    found.push_back(entry->getValue("property[@name='" + property + "']/@value"));
  return found;
}

// The IML's entries as "eventNumber:severity:count".
std::string imlEntries(const std::string& reply) {
  xml::XmlDocument log;
  log.parseString(reply);
  std::string text;
  for (xml::XmlElement* entry : log.selectElements("structure"))
    text += entry->getAttribute("eventNumber") + ":" + entry->getValue("property[@name='severity']/@value") + ":" +
            entry->getValue("property[@name='count']/@value") + " ";
  return text;
}

long totalCount(const std::string& reply) {
  long total = 0;
  for (const std::string& count : propertyValues(reply, "count")) total += std::stol(count);
  return total;
}

bool isError(const agenttest::RunResult& result) {
  return result.exitCode == 1 && result.out.rfind("<error>", 0) == 0;
}

TEST(LogStoreFaults, ALockOrStateThatCannotBeTakenIsAFailedRequestAndChangesNothing) {
  const char* commands[] = {
      "<imlAddMaintenanceNote>note</imlAddMaintenanceNote>", "<imlClearLog/>",
      "<imlIncrementCount indexList=\"3\"/>",
      // Positions and event numbers alike reach entries that are not informational.
      "<imlSetItemsToRepaired indexList=\"3 4 6 7 9 10\"/>", "<selClearLog/>"};
  enum class Plant { FifoAtLock, LinkAtLock, FifoStateItems };
  for (Plant plant : {Plant::FifoAtLock, Plant::LinkAtLock, Plant::FifoStateItems}) {
    DefaultMachine sandbox("lockfault");
    const std::string imlBefore = imlEntries(sandbox.run("<imlGetLog/>").out);
    const std::size_t selBefore = propertyValues(sandbox.run("<selGetLog/>").out, "sensorName").size();
    ASSERT_FALSE(imlBefore.empty());
    ASSERT_GT(selBefore, 0u);
    const fs::path outside = sandbox.root() / "outside.txt";
    writeWholeFile(outside, "outside\n");
    const fs::path lock = sandbox.writeDir() / "locks" / "machine-state";
    fs::create_directories(lock.parent_path());
    fs::create_directories(sandbox.writeDir() / "machine-state");
    fs::remove(lock);
    if (plant == Plant::FifoAtLock) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    if (plant == Plant::LinkAtLock) fs::create_symlink(outside, lock);
    if (plant == Plant::FifoStateItems) {
      for (const char* item : {"iml", "bmc-sel"})
        ASSERT_EQ(::mkfifo((sandbox.writeDir() / "machine-state" / item).c_str(), 0600), 0);
    }
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(command) + " plant " + std::to_string(static_cast<int>(plant)));
      auto result = sandbox.run(command);
      EXPECT_TRUE(isError(result)) << result.out;
    }
    EXPECT_EQ(readWholeFile(outside), "outside\n");
    fs::remove(lock);
    for (const char* item : {"iml", "bmc-sel"}) fs::remove(sandbox.writeDir() / "machine-state" / item);
    EXPECT_EQ(imlEntries(sandbox.run("<imlGetLog/>").out), imlBefore);
    EXPECT_EQ(propertyValues(sandbox.run("<selGetLog/>").out, "sensorName").size(), selBefore);
  }
}

TEST(LogStoreFaults, AnEraseThatNeverEndsIsAnErrorAndTheSelStays) {
  DefaultMachine sandbox("erasenever");
  sandbox.editMachine("erasePolls=\"2\"", "erasePolls=\"never\"");
  const std::size_t before = propertyValues(sandbox.run("<selGetLog/>").out, "sensorName").size();
  ASSERT_GT(before, 0u);
  auto result = sandbox.run("<selClearLog/>");
  EXPECT_TRUE(isError(result)) << result.out;
  EXPECT_NE(result.out.find("the system event log could not be cleared"), std::string::npos) << result.out;
  EXPECT_EQ(propertyValues(sandbox.run("<selGetLog/>").out, "sensorName").size(), before);
}

TEST(LogStoreFaults, TwentyAgentsCountEveryIncrement) {
  DefaultMachine sandbox("imlcount");
  const long before = totalCount(sandbox.run("<imlGetLog/>").out);
  std::string list;
  for (int i = 0; i < 50; ++i) list += "3 ";
  std::vector<std::future<agenttest::RunResult>> agents;
  for (int i = 0; i < 20; ++i)
    agents.push_back(std::async(std::launch::async, [&] { return sandbox.run("<imlIncrementCount indexList=\"" + list + "\"/>"); }));
  for (auto& agent : agents) {
    auto result = agent.get();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  }
  EXPECT_EQ(totalCount(sandbox.run("<imlGetLog/>").out), before + 1000);
}

// The machine's log numbers its first entry 1, as the note of a clear will be: a count read before the
// clear and written back after it would bring that entry back over the note. Notes added meanwhile keep
// the log's writes busy, so such a write-back comes late.
TEST(LogStoreFaults, CountsAndNotesRacingAClearNeitherBringAClearedEntryBackNorLoseItsNote) {
  DefaultMachine sandbox("imlclearrace");
  std::string list;
  for (int i = 0; i < 20; ++i) list += "0 ";
  const std::string increment = "<imlIncrementCount indexList=\"" + list + "\"/>";
  const std::string note = "<imlAddMaintenanceNote>racing</imlAddMaintenanceNote>";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round starts from the machine's own log.
    fs::remove_all(sandbox.writeDir());
    fs::create_directories(sandbox.writeDir());
    std::vector<std::future<agenttest::RunResult>> agents;
    for (int i = 0; i < 7; ++i)
      agents.push_back(std::async(std::launch::async, [&, i] { return sandbox.run(i < 3 ? increment : note); }));
    const agenttest::RunResult clear = sandbox.run("<imlClearLog/>");
    for (auto& agent : agents) agent.get();
    ASSERT_EQ(clear.exitCode, 0) << clear.out << clear.err;
    // The clear's note once, and nothing but the racing notes beside it.
    for (const std::string& reply : {clear.out, sandbox.run("<imlGetLog/>").out}) {
      std::vector<std::string> messages = propertyValues(reply, "message");
      const auto cleared = std::count(messages.begin(), messages.end(), "Note: IML cleared by Pellix Diagnostics");
      EXPECT_EQ(cleared, 1) << reply;
      EXPECT_EQ(std::count(messages.begin(), messages.end(), "Note: racing") + cleared,
                static_cast<std::ptrdiff_t>(messages.size()))
          << reply;
    }
  }
}

TEST(LogStoreFaults, AnIndexAtTheEndOfTheRangeAndEmptyFieldsAreHarmless) {
  DefaultMachine sandbox("imlrange");
  // The first entry with a data field gets an empty one.
  std::string machine = readWholeFile(sandbox.machineDir() / "machine.xml");
  const auto data = machine.find(" data=\"");
  ASSERT_NE(data, std::string::npos);
  machine.replace(data, machine.find('"', data + 7) + 1 - data, " data=\"\"");
  sandbox.setMachine(machine);
  const std::string before = imlEntries(sandbox.run("<imlGetLog/>").out);
  ASSERT_FALSE(before.empty());
  auto result = sandbox.run("<imlSetItemsToRepaired indexList=\"2147483647\"/>");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(imlEntries(result.out), before);
  EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
}

// The description numbers the log with jumps (1-4, 20-21, 30-35): the commands name entries by their
// place in the log they answer, so a repair and a count land on the listed entries only.
TEST(LogStoreFaults, ChangesLandOnTheListedEntriesOfALogWhoseNumbersJump) {
  DefaultMachine sandbox("imlgaps");
  sandbox.editMachine("<iml class=\"2\" code=\"4\"", "<iml number=\"20\" class=\"2\" code=\"4\"");
  sandbox.editMachine("<iml class=\"11\" code=\"6\"", "<iml number=\"30\" class=\"11\" code=\"6\"");
  auto result = sandbox.run("<imlSetItemsToRepaired indexList=\"6 9\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  result = sandbox.run("<imlIncrementCount indexList=\"4 11 4\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::string after =
      "0:Informational:1 1:Informational:1 2:Informational:1 3:Critical:1 4:Informational:3 5:Informational:1 "
      "6:Repaired:1 7:Informational:1 8:Caution:1 9:Repaired:1 10:Informational:1 11:Informational:2 ";
  EXPECT_EQ(imlEntries(result.out), after);
  EXPECT_EQ(imlEntries(sandbox.run("<imlGetLog/>").out), after);
}

// An entry of the stored log cut short (the third, 10 of its 40 bytes left) keeps its place in the log
// the management processor answers, so the entries after it keep theirs and a repair named by place
// lands on the entry shown there.
TEST(LogStoreFaults, AnEntryCutShortKeepsItsPlaceInTheLog) {
  DefaultMachine sandbox("imlshort");
  ASSERT_EQ(sandbox.run("<imlIncrementCount indexList=\"11\"/>").exitCode, 0);
  const fs::path state = sandbox.writeDir() / "machine-state" / "iml";
  std::string lines = readWholeFile(state);
  const std::size_t third = lines.find('\n', lines.find('\n') + 1) + 1;
  ASSERT_GT(lines.find('\n', third), third + 20) << lines;
  lines.replace(third, lines.find('\n', third) - third, lines.substr(third, 20));
  writeWholeFile(state, lines);

  auto result = sandbox.run("<imlSetItemsToRepaired indexList=\"3\"/>");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  const std::vector<std::string> messages = propertyValues(result.out, "message");
  ASSERT_EQ(messages.size(), 12u) << result.out;
  EXPECT_EQ(messages[3], "Fan Failed: System");
  EXPECT_EQ(propertyValues(result.out, "severity")[3], "Repaired");
  EXPECT_EQ(propertyValues(result.out, "count")[2], "0");
}

TEST(LogStoreFaults, AHealthDriverFailingTheLogFailsEveryChangeNamingItAndTheLogStays) {
  DefaultMachine sandbox("imlfailing");
  sandbox.editMachine("<healthDriver ", "<healthDriver imlStatus=\"0x87\" ");
  const std::string before = imlEntries(sandbox.run("<imlGetLog/>").out);
  ASSERT_FALSE(before.empty());
  const std::pair<const char*, const char*> cases[] = {
      {"<imlSetItemsToRepaired indexList=\"3\"/>", "the maintenance log entry 3 could not be changed"},
      {"<imlIncrementCount indexList=\"6\"/>", "the maintenance log entry 6 could not be changed"},
      {"<imlClearLog/>", "the maintenance log could not be cleared"},
      {"<imlAddMaintenanceNote>note</imlAddMaintenanceNote>", "the maintenance log entry could not be appended"},
  };
  for (const auto& [command, error] : cases) {
    SCOPED_TRACE(command);
    auto result = sandbox.run(command);
    EXPECT_TRUE(isError(result)) << result.out;
    EXPECT_NE(result.out.find(error), std::string::npos) << result.out;
    EXPECT_EQ(imlEntries(sandbox.run("<imlGetLog/>").out), before);
  }
}

// A stored log that no longer reads (a line of it is no hexadecimal entry) is no log to show or change,
// but a clear needs nothing of it: the clear is the way back to a log that reads, its note the one entry.
TEST(LogStoreFaults, ADamagedLogRefusesItsChangesButIsCleared) {
  DefaultMachine sandbox("imldamaged");
  ASSERT_EQ(sandbox.run("<imlIncrementCount indexList=\"0\"/>").exitCode, 0);
  const fs::path state = sandbox.writeDir() / "machine-state" / "iml";
  writeWholeFile(state, readWholeFile(state) + "not an entry\n");
  for (const char* command : {"<imlGetLog/>", "<imlSetItemsToRepaired indexList=\"3\"/>",
                              "<imlAddMaintenanceNote>note</imlAddMaintenanceNote>"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(isError(sandbox.run(command)));
  }
  auto cleared = sandbox.run("<imlClearLog/>");
  ASSERT_EQ(cleared.exitCode, 0) << cleared.out;
  const std::vector<std::string> messages = propertyValues(cleared.out, "message");
  EXPECT_EQ(messages, std::vector<std::string>{"Note: IML cleared by Pellix Diagnostics"}) << cleared.out;
  EXPECT_EQ(propertyValues(sandbox.run("<imlGetLog/>").out, "message"), messages);
}

// A log whose last entry holds the last event number takes no further entry: numbered 0, a note would
// stand below the entries before it, where no change by place reaches it. The entry itself still counts.
TEST(LogStoreFaults, ALogAtTheLastEventNumberRefusesANoteAndStillCounts) {
  DefaultMachine sandbox("imllastnumber");
  sandbox.editMachine("<iml class=\"33\"", "<iml number=\"4294967295\" class=\"33\"");
  auto noted = sandbox.run("<imlAddMaintenanceNote>note</imlAddMaintenanceNote>");
  EXPECT_TRUE(isError(noted)) << noted.out;
  EXPECT_NE(noted.out.find("the maintenance log entry could not be appended"), std::string::npos) << noted.out;
  auto counted = sandbox.run("<imlIncrementCount indexList=\"11\"/>");
  ASSERT_EQ(counted.exitCode, 0) << counted.out;
  const std::vector<std::string> messages = propertyValues(counted.out, "message");
  ASSERT_EQ(messages.size(), 12u) << counted.out;
  EXPECT_EQ(messages.back(), "Note: Replaced fan 4");
  EXPECT_EQ(propertyValues(counted.out, "count").back(), "2");
}

// A private agent directory: only the configuration beside the agent turns the check off.
TEST(LogStoreFaults, AnUnreadableDescriptionIsAnErrorEvenWithoutTheSupportedSystemsCheck) {
  AgentSandbox sandbox("unreadablemachine");
  sandbox.writeConfig("<diagConfig anySystem=\"1\"/>\n");
  fs::remove(sandbox.machineDir() / "machine.xml");
  ASSERT_EQ(::mkfifo((sandbox.machineDir() / "machine.xml").c_str(), 0600), 0);
  for (const char* command : {"<selGetLog/>", "<imlGetLog/>", "<selClearLog/>"}) {
    SCOPED_TRACE(command);
    auto result = sandbox.run(command);
    EXPECT_TRUE(isError(result)) << result.out;
    EXPECT_NE(result.out.find("machine.xml"), std::string::npos) << result.out;
  }
}

// ---- size ----

// A program run to its end with its peak resident size (its own or a waited-for descendant's, in KB).
struct Measured {
  int exitCode = -1;
  std::string out, err;
  long peakKb = 0;
  double cpuSeconds = 0;  // user and system time, the process's and its waited-for descendants'
  double wallSeconds = 0;
};

Measured runMeasured(AgentSandbox& sandbox, const std::string& input, const std::vector<std::string>& arguments) {
  static int counter = 0;
  const fs::path stem = sandbox.root() / ("measured" + std::to_string(++counter));
  writeWholeFile(stem.string() + ".in", input);
  Measured measured;
  const std::string inPath = stem.string() + ".in", outPath = stem.string() + ".out", errPath = stem.string() + ".err",
                    usagePath = stem.string() + ".usage";
  // Through a small launcher: a child forked from this test program would count the program's own pages
  // in its peak.
  std::vector<std::string> text{OSTREL_PEAKOF, usagePath, sandbox.agentPath()};
  text.insert(text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& t : text) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{"OSTRELWRITEDIR=" + sandbox.writeDir().string(),
                                       "OSTRELMACHINE=" + sandbox.machineDir().string(), "OSTRELTIMESCALE=0.05"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("OSTRELWRITEDIR=", 0) && variable.rfind("OSTRELMACHINE=", 0) && variable.rfind("OSTRELTIMESCALE=", 0))
      environment.push_back(variable);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so that a run past its time is killed with the launcher.
    ::setpgid(0, 0);
    int in = ::open(inPath.c_str(), O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  measured.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // No usage file: the launcher itself failed or was killed at the deadline.
  double userSeconds = 0, systemSeconds = 0;
  if (std::sscanf(readWholeFile(usagePath).c_str(), "%ld %lf %lf %d", &measured.peakKb, &userSeconds, &systemSeconds,
                  &measured.exitCode) == 4) {
    measured.cpuSeconds = userSeconds + systemSeconds;
  }
  measured.out = readWholeFile(outPath);
  measured.err = readWholeFile(errPath);
  return measured;
}


// 16-byte SEL records of a few kinds of sensor from the first, numbered from 0.
std::string selRecords(std::size_t count, std::uint8_t firstSensorType = 1) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t sensorType = static_cast<std::uint8_t>(firstSensorType + i % 8), offset = static_cast<std::uint8_t>(i % 6);
    const std::uint32_t time = 0x6A000000u + static_cast<std::uint32_t>(i);
    const std::uint8_t record[16] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x02,
                                     static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8),
                                     static_cast<std::uint8_t>(time >> 16), static_cast<std::uint8_t>(time >> 24),
                                     0x20, 0x00, 0x04, sensorType, 1, 0x6F, offset, 0xFF, 0xFF};
    bytes.append(reinterpret_cast<const char*>(record), sizeof record);
  }
  return bytes;
}

std::string selStateText(const std::string& records) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "reservation 0\n";
  for (std::size_t at = 0; at < records.size(); at += 16) {
    for (std::size_t i = at; i < at + 16; ++i) {
      text += digits[static_cast<std::uint8_t>(records[i]) >> 4];
      text += digits[static_cast<std::uint8_t>(records[i]) & 0xF];
    }
    text += '\n';
  }
  return text;
}

TEST(LogStoreFaults, ALongSelReadsInLinearTimeFromTheBlobAndFromTheState) {
  constexpr std::size_t records = 65535;
  DefaultMachine sandbox("sellong");
  writeWholeFile(sandbox.machineDir() / "sel.bin", selRecords(records));
  for (bool fromState : {false, true}) {
    SCOPED_TRACE(fromState ? "machine-state" : "blob");
    // The state's records are of other sensors than the blob's, so the log tells which was read.
    if (fromState) writeWholeFile(sandbox.writeDir() / "machine-state" / "bmc-sel", selStateText(selRecords(records, 9)));
    const Measured result = runMeasured(sandbox, "<selGetLog/>", {});
    ASSERT_EQ(result.exitCode, 0) << result.out.substr(0, 400);
    const std::string saved = readWholeFile(sandbox.writeDir() / "ipmisellog.xml");
    EXPECT_EQ(totalCount(saved), static_cast<long>(records));
    const std::vector<std::string> types = propertyValues(saved, "sensorType");
    EXPECT_EQ(std::count(types.begin(), types.end(), "Temperature") > 0, !fromState);
    std::printf("selGetLog of %zu records from the %s: %.2f s of processor time, %.2f s elapsed\n", records,
                fromState ? "machine state" : "blob", result.cpuSeconds, result.wallSeconds);
    // Processor time: on a shared machine the elapsed time tells the load, not the work. A read takes
    // 1.1-1.8 s alone and up to 2.1 s on a loaded machine (its processors' shared caches); one that went
    // through the log again for each record would take tens of seconds.
    if (!sanitized) {
      EXPECT_LE(result.cpuSeconds, 4.0);
    }
  }
}

// A sparse file of 1 GB: nothing is stored, but whoever reads it whole holds a gigabyte.
void plantGigabyte(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::remove(path);
  writeWholeFile(path, "");
  fs::resize_file(path, std::uintmax_t{1} << 30);
}

TEST(LogStoreFaults, BlobsAndStateItemsOfAGigabyteAreRefusedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    const char* file;  // in the machine directory ("m/") or the machine state ("s/")
    const char* edit;  // an attribute put in place of the description's own, or null
    const char* editTo;
  } cases[] = {
      {"smbios", "m/smbios.bin", nullptr, nullptr},
      {"sel", "m/sel.bin", nullptr, nullptr},
      {"fru", "m/fru/mezz2-nic.bin", nullptr, nullptr},
      {"spd", "m/spd/rdimm.bin", nullptr, nullptr},
      {"eeprom", "m/big-eeprom.bin", "eeprom=\"", "eepromFile=\"big-eeprom.bin\" unused=\""},
      {"apml", "m/big-apml.bin", "apml=\"", "apmlFile=\"big-apml.bin\" unused=\""},
      {"sel state", "s/bmc-sel", nullptr, nullptr},
      {"iml state", "s/iml", nullptr, nullptr},
      {"spd state", "s/dimm-spd", nullptr, nullptr},
      {"apml state", "s/managementprocessor.apml", nullptr, nullptr},
  };
  constexpr long boundKb = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultMachine sandbox("gigabyte");
    sandbox.writeConfig("<diagConfig anySystem=\"0\"><survey includeIML=\"1\"/></diagConfig>\n");
    writeWholeFile(sandbox.writeDir() / "spdinfo.xml",
                   "<spdDIMMinfo><spdDIMMdata Card='1' DIMM='1' dimmIndex='0' sourceOfDiscovery='dwek' dimmType='12'/></spdDIMMinfo>\n");
    if (c.edit) sandbox.editMachine(c.edit, c.editTo);
    const std::string file = c.file;
    plantGigabyte((file[0] == 'm' ? sandbox.machineDir() : sandbox.writeDir() / "machine-state") / file.substr(2));
    const std::pair<std::string, std::vector<std::string>> runs[] = {
        {"<selGetLog/>", {}},
        {"<imlGetLog/>", {}},
        {"<clearSpdErrors/>", {}},
        {"<job>" + sandbox.withConfigFile("<diagID surveyCapture=\"1\" language=\"en\"/>") + "</job>", {"-idedebug"}},
    };
    for (const auto& [input, arguments] : runs) {
      SCOPED_TRACE(input);
      const Measured run = runMeasured(sandbox, input, arguments);
      EXPECT_NE(run.exitCode, -1);
      if (!sanitized) {
        EXPECT_LT(run.peakKb, boundKb) << run.out.substr(0, 400);
      }
    }
  }
}

// A SEL file the description names that does not read is no empty log: reading and clearing the SEL fail
// naming it. A description without one has an empty SEL.
TEST(LogStoreFaults, ASelFileThatDoesNotReadIsAnErrorNamingIt) {
  enum class Plant { OneRecordTooMany, Missing, Fifo, NoSelDescribed };
  for (Plant plant : {Plant::OneRecordTooMany, Plant::Missing, Plant::Fifo, Plant::NoSelDescribed}) {
    SCOPED_TRACE(static_cast<int>(plant));
    DefaultMachine sandbox("seldamaged");
    const fs::path sel = sandbox.machineDir() / "sel.bin";
    fs::remove(sel);
    if (plant == Plant::OneRecordTooMany) writeWholeFile(sel, selRecords(65536));
    if (plant == Plant::Fifo) {
      ASSERT_EQ(::mkfifo(sel.c_str(), 0600), 0);
    }
    if (plant == Plant::NoSelDescribed) sandbox.editMachine("<sel file=\"sel.bin\"", "<sel");
    for (const char* command : {"<selClearLog/>", "<selGetLog/>"}) {
      SCOPED_TRACE(command);
      auto result = sandbox.run(command);
      if (plant == Plant::NoSelDescribed) {
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_TRUE(propertyValues(result.out, "sensorName").empty()) << result.out;
        continue;
      }
      EXPECT_TRUE(isError(result)) << result.out;
      EXPECT_NE(result.out.find("the system event log cannot be read: the blob " + sel.string() + " cannot be read"),
                std::string::npos)
          << result.out;
    }
    // The refused clear left the controller's log alone.
    if (plant != Plant::NoSelDescribed) {
      EXPECT_FALSE(fs::exists(sandbox.writeDir() / "machine-state" / "bmc-sel"));
    }
  }
}

TEST(LogStoreFaults, AnOversizedBlobIsNamedInTheDebugOutput) {
  DefaultMachine sandbox("blobnamed");
  plantGigabyte(sandbox.machineDir() / "sel.bin");
  auto result = sandbox.run("<selGetLog/>", {"debug"});
  EXPECT_NE(result.err.find((sandbox.machineDir() / "sel.bin").string() +
                            " cannot be read: 1073741824 bytes, larger than its size limit of"),
            std::string::npos)
      << result.err.substr(0, 2000);
}

}  // namespace
