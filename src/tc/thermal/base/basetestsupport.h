// Helpers of the component's unit tests.
#pragma once

#include <functional>
#include <string>

namespace thermaltest {

// The text of the Error the call throws; "no exception" when it throws none.
template <typename Error>
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace thermaltest
