// What the test algorithms share: the refusal of a missing collaborator at construction, the namespace of
// their parameters, the appending of one status list to another and a wait that a cancel can reach.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/os/timeoperations.h"

namespace thermalbench {

// The pointer itself; an empty one is a wiring fault of whoever made the algorithm, reported as
// "Invalid <what> pointer in <class> ctor." thrown by the constructor's signature.
template <typename Pointer>
Pointer checkedPointer(Pointer pointer, const char* what, const char* className, const char* thrower) {
  if (!pointer) throw err::SoftwareAssertionError(thrower, std::string("Invalid ") + what + " pointer in " + className + " ctor.");
  return pointer;
}

inline std::string testParameter(const TestParameters& parameters, const char* name) {
  return parameters.getParameterValue(testAlgorithmNameSpace, name);
}

// A number read as the parameter check read it (0x: hexadecimal, a leading 0: octal), so that the value
// held against the catalog's limits is the one the test works with.
template <typename T>
T numericParameter(const TestParameters& parameters, const char* name) {
  return Utility::our_lexical_cast<T>(testParameter(parameters, name));
}

inline void append(Status& result, const Status& events) { result.insert(result.end(), events.begin(), events.end()); }

// A wait is cut into slices, each followed by a word to the host, so that a cancel (which the host hands
// in with its answer, as Canceled out of the facade) is met within a slice and not only at the wait's end,
// well inside the host's grace before it gives the process up.
inline constexpr std::uint32_t waitSliceMs = 250;

inline void waitHearingCancel(TimeOperations& time, UI_Facade& facade, std::uint32_t milliseconds) {
  for (std::uint32_t left = milliseconds; left > 0;) {
    const std::uint32_t slice = std::min(left, waitSliceMs);
    time.sleep(slice);
    facade.advanceProgress(0);
    left -= slice;
  }
}

// Fans a run holds at blowout are noted in the write directory until they are back: a host killed
// meanwhile leaves every fan at full speed, and the next power monitor run would take its reading at rest
// under that load. It need only outlive the host, not the machine, so it is not synced.
inline std::string blowoutMarkFile() {
  return platform::joinPath(platform::currentWriteDirectory(), "thermalbench.blowout");
}

// A change of a unit made through `set`, its note `mark` kept from before a change away from the unit's own
// state on until a set back to it that took.
template <typename Set>
Status setNoted(const std::string& mark, const char* what, const char* note, bool away, Set&& set) {
  if (away && !platform::writeFileAtomic(mark, note, 0600, false))
    dbg::traceStream() << "The " << what << " could not be noted in " << mark << std::endl;
  Status status = set();
  if (!away && !containsFailure(status)) platform::removeFile(mark);
  return status;
}

// The fan blowout switched, with the note kept from before the switch on until a switch off that took.
inline Status setNotedFanBlowout(DeviceOperations& devices, bool enable) {
  return setNoted(blowoutMarkFile(), "fan blowout", "on\n", enable, [&] { return devices.setFanBlowout(enable); });
}

// The fans a killed run left at blowout are switched back; nothing is done without its note.
inline Status putBackLeftFanBlowout(DeviceOperations& devices) {
  if (!platform::fileExists(blowoutMarkFile())) return {};
  dbg::traceStream() << "Switching off the fan blowout a killed run left on" << std::endl;
  return setNotedFanBlowout(devices, false);
}

// Fans a duty run holds at its duty are noted in the write directory until they are back at duty 0: a
// host killed in the hold leaves them at that duty, under which the next power monitor run would take its
// reading at rest. Not synced, as the blowout note.
inline std::string dutyMarkFile() { return platform::joinPath(platform::currentWriteDirectory(), "thermalbench.fanduty"); }

// The fans set to a duty, noted from before a duty other than 0 on until a set to 0 that took.
inline Status setNotedFanDuty(DeviceOperations& devices, unsigned char duty) {
  return setNoted(dutyMarkFile(), "fan duty", "held\n", duty != 0, [&] { return devices.setQuenmoorFanPWM(duty); });
}

// The fans a killed duty run left at its duty are set back to 0; nothing is done without its note.
inline Status putBackLeftFanDuty(DeviceOperations& devices) {
  if (!platform::fileExists(dutyMarkFile())) return {};
  dbg::traceStream() << "Setting back to 0 the fan duty a killed run left" << std::endl;
  return setNotedFanDuty(devices, 0);
}

// The units a duty run and a power cap run hold while they have the controller changed (besides the fan
// controller's blowout, platform/mp's holdUnit).
inline constexpr const char* fanDutyUnit = "fan duty";
inline constexpr const char* powerCapUnit = "power cap";
inline constexpr const char* healthLightUnit = "internal health light";

// The internal health light a run shows in a state it asks about is noted in the write directory until it
// shows its normal colour again: a host killed at a question leaves it lit red or amber, which reads as a
// server in bad health to whoever looks at it. Not synced, as the blowout note.
inline constexpr unsigned char healthLightNormalColour = 2;
inline std::string healthLightMarkFile() {
  return platform::joinPath(platform::currentWriteDirectory(), "thermalbench.healthlight");
}

inline Status setNotedHealthLight(DeviceOperations& light, unsigned char state) {
  return setNoted(healthLightMarkFile(), "internal health light", "lit\n", state != healthLightNormalColour,
                  [&] { return light.setState(state); });
}

// The light a killed run left lit shows its normal colour again; nothing is done without its note.
inline Status putBackLeftHealthLight(DeviceOperations& light) {
  if (!platform::fileExists(healthLightMarkFile())) return {};
  dbg::traceStream() << "Setting back to its normal colour the internal health light a killed run left lit"
                     << std::endl;
  return setNotedHealthLight(light, healthLightNormalColour);
}

// A device, or the operator, says it is not in good order.
inline constexpr std::uint64_t notInGoodOrderEvent = 202;

// A device's own word on whether it is in good order: the question's events, and event 202 when it said
// no without the question failing.
inline Status judged(Status result, bool good) {
  if (!containsFailure(result) && !good) result.emplace_back(notInGoodOrderEvent, failureCategory);
  return result;
}

}  // namespace thermalbench
