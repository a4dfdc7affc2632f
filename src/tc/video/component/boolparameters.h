// The Boolean switches some video tests offer only in their catalog entry (read from the run command's
// attributes, never kept as parameters): each a `parameter` of type "bool", default "0".
#pragma once

#include <string>
#include <utility>
#include <vector>

// The entry's text with one parameter per (name, caption key) appended in order, the caption translated
// as caption and description.
std::string AppendBoolParameters(const std::string& entry, const std::vector<std::pair<const char*, const char*>>& switches);
