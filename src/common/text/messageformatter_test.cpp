/*
 * Runs one table of format texts through format() and compares whole results, covering both
 * replacement and the braces that must stay as text.
 */
#include "common/text/messageformatter.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageFormatter, PlaceholdersTakeTheirTextsAndAnythingElseStands) {
  const std::string three[] = {"state", "UID", "7"};
  const std::string two[] = {"first", "second"};
  struct Case {
    const char* format;
    const std::string* args;
    int count;
    const char* expected;
  };
  // Blanks, tabs and line breaks around a number are trimmed before parsing, so "{ \t1\n }" takes
  // the second text, while "1x" is refused. "{7}" and "{-1}" do parse, but lie outside 0 to 2.
  const Case cases[] = {
      {"invalid {0} for UidDevice {1} ({2})", three, 3, "invalid state for UidDevice UID (7)"},
      {"{2}{0}{2}", three, 3, "7state7"},
      {"a {7} b", three, 3, "a {7} b"},
      {"a {-1} b", three, 3, "a {-1} b"},
      {"\\{0} and {0}", three, 3, "{0} and state"},
      {"back\\\\slash {1}", two, 2, "back\\slash second"},
      {"ends in a backslash\\", two, 2, "ends in a backslash"},
      {"{ \t1\n }", two, 2, "second"},
      {"{x} {1x} {}", two, 2, "{x} {1x} {}"},
      {"open {0", two, 2, "open {0"},
      {"{{0}}", two, 2, "{first}"},
      {"{0}", nullptr, 0, "{0}"},
      {"", two, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(MessageFormatter(c.format).format(c.args, c.count), c.expected);
  }
}

}  // namespace
