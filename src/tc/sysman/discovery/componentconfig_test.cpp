#include "tc/sysman/discovery/componentconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "debugcapture.h"
#include "tc/framework/files/namedfile_cases.h"
#include "testsupport.h"

namespace {

// A current directory of the test's own, whose diagconfig.xml the test writes; a fresh process's filter.
class ComponentConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    sysman::detail::resetClassFilterForTests();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    sysman::detail::resetClassFilterForTests();
  }
  void write(const std::string& text) { testsupport::writeTextFile(dir_.file("diagconfig.xml"), text); }

  testsupport::TempDir dir_{"sysmanconfig"};
  std::filesystem::path previous_;
};

TEST_F(ComponentConfig, TheClassFilterIsExactCaseSensitiveAndFindsTheEntryByPartOfItsName) {
  struct Case {
    const char* what;
    std::string config;
    const char* word;
    bool disabled;
  };
  const Case cases[] = {
      {"the word", "<diagConfig><tc name='boardbench'><device class='fanSlot' enabled='0'/></tc></diagConfig>",
       "fanSlot", true},
      {"another case of the word", "<diagConfig><tc name='boardbench'><device class='fanSlot' enabled='0'/></tc></diagConfig>",
       "FanSlot", false},
      {"the library's name in capitals",
       "<diagConfig><tc name='libBOARDBENCH.so'><device class='temp' enabled='0'/></tc></diagConfig>", "temp", true},
      {"enabled", "<diagConfig><tc name='libboardbench.so'><device class='temp' enabled='1'/></tc></diagConfig>",
       "temp", false},
      {"another component's entry", "<diagConfig><tc name='libdiskbench.so'><device class='temp' enabled='0'/></tc></diagConfig>",
       "temp", false},
      {"no class attribute", "<diagConfig><tc name='boardbench'><device enabled='0'/></tc></diagConfig>", "", true},
      {"a file the parser refuses", "<diagConfig><tc name='boardbench'><device class='temp' enabled='0'></diagConfig>",
       "temp", false},
      {"an empty file", "", "temp", false},
  };
  for (const Case& c : cases) {
    sysman::detail::resetClassFilterForTests();
    write(c.config);
    EXPECT_EQ(IsDeviceClassDisabled(c.word), c.disabled) << c.what;
  }
}

TEST_F(ComponentConfig, TheClassFilterIsReadOncePerProcessAndARefusedFileIsLogged) {
  write("<diagConfig><tc name='boardbench'><device class='powerSlot' enabled='0'/></tc>");
  const std::string log = testsupport::debugOutputOf([] { EXPECT_FALSE(IsDeviceClassDisabled("powerSlot")); });
  EXPECT_NE(log.find("diagconfig.xml unreadable, defaults used"), std::string::npos) << log;
  write("<diagConfig><tc name='boardbench'><device class='powerSlot' enabled='0'/></tc></diagConfig>");
  EXPECT_FALSE(IsDeviceClassDisabled("powerSlot")) << "a change takes effect in a new process only";
  sysman::detail::resetClassFilterForTests();
  EXPECT_TRUE(IsDeviceClassDisabled("powerSlot"));
}

// The configuration there but unusable is read as none, and each identification that reads the filter
// (read once per process) is told what the file is.
TEST_F(ComponentConfig, AnUnusableConfigurationReadsAsNoneAndIsNamedToEachIdentification) {
  namedfiletest::Places places(false);
  takeUnusableFileNotes();
  namedfiletest::expectEachCaseNamed(
      places, "diagconfig.xml",
      [] {
        sysman::detail::resetClassFilterForTests();
        IsDeviceClassDisabled("fanSlot");
        const std::vector<ZunError> first = takeUnusableFileNotes();
        IsDeviceClassDisabled("fanSlot");
        const std::vector<ZunError> second = takeUnusableFileNotes();
        if (first.size() != 1 || second.size() != 1 || second[0].text != first[0].text)
          return std::to_string(first.size()) + " then " + std::to_string(second.size()) + " notes";
        return first[0].caption + ": " + first[0].text;
      },
      identificationFileCaption, "0 then 0 notes");
  sysman::detail::resetClassFilterForTests();
}

TEST_F(ComponentConfig, DiagnosisOnlyIsOneExactlyAndIsReadAtEveryCall) {
  struct Case {
    std::string config;
    bool diagnosisOnly;
  };
  const Case cases[] = {
      {"<diagConfig><tc name='libboardbench.so' diagnosisOnly='1'/></diagConfig>", true},
      {"<diagConfig><tc name='libboardbench.so' diagnosisOnly='0'/></diagConfig>", false},
      {"<diagConfig><tc name='libboardbench.so' diagnosisOnly='yes'/></diagConfig>", false},
      {"<diagConfig><tc name='libboardbench.so'/></diagConfig>", false},
      {"<diagConfig><tc name='libboardbench.so' diagnosisOnly='1'></diagConfig>", false},
  };
  for (const Case& c : cases) {
    write(c.config);
    EXPECT_EQ(ReadDiagnosisOnly(), c.diagnosisOnly) << c.config;
  }
  std::filesystem::remove(dir_.file("diagconfig.xml"));
  EXPECT_FALSE(ReadDiagnosisOnly());
}

}  // namespace
