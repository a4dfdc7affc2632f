// Small readers that the discovery steps share: an apparatus entry by name, and numbers as the steps
// truncate them.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

// The APPARATUS child whose name is the text (ignoring case, as path filters compare); null for none.
const XmlObject* apparatusNamed(const XmlObject& configuration, const std::string& name);
// Truncated toward zero and held to the 32-bit range (not a number: 0).
std::int32_t truncatedToInt32(double value);
// The low 8 bits of parselong of the text in the base (its errors are thrown).
std::uint8_t parsedByte(const std::string& text, int base);
