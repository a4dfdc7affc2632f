#include "frontend/benchagent/diagprocessmain.h"

#include <gtest/gtest.h>

namespace {

TEST(CancelProcessCommand, TheTimeOutIsReadInDecimalAndTheLongestPastThirtyTwoBits) {
  const unsigned int longest = 4294967295u;
  const struct {
    const char* timeout;  // null: no attribute
    unsigned int seconds;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"0", 0},
      {"5", 5},
      {"5 s", 5},
      {" 5", 0},
      {"+5", 0},
      {"-5", 0},
      {"4294967295", longest},
      {"4294967296", longest},
      {"4294967297", longest},
      {"18446744073709551617", longest},
      {"99999999999999999999999999", longest},
  };
  for (const auto& c : cases) {
    xml::XmlElement command("cancelProcess");
    command.setAttribute("processID", "42");
    if (c.timeout) command.setAttribute("timeout", c.timeout);
    EXPECT_EQ(readCancelTimeout(command), c.seconds) << (c.timeout ? c.timeout : "(none)");
  }
}

}  // namespace
