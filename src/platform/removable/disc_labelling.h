// The disc-labelling library "testdll.DLL" as the simulated machine has it (its `discLabelling`
// section): the drives it confirms, the results its media check gives in turn, the text it writes to
// the operator's buffer and the exports it lacks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace labelling {
inline constexpr const char* libraryName = "testdll.DLL";
// The drive check's list: four names of 80 bytes each.
inline constexpr std::size_t driveSlots = 4;
inline constexpr std::size_t driveNameSize = 80;
// The media check's text buffer, its terminator included.
inline constexpr std::size_t textSize = 180;
}  // namespace labelling

struct DiscLabellingDescription {
  std::vector<std::string> drives;
  // One per media check after the library is prepared; the last repeats, none answers 0.
  std::vector<std::int32_t> launchResults;
  // Written to the buffer by each media check when not empty (cut to fit).
  std::string text;
  std::set<std::string> missingExports;
};

namespace sim {
// Installs the library's stand-in (null: the machine has no such library, and its name opens nothing).
void installDiscLabelling(std::shared_ptr<const DiscLabellingDescription> library);
}  // namespace sim

}  // namespace platform
