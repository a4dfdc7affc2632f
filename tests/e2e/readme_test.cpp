// The README's "How to use it" and "Driving every component" sections, run as written in a fresh copy of
// the clone: their shell blocks, in order, from the top of the clone, whose build/default/bin is this
// build's bin/ as the build laid it out (and its tools beside it, the operator's input tool among them).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent_harness.h"

namespace {

namespace fs = agenttest::fs;

// The shell blocks of the README's section of that heading.
std::vector<std::string> shellBlocks(const std::string& heading) {
  std::istringstream lines(agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "README.md"));
  std::vector<std::string> blocks;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## " + heading;
    if (!inSection) continue;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      if (inBlock) blocks.emplace_back();
      continue;
    }
    if (inBlock) blocks.back() += line + "\n";
  }
  return blocks;
}

// A clone's files the section uses; its build/default/bin and build/default/tools are this build's own
// (the programs run where the build put them, whichever preset built them).
class FreshClone {
 public:
  FreshClone() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-readme-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    const fs::path source(OSTREL_SOURCE_DIR);
    fs::create_directories(root_ / "build/default");
    fs::create_directories(root_ / "machines");
    fs::create_directories(root_ / "tmp");
    fs::create_directory_symlink(OSTREL_BIN_DIR, root_ / "build/default/bin");
    fs::create_directory_symlink(fs::path(OSTREL_INPUT_TOOL).parent_path(), root_ / "build/default/tools");
    fs::copy(source / "scripts", root_ / "scripts", fs::copy_options::recursive);
    fs::copy(source / "machines/host", root_ / "machines/host", fs::copy_options::recursive);
  }
  ~FreshClone() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  agenttest::RunResult run(const std::string& block, std::chrono::seconds deadline = std::chrono::seconds(280)) {
    // Temporary files (the demo's write directory and agent copy) stay inside the clone's directory.
    return agenttest::runProgram("/bin/bash", {"-e", "-c", "cd '" + root_.string() + "'\n" + block}, "",
                                 {{"TMPDIR", (root_ / "tmp").string()}}, root_ / "tmp", deadline);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(Readme, TheHowToUseItCommandsRunAsWritten) {
  const std::vector<std::string> blocks = shellBlocks("How to use it");
  ASSERT_EQ(blocks.size(), 2u);
  FreshClone clone;

  agenttest::RunResult jobs = clone.run(blocks[0]);
  ASSERT_EQ(jobs.exitCode, 0) << jobs.out << jobs.err;
  // The identification's devices, both tests passed, the cancel, and the record in testlog.xml.
  EXPECT_NE(jobs.out.find("name=\"sasDisk0\""), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find(" currentState=\"passed\"\n currentState=\"passed\""), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find("\ncanceled\n"), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find("<testLogRecord component=\"libdiskbench.so\" device=\"sasDisk0\" test=\"SeqReadTest\""),
            std::string::npos)
      << jobs.out;
  EXPECT_NE(jobs.out.find("test=\"addressTest\""), std::string::npos) << jobs.out;
  // What each test did, from its output element: the blocks read, the memory tested, its chunks and share.
  EXPECT_NE(jobs.out.find("SeqReadTest:\nSEQUENTIAL READ Access Test\nBlock: 0-100000 (100000)"), std::string::npos)
      << jobs.out;
  for (const char* line : {"addressTest:\nMemory asked for: ", "\nMemory tested: ", " chunks of "})
    EXPECT_NE(jobs.out.find(line), std::string::npos) << line << "\n" << jobs.out;
  // The test log's records carry the tests' own captions, though the run command named none.
  EXPECT_NE(jobs.out.find("test=\"SeqReadTest\" testCaption=\"Sequential Read Test\""), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find("test=\"addressTest\" testCaption=\"Address Test\""), std::string::npos) << jobs.out;

  agenttest::RunResult host = clone.run(blocks[1]);
  ASSERT_EQ(host.exitCode, 0) << host.out << host.err;
  EXPECT_NE(host.out.find("demo: surveying this host through machines/host"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("demo: survey report (getProcessResult)"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("components that answered: "), std::string::npos) << host.out;
  // The demo's copy of the survey result is as private as the survey files beside it.
  const std::string label = "  job result:    ";
  const std::size_t at = host.out.find(label);
  ASSERT_NE(at, std::string::npos) << host.out;
  const fs::path result = host.out.substr(at + label.size(), host.out.find('\n', at) - at - label.size());
  ASSERT_TRUE(fs::is_regular_file(result)) << result;
  EXPECT_EQ(static_cast<unsigned>(fs::status(result).permissions() & fs::perms::all), 0600u) << result;
  // The agent copy the survey ran from goes with the demo; its write directory stays.
  for (const fs::directory_entry& left : fs::directory_iterator(clone.root() / "tmp"))
    EXPECT_NE(left.path().filename().string().rfind("ostrel-demo-host-", 0), 0u) << left.path();
  EXPECT_TRUE(fs::exists(result.parent_path())) << result;
}

// The host demo's look at the block layer's disks, on a tree of its own: it names a disk whose node
// cannot be opened, opens each node as the agent does (read-only, non-blocking: a blocking open of a
// drive's node may close its tray, and one of a FIFO never returns), and leaves out what the survey lists
// as no disk (an optical drive's sr node, a multipath disk's hidden path).
TEST(Readme, TheHostDemoLooksOnlyAtTheDisksAndNeverWaitsOnANode) {
  FreshClone clone;
  const fs::path tree = clone.root() / "fixture";
  for (const char* disk : {"vdb", "vdd"}) {
    fs::create_directories(tree / "sys/block" / disk / "queue");
    agenttest::writeWholeFile(tree / "sys/block" / disk / "size", "2048\n");
    agenttest::writeWholeFile(tree / "sys/block" / disk / "queue/logical_block_size", "512\n");
  }
  fs::create_directories(tree / "sys/block/sr0/device");
  agenttest::writeWholeFile(tree / "sys/block/sr0/device/type", "5\n");
  fs::create_directories(tree / "sys/block/vdc");
  agenttest::writeWholeFile(tree / "sys/block/vdc/hidden", "1\n");
  // vdb's node opens only without blocking; vdd, sr0 and vdc have none.
  fs::create_directories(tree / "dev");
  ASSERT_EQ(::mkfifo((tree / "dev/vdb").c_str(), 0600), 0);
  fs::create_directories(clone.root() / "machines/fixture");
  const std::string sys = (tree / "sys").string(), dev = (tree / "dev").string();
  agenttest::writeWholeFile(clone.root() / "machines/fixture/machine.xml",
                            "<machine name=\"fixture\"><operatingSystem source=\"host\"/>"
                            "<smbios source=\"host\" sysfs=\"" + sys + "\"/>"
                            "<storage source=\"host\" sysfs=\"" + sys + "\" dev=\"" + dev + "\"/></machine>\n");

  const std::string command = "OSTREL_DEMO_BIN=build/default/bin OSTRELMACHINE=machines/fixture scripts/demo\n";
  agenttest::RunResult demo = clone.run(command, std::chrono::seconds(120));
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("demo: " + (tree / "dev/vdd").string() + " cannot be opened for reading"), std::string::npos)
      << demo.out;
  for (const char* none : {"dev/vdb ", "dev/sr0 ", "dev/vdc "})
    EXPECT_EQ(demo.out.find(none), std::string::npos) << none << "\n" << demo.out;
  EXPECT_NE(demo.out.find("demo: survey report (getProcessResult)"), std::string::npos) << demo.out;
}

// The section's two blocks: every component but the mouse, and the mouse (after the first block's
// functions, in the same shell).
std::vector<std::string> drivingBlocks() {
  std::vector<std::string> blocks = shellBlocks("Driving every component");
  if (blocks.size() != 2) return blocks;
  const std::size_t functions = blocks[0].find("state() {"), steps = blocks[0].find("\n# 1. ");
  if (functions == std::string::npos || steps == std::string::npos) return {};
  blocks[1] = blocks[0].substr(functions, steps - functions) + blocks[1];
  return blocks;
}

// Every component through the agent: the catalog, one test of each that offers one (factory mode in a
// private copy, the operator's answers), a parameter left out, the error log and a cancel.
TEST(Readme, TheDrivingEveryComponentCommandsRunAsWritten) {
  const std::vector<std::string> blocks = drivingBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  FreshClone clone;
  const std::string shippedConfig = agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "diagconfig.xml");

  agenttest::RunResult run = clone.run(blocks[0]);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string& out = run.out;
  const char* const components[] = {"libdiskbench.so",    "libnicbench.so",    "libthermalbench.so", "libboardbench.so",
                                    "libmgmtbench.so",    "librambench.so",    "libdisplaybench.so", "libsoundbench.so",
                                    "libinventorybench.so", "libportbench.so", "libuartbench.so",    "libtypingbench.so",
                                    "libpointerbench.so"};
  for (const char* component : components)
    EXPECT_NE(out.find(std::string(" component=\"") + component + "\"\n"), std::string::npos) << component << "\n" << out;
  // The catalog's parameters of the test that fails without one.
  EXPECT_NE(out.find("<parameter name=\"enabled\" type=\"ENUM\" defaultValue=\"Enabled\""), std::string::npos) << out;
  // One passed test of each of the eleven components that offer tests, the mouse aside, the unattended
  // ones in one job.
  for (const char* line :
       {"libdiskbench.so testUnitReadyTest passed\n", "libnicbench.so MACaddrVerifyTest passed\n",
        "libthermalbench.so TemperatureSensorCheck passed\n", "libboardbench.so FanStatusTest passed\n",
        "libmgmtbench.so SecurityJumperTest passed\n", "librambench.so addressTest passed\n",
        "libuartbench.so registerTest passed\n", "libportbench.so descTest passed\n",
        "libtypingbench.so ledTest passed\n", "libsoundbench.so continuousToneTest passed\n",
        "libdisplaybench.so PowerManagementTest passed\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_NE(out.find("tests in the result: 8\n"), std::string::npos) << out;
  // Left out, the parameter is not its default: the test fails, and errorlog.xml says why.
  EXPECT_NE(out.find("libmgmtbench.so SecurityJumperTest failed\ntests in the result: 1\n"
                     " caption=\"XMC Security Jumper is set to enable security\""),
            std::string::npos)
      << out;
  // The operator's prompts, each answered with its first button, under the asking test's own caption
  // though the run command named none.
  for (const char* prompt : {"Full LED Test: Verify Node: 3 Are all keyboard LEDs on or blinking?",
                             "Continuous tone test: Verify Node: 3 Did you hear a tone?",
                             "Power Management Test: Verify Node: 3 Did the screen go blank for about 2 seconds"})
    EXPECT_NE(out.find(prompt), std::string::npos) << prompt << "\n" << out;
  // The canceled test: no result and no record in either log.
  EXPECT_NE(out.find("canceled\ntests in the result: 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/testlog.xml:0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("/errorlog.xml:0\n"), std::string::npos) << out;
  for (const char* file : {"\nerrorlog.xml\n", "\ntestlog.xml\n", "\nlibdiskbench.so.dat\n"})
    EXPECT_NE(out.find(file), std::string::npos) << file << out;
  // Factory mode was the copy's: the shipped configuration is as it was.
  EXPECT_EQ(agenttest::readWholeFile(fs::path(OSTREL_BIN_DIR) / "diagconfig.xml"), shippedConfig);
}

// The mouse, off the installed system, answered by the operator's clicks.
TEST(Readme, TheDrivingEveryComponentMouseCommandsRunAsWritten) {
  const std::vector<std::string> blocks = drivingBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  FreshClone clone;
  agenttest::RunResult run = clone.run(blocks[1]);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("libpointerbench.so pointerTest passed\ntests in the result: 1\n"), std::string::npos)
      << run.out;
}

// The list of settings read from the environment names every one the shipped programs and components
// read: each name of that form held as a text of its own in one of them.
TEST(Readme, TheSettingsListNamesEverySettingTheProgramsRead) {
  const std::string readme = agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "README.md");
  const std::size_t from = readme.find("Settings read from the environment:"),
                    to = readme.find("The programs' own directory is only read");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string list = readme.substr(from, to - from);
  // The simulated firmware's table carries this one as its maker's text, read by nobody.
  const std::set<std::string> notSettings = {"OSTRELSIMRSDT"};
  const std::regex setting("(OSTREL[A-Z_]+|EMBERLIN)");
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(OSTREL_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    const bool program = name == "benchagent" || name == "benchagent.dl" || name == "ostreltc" ||
                         name == "ostrelcdm" || (name.rfind("lib", 0) == 0 && entry.path().extension() == ".so");
    if (!program) continue;
    const std::string bytes = agenttest::readWholeFile(entry.path());
    for (std::size_t start = 0; start < bytes.size();) {
      const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
      const std::string text = bytes.substr(start, end - start);
      const bool candidate = text.rfind("OSTREL", 0) == 0 || text == "EMBERLIN";
      if (candidate && std::regex_match(text, setting) && !notSettings.count(text)) found.insert(text);
      start = end + 1;
    }
  }
  for (const char* known : {"OSTRELWRITEDIR", "OSTRELMACHINE", "EMBERLIN"}) EXPECT_TRUE(found.count(known)) << known;
  for (const std::string& name : found) EXPECT_NE(list.find("`" + name + "`"), std::string::npos) << name;
}

// The Layout section names every family folder of the layers it lists: each folder of src/platform,
// src/common, src/vm and src/tc that has a README appears, as "name/", in its layer's entry.
TEST(Readme, TheLayoutNamesEveryFolderOfEachLayer) {
  const fs::path source(OSTREL_SOURCE_DIR);
  std::istringstream lines(agenttest::readWholeFile(source / "README.md"));
  // Each layer's entry: its first line and the indented lines that carry it on.
  std::map<std::string, std::string> entries;
  bool inLayout = false;
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) inLayout = line == "## Layout";
    if (!inLayout) continue;
    if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') {
      current = line.substr(4, line.find(' ', 4) - 4);
      entries[current] = line;
    } else if (!current.empty() && line.rfind("     ", 0) == 0) {
      entries[current] += " " + line;
    }
  }
  for (const char* layer : {"src/platform/", "src/common/", "src/vm/", "src/tc/"}) {
    ASSERT_EQ(entries.count(layer), 1u) << layer;
    const std::string& entry = entries[layer];
    for (const auto& folder : fs::directory_iterator(source / layer)) {
      if (!fs::exists(folder.path() / "README.md")) continue;
      const std::string name = folder.path().filename().string() + "/";
      bool named = false;
      for (std::size_t at = entry.find(name); at != std::string::npos && !named; at = entry.find(name, at + 1))
        named = at == 0 || !(std::isalnum(static_cast<unsigned char>(entry[at - 1])) || entry[at - 1] == '/');
      EXPECT_TRUE(named) << layer << " lacks " << name << ":\n" << entry;
    }
  }
}

}  // namespace
