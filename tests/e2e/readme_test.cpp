// The README's "How to use it" section, run as written in a fresh copy of the clone: its shell blocks,
// in order, from the top of the clone, with the built programs where a build puts them.
#include <gtest/gtest.h>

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

// A clone's files the section uses, the build's programs in build/default/bin as a build leaves them.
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
    std::error_code error;
    fs::copy(OSTREL_BIN_DIR, root_ / "build/default/bin", fs::copy_options::recursive | fs::copy_options::create_hard_links,
             error);
    if (error) fs::copy(OSTREL_BIN_DIR, root_ / "build/default/bin", fs::copy_options::recursive);
    fs::copy(source / "scripts", root_ / "scripts", fs::copy_options::recursive);
    fs::copy(source / "machines/host", root_ / "machines/host", fs::copy_options::recursive);
  }
  ~FreshClone() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  agenttest::RunResult run(const std::string& block) {
    // Temporary files (the demo's write directory and agent copy) stay inside the clone's directory.
    return agenttest::runProgram("/bin/bash", {"-e", "-c", "cd '" + root_.string() + "'\n" + block}, "",
                                 {{"TMPDIR", (root_ / "tmp").string()}}, root_ / "tmp", std::chrono::seconds(280));
  }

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
}

}  // namespace
