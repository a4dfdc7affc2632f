// The element shapes every inventory of the inspection component uses: a "structure" with name and
// translated caption, properties with name, caption and value, and the shared value rules.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

class WmiClass;

// A "structure" element named `name`, captioned with the translation of `captionKey`.
XmlObject MakeInventoryStructure(const std::string& name, const std::string& captionKey);

// Renames the node to "property" and sets name, caption and value; the caller appends a copy.
XmlObject& SetPropertyNode(XmlObject& node, const std::string& name, const std::string& caption,
                           const std::string& value);

// Trailing carriage returns and line feeds are removed; an empty value adds nothing.
void AddTrimmedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                        std::string value);

// "yyyy-mm-dd   HH:MM:SS" from the first fourteen characters of a WMI datetime; a shorter text gives no
// date (empty).
std::string FormatWmiDateTime(const std::string& text);

// The current object's property as text; empty when the object lacks it or it is not a text.
std::string WmiText(WmiClass& wmi, const char* name);

// One dump line of `count` (1 to 16) bytes at `offset`: name and caption "%04X - %04X", hexData "1".
void AddHexDumpLine(XmlObject& parent, const std::uint8_t* bytes, std::uint16_t offset, std::size_t count);
