#include "common/text/debugoutput.h"

#include <gtest/gtest.h>

TEST(MaskPasswordAttributes, HidesEveryPasswordValueAndNothingElse) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {R"(<runTest test="VerifyPasswordTest" passwordString="Sekr3t"/>)",
       R"(<runTest test="VerifyPasswordTest" passwordString="******"/>)"},
      // Nested below another command, in either quote, any case, blanks around the "=".
      {"<diagRunBegin>\n  <diagRun>\n    <runTest password = 'ab\"c' PASSWORD=\"x\" device=\"d\"/>\n",
       "<diagRunBegin>\n  <diagRun>\n    <runTest password = '****' PASSWORD=\"*\" device=\"d\"/>\n"},
      {R"(<a userPassword="" b="password=" c="1"/>)", R"(<a userPassword="" b="password=" c="1"/>)"},
      // A value that never ends is hidden to the end of the text.
      {R"(<a password="Sekr3t)", R"(<a password="******)"},
      // Text between the tags stays.
      {"password=\"x\" <b>password=\"y\"</b>", "password=\"x\" <b>password=\"y\"</b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPasswordAttributes(c.text), c.shown) << c.text;
}
