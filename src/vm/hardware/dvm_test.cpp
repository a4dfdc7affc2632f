// The run-environment queries. The configuration is loaded once per process from the current
// directory, so every configuration case runs in a forked child of its own.
#include "vm/hardware/dvm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "vm/hardware/kernelmodulelist.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

class DvmConfig : public ::testing::Test {
 protected:
  // The query's answer in a fresh process that runs in a directory holding this configuration.
  int answerWith(const char* config, const std::function<int()>& query) {
    if (config != nullptr) std::ofstream(dir_ / "diagconfig.xml") << config;
    pid_t child = fork();
    if (child == 0) {
      fs::current_path(dir_);
      // What the test program loaded before stays behind: the child reads as a new process does.
      vm::detail::resetDiagConfigForTests();
      _exit(query());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempDir temp_{"ostrel-dvm"};
  fs::path dir_ = temp_.path;
};

}  // namespace

TEST_F(DvmConfig, ElementAndAttributeEntries) {
  struct Case {
    const char* config;  // null: no file
    std::int32_t (*query)();
    int expected;
  };
  const Case cases[] = {
      {nullptr, dvmIsFactory, 0},
      {nullptr, dvmUseHealthDriver, 1},
      {"", dvmIsTrebuk, 0},
      {"<diagConfig><factory/></diagConfig>", dvmIsFactory, 1},
      {"<diagConfig><FACTORY/></diagConfig>", dvmIsFactory, 1},
      {"<diagConfig><mode><factory/></mode></diagConfig>", dvmIsFactory, 0},
      {"<diagConfig><!-- <factory/> --><mode caption=\"Factory\"/></diagConfig>", dvmIsFactory, 0},
      {"<diagConfig><!-- a factory element --><mode caption=\"factory\"/></diagConfig>", dvmIsFactory, 0},
      {"<diagConfig><mode/><Factory/></diagConfig>", dvmIsFactory, 1},
      {"<diagConfig><mode caption=\"factory\"/><factory/></diagConfig>", dvmIsFactory, 1},
      {"<diagConfig><trebuk flavour=\"x\"/></diagConfig>", dvmIsTrebuk, 1},
      {"<diagConfig><vm healthDriver=\"0\"/></diagConfig>", dvmUseHealthDriver, 0},
      {"<diagConfig><vm healthDriver=\"no\"/></diagConfig>", dvmUseHealthDriver, 1},
      {"<diagConfig><vm healthDriver=\"false\"/></diagConfig>", dvmUseHealthDriver, 1},
      {"<diagConfig><mode surveyOnly=\"1\" envior=\"online\"/></diagConfig>", dvmIsSurveyOnly, 1},
      {"<diagConfig><mode surveyOnly=\"1\" envior=\"Online\"/></diagConfig>", dvmIsSurveyOnly, 0},
      {"<diagConfig><mode surveyOnly=\"yes\" envior=\"online\"/></diagConfig>", dvmIsSurveyOnly, 0},
      {"<diagConfig><factory/><mode surveyOnly=\"1\" envior=\"factory\"/></diagConfig>", dvmIsSurveyOnly, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config == nullptr ? "(no file)" : c.config);
    fs::remove(dir_ / "diagconfig.xml");
    EXPECT_EQ(answerWith(c.config, [&] { return static_cast<int>(c.query()); }), c.expected);
  }
}

TEST_F(DvmConfig, MalformedConfigurationCountsAsEmptyAndNeverFailsAQuery) {
  // Tens: the factory query (0 as for no configuration), units: the health driver (1 likewise); a
  // query that throws answers 9. The file is not read again when it is mended.
  EXPECT_EQ(answerWith("<diagConfig><factory/><vm healthDriver=\"0\"", [this] {
              auto ask = [](std::int32_t (*query)()) {
                try {
                  return static_cast<int>(query());
                } catch (...) {
                  return 9;
                }
              };
              int first = ask(dvmIsFactory) * 10 + ask(dvmUseHealthDriver);
              std::ofstream(dir_ / "diagconfig.xml") << "<diagConfig><factory/></diagConfig>";
              return first * 100 + ask(dvmIsFactory);
            }),
            100);
}

TEST_F(DvmConfig, ConfigurationThatCannotBeReadFailsTheQueryAndIsReadAgain) {
  // Tens: the factory query through a link to a factory configuration (9: it threw, naming the file);
  // units: the same query once the link has made way for the file.
  std::ofstream(dir_ / "factory.xml") << "<diagConfig><factory/></diagConfig>";
  EXPECT_EQ(answerWith(nullptr, [this] {
              fs::create_symlink(dir_ / "factory.xml", dir_ / "diagconfig.xml");
              int first = 0;
              try {
                first = dvmIsFactory();
              } catch (const std::runtime_error& error) {
                const std::string what = error.what();
                first = what.find("diagconfig.xml cannot be read: a link") != std::string::npos ? 9 : 8;
              }
              fs::remove(dir_ / "diagconfig.xml");
              fs::copy_file(dir_ / "factory.xml", dir_ / "diagconfig.xml");
              return first * 10 + dvmIsFactory();
            }),
            91);
}

TEST_F(DvmConfig, ConfigurationIsReadOncePerProcess) {
  // Created after the first query: not seen by that process.
  EXPECT_EQ(answerWith(nullptr, [this] {
              int before = dvmIsFactory();
              std::ofstream(dir_ / "diagconfig.xml") << "<diagConfig><factory/></diagConfig>";
              return before * 10 + dvmIsFactory();
            }),
            0);
}

TEST_F(DvmConfig, EnvironmentNameOfSurveyOnlyPrefersFactoryToTheDisc) {
  EXPECT_EQ(answerWith("<diagConfig><factory/><mode surveyOnly=\"1\" envior=\"diagscd\"/></diagConfig>", [] {
              setenv("OSTREL_CD", "", 1);
              return dvmIsSurveyOnly();
            }),
            0);
}

TEST_F(DvmConfig, KernelModuleListLeavesOutTheNetworkModuleInFactoryMode) {
  auto count = [] { return static_cast<int>(KernelModuleList().getModules().size()); };
  EXPECT_EQ(answerWith("<diagConfig/>", count), 4);
  EXPECT_EQ(answerWith("<diagConfig><factory/></diagConfig>", count), 3);
  EXPECT_EQ(answerWith("<diagConfig/>", [] {
              KernelModuleList list;
              return list.needsLoading() ? 1 : (list.getModules()[0].first == "ipmi_si" ? 0 : 2);
            }),
            0);
}

TEST(DvmEnvironment, OnlyWhetherAVariableIsDefinedCounts) {
  unsetenv("EMBERLIN");
  unsetenv("OSTREL_CD");
  EXPECT_EQ(dvmIsEmberlin(), 0);
  EXPECT_EQ(dvmIsOnline(), 1);
  setenv("EMBERLIN", "0", 1);
  EXPECT_EQ(dvmIsEmberlin(), 1);
  EXPECT_EQ(dvmIsOnline(), 0);
  unsetenv("EMBERLIN");
  setenv("OSTREL_CD", "", 1);
  EXPECT_EQ(dvmIsDiagsCD(), 1);
  EXPECT_EQ(dvmIsOnline(), 0);
  unsetenv("OSTREL_CD");
  EXPECT_EQ(dvmIsOnline(), 1);
}
