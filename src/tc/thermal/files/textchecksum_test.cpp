#include "tc/thermal/files/textchecksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testsupport.h"

namespace {

// What cksum prints for the file: its first word.
std::uint32_t cksumOf(const std::string& path) {
  FILE* pipe = ::popen(("cksum < '" + path + "'").c_str(), "r");
  unsigned long value = 0;
  if (!pipe || std::fscanf(pipe, "%lu", &value) != 1) ADD_FAILURE() << "cksum gave no value for " << path;
  if (pipe) ::pclose(pipe);
  return static_cast<std::uint32_t>(value);
}

TEST(TextChecksum, EqualsCksum) {
  testsupport::TempDir dir("thermalcksum");
  std::string long300;
  for (int i = 0; i < 300; ++i) long300 += static_cast<char>(i * 7 + 3);
  std::string large(70000, 'x');
  large[12345] = '\0';
  const std::string texts[] = {"", "a", std::string(1, '\0'), "\xFF", "123456789", std::string(255, 'q'),
                               std::string(256, 'q'), long300, large};
  int n = 0;
  for (const std::string& text : texts) {
    const std::string path = dir.path + "/t" + std::to_string(n++);
    testsupport::writeTextFile(path, text);
    EXPECT_EQ(computeTextChecksum(text), cksumOf(path)) << text.size() << " bytes";
  }
  // The check value of the algorithm.
  EXPECT_EQ(computeTextChecksum("123456789"), 930766865u);
  EXPECT_EQ(computeTextChecksum(""), 4294967295u);
}

}  // namespace
