// The maintenance log's class names and record-type texts, made at build time from the same tables as
// the log's schema, so that the simulated management processor names its events as the log does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::sim {

struct ImlRecordName {
  std::uint16_t cls;
  std::uint16_t code;
  const char* className;
  const char* typeText;
  std::uint16_t textOffset;  // the event's first text, from the start of the entry buffer; 0 when none
};
extern const ImlRecordName imlRecordNames[];
extern const std::size_t imlRecordNameCount;

}  // namespace platform::sim
