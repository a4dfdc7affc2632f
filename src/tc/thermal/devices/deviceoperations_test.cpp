/*
 * Checks both ways trouble leaves an operation: the base class refuses with an exception that
 * names the operation, and the guard used by overriding classes turns thrown objects into status
 * events. A small derived class shows the first, a table of throwing functions the second.
 * Cancellation is tested apart, since it must pass through the guard.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/statusguard.h"

namespace {

// A kind that overrides one operation only.
class NameOnly : public thermalbench::DeviceOperations {
 public:
  thermalbench::Status getBMC_Name(std::string& name) override {
    name = "Xmc";
    return {};
  }
};

}  // namespace

TEST(DeviceOperationsTest, OperationsOfAnotherKindAreRefusedByName) {
  NameOnly operations;
  std::string text = "untouched";
  double reading = 1.5;
  try {
    operations.getHostPWRMicroVersion(text);
    // Reached only when the call above did not throw; FAIL then also leaves the test function.
    FAIL() << "no refusal";
  } catch (const std::domain_error& refused) {
    EXPECT_STREQ(refused.what(), "DeviceOperations::getHostPWRMicroVersion not supported");
  }
  // A refusal must leave the output argument as the caller set it.
  EXPECT_EQ(text, "untouched");
  EXPECT_THROW(operations.getSensorReading(1, 2, reading), std::domain_error);
  unsigned char duty = 3;
  try {
    operations.setQuenmoorFanPWM(duty);
    FAIL() << "no refusal";
  } catch (const std::domain_error& refused) {
    EXPECT_STREQ(refused.what(), "DeviceOperations::setQuenmoorFanPWM not supported");
  }
  EXPECT_TRUE(operations.getBMC_Name(text).empty());
  EXPECT_EQ(text, "Xmc");
}

TEST(DeviceOperationsTest, WhatTheWorkThrowsBecomesItsStatus) {
  struct Case {
    const char* name;
    std::function<void()> work;
    std::size_t events;
    std::uint64_t event;
    std::size_t messages;
  };
  // Each row gives the work and the expected number of events, event key and number of messages.
  // The thrown 7 still yields one event, but no message, as an int carries no text to report.
  const Case cases[] = {
      {"nothing", [] {}, 0, 0, 0},
      {"component error", [] { throw err::DeviceDriverError("here", "no channel", "kvnci.dll"); }, 1, 183, 1},
      {"standard exception", [] { throw std::runtime_error("x"); }, 1, err::caughtExceptionEvent, 1},
      {"no exception object", [] { throw 7; }, 1, err::caughtExceptionEvent, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto status = err::guardedStatus("void f()", [&](thermalbench::Status&) { c.work(); });
    // The assertion ends the test on a wrong count, so status[0] below is not read from an empty
    // list.
    ASSERT_EQ(status.size(), c.events);
    if (c.events == 0) continue;
    EXPECT_EQ(status[0].getKey(), c.event);
    EXPECT_EQ(status[0].getCategory(), failureCategory);
    ASSERT_EQ(status[0].getMessages().size(), c.messages);
    if (c.event == err::caughtExceptionEvent && c.messages == 1) {
      EXPECT_EQ(status[0].getMessages()[0].getKey(), err::caughtExceptionMessage);
      EXPECT_EQ(status[0].getMessages()[0].getArguments().at(0).asString(), "x");
    }
  }
  EXPECT_THROW(err::guardedStatus("void f()", [](thermalbench::Status&) { throw Canceled(); }), Canceled);
}
