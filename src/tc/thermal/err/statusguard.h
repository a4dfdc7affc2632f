// The one way an operation turns what its work throws into status events: an err::Exception gives its own
// event, any other std::exception event 62 with message 186 naming its text, anything else event 62 alone.
// A cancel is no failure of the operation, so it passes through to the command that runs the test.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/err/exception.h"

namespace err {

inline constexpr std::uint64_t caughtExceptionEvent = 62;
inline constexpr std::uint64_t caughtExceptionMessage = 186;

// Runs body(result) and returns result with the event of whatever it threw appended.
template <typename Body>
std::vector<EventStatus> guardedStatus(const char* signature, Body&& body) {
  std::vector<EventStatus> result;
  try {
    body(result);
  } catch (const Canceled&) {
    throw;
  } catch (const Exception& caught) {
    caught.print(dbg::infoStream(0)) << std::endl;
    result.push_back(caught.toStatusEntry());
  } catch (const std::exception& caught) {
    dbg::traceCaught(signature, caught);
    result.push_back(EventStatus(caughtExceptionEvent, failureCategory) <<
                     (UserMessage(caughtExceptionMessage) % std::string(caught.what())));
  } catch (...) {
    dbg::infoStream(0) << signature << " has caught an unknown exception" << std::endl;
    result.emplace_back(caughtExceptionEvent, failureCategory);
  }
  return result;
}

}  // namespace err
