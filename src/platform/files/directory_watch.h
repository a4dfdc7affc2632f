// Whether the entries of a directory may have changed, asked without a path walk. State that other
// processes replace (an item renamed into place, a file created, removed or written and closed) is
// looked up again only when its directory says something moved, so a command that finds it unchanged
// costs no file-system lookup.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The version of the directory's entries: it moves whenever one of them is created, removed, renamed,
// has its attributes changed or is closed after writing, and when the directory itself is created,
// removed or replaced. A missing directory keeps its version while its parent shows no change of it.
// Where the system cannot watch the directory every call gives a new version, so a caller that
// compares versions looks every time, as it would without this. A version means nothing across
// directories, and a forked child starts afresh.
std::uint64_t directoryVersion(const std::string& directory);

}  // namespace platform
