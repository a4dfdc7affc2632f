// The processor NIC's MAC address against the maker's blocks in macrange.xml.
#include "tc/qrb/identity/macrangetests.h"

#include <gtest/gtest.h>

#include "platform/files/fs.h"
#include "tc/qrb/identity/identitytestsupport.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbmacrange");

TEST(NicMacAddress, TheFirstSixDigitsMustBeAListedBlockWrittenInCapitals) {
  InBinDirectory cwd;
  XmcDevice device;
  const std::string list = platform::joinPath(identity::writeDirectory(), "macrange.xml");
  const struct {
    const char* what;
    const char* file;  // null: none
    const char* failure;
  } cases[] = {
      {"dashes", "<maclist><mac>00-1C-C4</mac><mac>02-1A-4B</mac></maclist>", ""},
      {"no dashes", "<maclist><mac>021A4B</mac></maclist>", ""},
      {"a whole address", "<maclist><!-- ours --><mac>02-1A-4B-00-00-00</mac></maclist>", ""},
      {"small letters", "<maclist><mac>02-1a-4b</mac></maclist>", "Nic MAC Address Error"},
      {"colons", "<maclist><mac>02:1A:4B</mac></maclist>", "Nic MAC Address Error"},
      {"an empty list", "<maclist/>", "Nic MAC Address Error"},
      {"a short entry stops the check", "<maclist><mac>02-1A</mac><mac>02-1A-4B</mac></maclist>", "Invalid MAC format"},
      {"the root's name", "<MacList><mac>02-1A-4B</mac></MacList>", "maclist Tag not found"},
      {"no file", nullptr, "File not found"},
      {"an empty file", "", "Unusable file"},
  };
  for (const auto& c : cases) {
    Processor processor;
    platform::removeFile(list);
    if (c.file) testsupport::writeTextFile(list, c.file);
    NicMacAddressTest test(&device);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = outcomeOf(test, ""); });
    expectOutcome(outcome, c.failure, c.what);
    EXPECT_NE(log.find("mac=021A4B0C0DFE\n"), std::string::npos) << c.what;
  }
  // A list that is not XML: the reader's text names the file, once.
  {
    Processor processor;
    testsupport::writeTextFile(list, "<maclist><mac>");
    NicMacAddressTest test(&device);
    const std::string outcome = outcomeOf(test, "");
    expectOutcome(outcome, "Invalid macrange.xml", "not XML");
    EXPECT_NE(outcome.find(list + ": malformed at line 1"), std::string::npos) << outcome;
    EXPECT_EQ(outcome.find(list + ": " + list), std::string::npos) << outcome;
  }
  platform::removeFile(list);
}

}  // namespace
