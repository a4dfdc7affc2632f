// Free functions in front of the health-driver facade: the log upkeep that the agent's commands need
// (clear, note, repaired, count), the resilient-memory, recovery and APIC information as structure XML,
// small health requests, the memory-error search in the log and the calendar-time wrappers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct ImlMemoryErrorLocation {
  std::int32_t slot = 0;
  std::int32_t module = 0;
  std::int32_t healthAvailable = 0;
};

// True when the log was cleared.
bool dvmImlClear();
// Clears the log and appends the maintenance note recording that, both under one hold of the
// IMLChangeLock, so no change of an entry read before the clear lands on the note. True when the log was
// cleared; a note that was not kept throws, as for LogImlMessage.
bool dvmImlClearWithNote(const std::string& note);
// A maintenance note (class 33, code 2, informational).
void LogImlMessage(const std::string& text);
void LogImlDiagsEvent(unsigned int code, const std::string& text, int failed);
// False when the health driver failed the change; without it, past the log's end and for an
// informational entry (severity) nothing changes, and that is no failure.
// Both take the entry's place in the log document (the first is 0), whatever the driver numbers it.
bool dvmImlIncrementCount(unsigned int number);
bool dvmImlChangeSeverity(unsigned int index, unsigned int severity);
// The same for a list of places, in order, the log walked once: the index in the list of the first
// change the driver failed, which ends the list; -1 when none failed.
std::int64_t dvmImlIncrementCounts(const std::vector<std::uint32_t>& places);
std::int64_t dvmImlChangeSeverities(const std::vector<std::uint32_t>& places, unsigned int severity);

// Empty texts while the health driver is not available.
std::string dvmGetResilientMemoryInfoXml();
std::string dvmGetAsrInfoXml();
std::string dvmGetApicInfoXml();

bool dvmHealthControlGet(void* unused);
bool dvmHealthControlSet(int unused);
// The memory tests' names of the same type-3 requests: on {3, 1}, off {3, 0}. This platform's
// operating-system device answers both with false.
bool healthRequest3On(int unused);
bool healthRequest3Off();
bool dvmSetUidLight(bool on);
std::uint8_t dvmGetIndicatorStatus();
std::uint8_t dvmGetHealthRecord1503();
bool dvmIsEvFlagClear();

// Finds a corrected main-memory error of caution or failed severity in the log; `location` gets its
// module and slot. The log is read under the facade's lock.
bool dvmFindMemoryErrorInIml(ImlMemoryErrorLocation& location);

std::int64_t GetCurrentTime64();
std::int64_t Time64(std::int64_t* time);
std::tm LocalTime64(std::int64_t time);
std::tm GmTime64(std::int64_t time);
