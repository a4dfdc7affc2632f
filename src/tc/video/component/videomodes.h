// The video component's two fixed name tables: the Boolean mode parameters a test offers its modes by
// ("Mode0" to "Mode255") and the software mode names the catalog's video device lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::size_t modeParameterCount = 256;

// "Mode" and the position in decimal; positions past the table give an empty name.
const std::string& modeParameterName(std::size_t position);
// The 80 names, "m" width "x" height "x" depth, resolution by resolution in the table's order (not by
// size) and the depths 8, 16, 24, 32 within each.
const std::vector<std::string>& softwareVideoModeNames();
