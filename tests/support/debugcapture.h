// What a call writes to the debug output, with the output switched on for it alone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/text/debugoutput.h"

namespace testsupport {

template <typename F>
std::string debugOutputOf(F&& call) {
  setDebugOutputEnabled(true);
  ::testing::internal::CaptureStderr();
  call();
  std::string text = ::testing::internal::GetCapturedStderr();
  setDebugOutputEnabled(false);
  return text;
}

}  // namespace testsupport
