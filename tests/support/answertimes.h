// Comparing a component's answers from two runs.
#pragma once

#include <string>

namespace testsupport {

// The answer without its errors' times: an error is stamped with the second it happened in, so two
// answers a second apart differ there alone.
inline std::string withoutErrorTimes(std::string answer) {
  for (auto at = answer.find("<error "); at != std::string::npos; at = answer.find("<error ", at + 1)) {
    const auto close = answer.find('>', at);
    const auto time = answer.find(" time=\"", at);
    if (time == std::string::npos || time > close) continue;
    answer.erase(time, answer.find('"', time + 7) + 1 - time);
  }
  return answer;
}

}  // namespace testsupport
