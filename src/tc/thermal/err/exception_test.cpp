/*
 * Checks one concrete error from its description to its status event and on to the search for
 * failures in an event list.
 */
#include "tc/thermal/err/exception.h"

#include <gtest/gtest.h>

namespace {

TEST(SoftwareAssertionErrorTest, DescribesItselfAndItsEvent) {
  err::SoftwareAssertionError error("f()", "bad");
  // Must come before the first what(), which fixes the text.
  error.setDetails("more");
  EXPECT_STREQ(error.what(), "SoftwareAssertionError thrown by f(): bad\nmore");
  err::SoftwareAssertionError plain("f()", "bad");
  EXPECT_STREQ(plain.what(), "SoftwareAssertionError thrown by f(): bad");

  const EventStatus event = plain.toStatusEvent();
  EXPECT_EQ(event.getKey(), 187u);
  EXPECT_EQ(event.getCategory(), failureCategory);
  ASSERT_EQ(event.getMessages().size(), 1u);
  EXPECT_EQ(event.getMessages()[0], UserMessage(186) % std::string("bad"));
  // Shows that comparing messages takes the argument into account, so the equality above is a real
  // check.
  EXPECT_NE(event.getMessages()[0], UserMessage(186) % std::string("other"));
  EXPECT_TRUE(containsFailure({event}));
}

}  // namespace
