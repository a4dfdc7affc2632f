// Shared set-up of the tests that read message catalogs: catalogs are read from the current directory,
// so each test runs in the test catalogs' folder and starts from a translator as at program start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text/translator.h"

namespace catalogtest {

inline const std::string catalogDir = std::string(OSTREL_SOURCE_DIR) + "/src/common/text/testdata/catalogs";

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(catalogDir);
    translator_testing::deactivateLocalization();
  }
  void TearDown() override {
    translator_testing::deactivateLocalization();
    std::filesystem::current_path(saved_);
  }

 private:
  std::filesystem::path saved_;
};

}  // namespace catalogtest
