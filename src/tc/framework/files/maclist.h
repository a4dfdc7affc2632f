// The site's MAC lists in the write directory: "macrange.xml" (vendor prefixes under "maclist") and
// "mallist.xml" (bad addresses under "mallist"). One reader for every component that checks them; the
// captions of their failures and how an address is compared stay each caller's.
#pragma once

#include <string>
#include <vector>

struct MacList {
  enum class State {
    Missing,    // no file
    Refused,    // there but unusable: empty, too large, a link, not a regular file (`error` says which)
    Damaged,    // not well-formed XML (`error` names the line)
    WrongRoot,  // the root element is not the one asked for (compared exactly)
    Loaded,
  };
  State state = State::Missing;
  std::string error;
  // The texts of the root's entry elements, in document order.
  std::vector<std::string> entries;
};

// The list at `path` (read under the rule of namedfile.h) whose root element must be `root` and whose entries are `entry` elements.
MacList ReadMacList(const std::string& path, const std::string& root, const std::string& entry);
