/*
 * Checks how the version structure gets its entries: a file date from the current directory joined
 * with a version, which a program gives by answering a command and a component through its
 * identification result. Most tests put a function in place of the command runner that writes the
 * chosen answer to the request's stdoutPath, where programVersionText then reads it. One test
 * forks a process that ends in the middle of an answer, and the last one runs the built agent. The
 * write directory outlives a single test, so tests that depend on an earlier version file write or
 * remove it first.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/config/buildversion.h"
#include "common/config/fileutils.h"
#include "frontend/benchagent/surveyreport.h"
#include "frontend/benchagent/surveytestsupport.h"
#include "platform/files/fs.h"

namespace {

using surveytest::names;
using surveytest::writeText;
using Names = std::vector<std::string>;

// A file in the current directory whose last change is noon of the given local day.
void makeFileOfDay(const std::string& name, int year, int month, int day) {
  // The file must be written before its time is set, since writing would move the time to now.
  writeText(name, "x");
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2021, 3, 7 is stored as 121, 2, 7;
  // fileDateText adds both offsets back and gives "3/7/2021".
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving time applies on that day.
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  std::filesystem::last_write_time(name, std::chrono::file_clock::from_sys(when));
}

// Builds the identification results that componentVersionText searches, in the order given.
xml::XmlElement idResults(const std::vector<std::pair<std::string, std::string>>& componentVersions) {
  xml::XmlElement root("diagOutput");
  for (const auto& [component, version] : componentVersions) {
    xml::XmlElement result("idResult");
    result.setAttribute("component", component);
    // An empty version leaves the attribute out, which stands for a component that reported none.
    if (!version.empty()) result.setAttribute("diagVersion", version);
    root.appendChild(result);
  }
  return root;
}

// The three texts of a version entry as one comparable value, so whole lists can be checked at
// once.
struct Entry {
  std::string name, caption, description;
  bool operator==(const Entry&) const = default;
};
// Lets a failed comparison print the entries as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.name << "|" << e.caption << "|" << e.description;
}

std::vector<Entry> entries(xml::XmlElement& versions) {
  std::vector<Entry> result;
  for (xml::XmlElement* e : versions.childElements())
    result.push_back({e->getAttribute("name"), e->getAttribute("caption"), e->getAttribute("description")});
  return result;
}

// A test may replace the command runner without restoring it, because the inherited TearDown puts
// the previous one back.
class SurveyVersion : public surveytest::SurveyTest {};

TEST_F(SurveyVersion, ListsAnsweringProgramsThenLoadedComponentsInConfigurationOrder) {
  makeFileOfDay("benchagent", 2021, 3, 7);
  makeFileOfDay("ostreltc", 2020, 11, 25);
  makeFileOfDay("libzeta.so", 2019, 1, 2);
  makeFileOfDay("lib.nic.bench.so", 2022, 12, 31);
  makeFileOfDay("libnoversion.so", 2022, 1, 1);
  makeFileOfDay("libdiskbench.so", 2022, 1, 1);
  // "ostrel" answers but has no file here; a program without a date gets no entry but is still run.
  answers_ = {{"ostrel", "<diagVersion>0.9</diagVersion>"},
              {"benchagent", "<diagVersion>5.1.0 (x86_64)</diagVersion>"},
              {"ostreltc", "<diagVersion>5.1.1</diagVersion>"}};
  // Four entries must drop out, each for its own reason: libdiskbench.so is not loaded, cdm is not
  // a tc element, libmissing.so has no file and so no date, and libnoversion.so reported no
  // version.
  writeText("diagconfig.xml",
            "<diagConfig><tc name='libzeta.so' load='1'/><tc name='libdiskbench.so' load='0'/>"
            "<cdm name='cdm' load='1'/><tc name='libmissing.so' load='1'/><tc name='libnoversion.so' load='1'/>"
            "<tc name='lib.nic.bench.so' load='1'/></diagConfig>");
  // The results stand in another order than the configuration, with lib.nic.bench.so ahead of
  // libzeta.so, so the expected list shows that the configuration sets the order.
  xml::XmlElement input = idResults({{"lib.nic.bench.so", "7.7"},
                                     {"libzeta.so", "1.0"},
                                     {"libdiskbench.so", "9.0"},
                                     {"libmissing.so", "2.0"},
                                     {"libnoversion.so", ""},
                                     {"cdm", "3.3"}});
  xml::XmlElement versions = buildVersionStructure(input);
  EXPECT_EQ(versions.getAttribute("name"), "diagVersion");
  EXPECT_EQ(versions.getAttribute("caption"), "Version Information for Pellix Diagnostics");
  EXPECT_EQ(entries(versions), (std::vector<Entry>{
                                   {"benchagent", "benchagent", "3/7/2021 - Version 5.1.0 (x86_64)"},
                                   {"ostreltc", "ostreltc", "11/25/2020 - Version 5.1.1"},
                                   {"libzeta_so", "libzeta.so", "1/2/2019 - Version 1.0"},
                                   {"lib_nic_bench_so", "lib.nic.bench.so", "12/31/2022 - Version 7.7"},
                               }));

  // Every program ran from the current directory, never through the search path, its answer going to a
  // file of the write directory, which then stands as its version file, and nothing else is left.
  ASSERT_EQ(commands_.size(), 3u);
  const char* programs[] = {"ostrel", "benchagent", "ostreltc"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(commands_[i].argv,
              (std::vector<std::string>{joinPath(platform::currentDirectory(), programs[i]), "-diagversion"}));
    const std::string versionFile = joinPath(getWriteDirectory(), std::string(programs[i]) + ".version");
    // Only the directory is compared, because the file name carries the process id.
    EXPECT_EQ(std::filesystem::path(commands_[i].stdoutPath).parent_path(), std::filesystem::path(getWriteDirectory()));
    // The answer file has been renamed to the version file, so its own name no longer exists.
    EXPECT_FALSE(platform::entryExists(commands_[i].stdoutPath));
    std::string kept;
    EXPECT_TRUE(platform::readFile(versionFile, kept));
    EXPECT_EQ(kept, answers_[programs[i]]);
  }
}

TEST_F(SurveyVersion, ProgramWithoutAnAnswerGetsNoEntry) {
  // The program has a file date, so only the missing version can keep its entry out.
  makeFileOfDay("benchagent", 2021, 3, 7);
  struct Case {
    const char* title;
    platform::CommandRunner runner;
  };
  // An earlier build's answer is there, but the program gives no new one.
  const std::string versionFile = joinPath(getWriteDirectory(), "benchagent.version");
  // programVersionText does not look at the runner's return value; the answer file decides. An
  // empty file is loaded and gives an empty text, while a missing file makes it delete the old
  // version file and return early.
  const std::vector<Case> cases = {
      {"empty output", [](const platform::CommandRequest& r) {
         writeText(r.stdoutPath, "");
         return 0;
       }},
      {"not started, no output file", [](const platform::CommandRequest&) { return -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Written anew for each case, since the call below replaces or deletes it. If the old text
    // were ever read, the version would come out as "0.0.1 old".
    writeText(versionFile, "<diagVersion>0.0.1 old</diagVersion>");
    platform::setCommandRunner(c.runner);
    EXPECT_EQ(programVersionText("benchagent"), "");
    xml::XmlElement versions("structure");
    addProgramVersion("benchagent", versions);
    EXPECT_EQ(versions.childCount(), 0u);
  }
}

// Two surveys built at once share the write directory and its version files: while this build's program
// answers, the other build's clean-up deletes the version file, or its redirection empties it. This build
// still reads its own program's answer, and leaves it as the version file.
TEST_F(SurveyVersion, AnotherBuildMeanwhileTakesNothingFromTheAnswer) {
  makeFileOfDay("benchagent", 2021, 3, 7);
  const std::string versionFile = joinPath(getWriteDirectory(), "benchagent.version");
  struct Case {
    const char* title;
    // What the other build does to the shared version file while this one waits for its answer.
    std::function<void()> otherBuild;
  };
  const std::vector<Case> cases = {
      {"its clean-up deletes the file", [&] { std::filesystem::remove(versionFile); }},
      {"its redirection empties the file", [&] { writeText(versionFile, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The interference comes after the answer is written and before the runner returns, which is
    // just before programVersionText reads it. The answer survives because it lies in a file named
    // after this process, not in the version file.
    platform::setCommandRunner([&](const platform::CommandRequest& r) {
      writeText(r.stdoutPath, "<diagVersion>5.1.0 (x86_64)</diagVersion>");
      c.otherBuild();
      return 0;
    });
    xml::XmlElement versions("structure");
    addProgramVersion("benchagent", versions);
    EXPECT_EQ(entries(versions), (std::vector<Entry>{{"benchagent", "benchagent", "3/7/2021 - Version 5.1.0 (x86_64)"}}));
    std::string kept;
    EXPECT_TRUE(platform::readFile(versionFile, kept));
    // The rename comes after the interference, so the full answer ends up as the version file
    // whether that file was deleted or emptied.
    EXPECT_EQ(kept, "<diagVersion>5.1.0 (x86_64)</diagVersion>");
  }
}

// A build killed while its program answered leaves the answer's file; the next build removes it, and the
// write directory keeps the version file alone.
TEST_F(SurveyVersion, AnAnswerLeftByAKilledBuildGoesAtTheNextBuild) {
  const std::string versionFile = joinPath(getWriteDirectory(), "benchagent.version");
  // An earlier test may have left a version file, which would upset the count of files below.
  std::filesystem::remove(versionFile);
  // The child has its own process id, so its answer file gets a name the parent never uses. The
  // parent can therefore only get rid of it through the removal of abandoned temporaries.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Changes the runner in the child's copy of the process only; the parent keeps the one from
    // SetUp.
    platform::setCommandRunner([](const platform::CommandRequest& r) -> int {
      // The process ends inside the runner, before the rename is set up, so the unfinished answer
      // stays under its temporary name. Using _exit also skips the exit handlers and static
      // destructors copied from the parent.
      writeText(r.stdoutPath, "<diagVersion>5.1");
      ::_exit(0);
    });
    programVersionText("benchagent");
    ::_exit(1);
  }
  int status = 1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Status 0 comes only from the exit inside the runner, so it proves that the answer was written;
  // a normal return from programVersionText would end in status 1.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Lists the files whose names start with "benchagent.version", which covers both the version
  // file and the temporaries named after it.
  const auto left = [&] {
    Names files;
    for (const auto& entry : std::filesystem::directory_iterator(getWriteDirectory()))
      if (entry.path().filename().string().rfind("benchagent.version", 0) == 0) files.push_back(entry.path().filename());
    return files;
  };
  ASSERT_EQ(left().size(), 1u) << "the killed build's answer";
  answers_ = {{"benchagent", "<diagVersion>5.2</diagVersion>"}};
  EXPECT_EQ(programVersionText("benchagent"), "5.2");
  EXPECT_EQ(left(), Names{"benchagent.version"});
}

TEST_F(SurveyVersion, BrokenInputsEndTheBuild) {
  // No component results are needed, because the programs are asked before the configuration is
  // read.
  xml::XmlElement input = idResults({});
  // ostrel is asked first and has no answer here, which is no error; the mismatched end tag in the
  // next answer is what ends the build.
  answers_ = {{"benchagent", "<diagVersion>5.1</diagVersio>"}};
  EXPECT_THROW(buildVersionStructure(input), xml::XmlParsingError);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  answers_ = {{"benchagent", std::string("\xff\xfe<\0v\0/\0>\0", 8)}};
  EXPECT_THROW(buildVersionStructure(input), std::runtime_error);
  // Without answers the programs merely get no entries, so the build goes on to the configuration
  // and fails on the missing file.
  answers_.clear();
  std::filesystem::remove("diagconfig.xml");
  EXPECT_THROW(buildVersionStructure(input), std::runtime_error);
}

TEST_F(SurveyVersion, TextHelpers) {
  makeFileOfDay("dated", 2024, 2, 29);
  struct DateCase {
    const char* file;
    const char* expected;
  };
  // A missing file and an empty name both give an empty text instead of an exception.
  for (const DateCase& c : {DateCase{"dated", "2/29/2024"}, DateCase{"absent", ""}, DateCase{"", ""}})
    EXPECT_EQ(fileDateText(c.file), c.expected) << c.file;

  struct NameCase {
    const char* name;
    const char* expected;
  };
  // Each dot is replaced on its own, so two in a row become two underscores and a final one is
  // kept as well.
  for (const NameCase& c : {NameCase{"benchagent", "benchagent"}, NameCase{"libdiskbench.so", "libdiskbench_so"},
                            NameCase{"a..b.", "a__b_"}})
    EXPECT_EQ(versionEntryName(c.name), c.expected);

  // The component is matched by its exact name, compared as text whatever it holds.
  xml::XmlElement input = idResults({{"libdisk.so.1", "1"}, {"libdisk.so", "2"}, {"lib'x].so", "3"}});
  // libdisk.so.1 stands first in the input, so a match on the beginning of the name would give
  // "1".
  EXPECT_EQ(componentVersionText("libdisk.so", input), "2");
  // The quote and the bracket would break the path if the name were put in unquoted.
  EXPECT_EQ(componentVersionText("lib'x].so", input), "3");
  EXPECT_EQ(componentVersionText("libdisk", input), "");

  // An entry needs all three texts.
  xml::XmlElement versions("structure");
  // Each call leaves out a different one of the three texts.
  addVersionEntry("", "1/1/2020", "1", versions);
  addVersionEntry("a", "", "1", versions);
  addVersionEntry("a", "1/1/2020", "", versions);
  EXPECT_EQ(versions.childCount(), 0u);
}

// The real runner against the real agent: it answers "-diagversion" with its build version.
TEST_F(SurveyVersion, TheAgentReportsItsOwnVersion) {
  const std::string agent = joinPath(OSTREL_BIN_DIR, "benchagent");
  if (!fileExists(agent)) GTEST_SKIP() << "benchagent is not built";
  // programVersionText looks for the program in the current directory, which is dir_ during a
  // test.
  std::filesystem::copy_file(agent, joinPath(dir_, "benchagent"));
  platform::setCommandRunner(nullptr);
  // The expected text is the version built into this test program, so the agent must come from the
  // same build.
  EXPECT_EQ(programVersionText("benchagent"), getBuildVersionText());
}

}  // namespace
