/*
 * Builds the XML pieces of an inventory section: a captioned structure, the properties under it,
 * and the text forms of WMI values and raw bytes. Values that are missing or unusable become empty
 * text or no property at all, so callers need no error handling of their own.
 */
#include "tc/inspect/private/inventoryxml.h"

#include <cctype>
#include <cstdio>

#include "common/text/hexdumpline.h"
#include "common/text/translator.h"
#include "vm/hardware/wmiclass.h"

XmlObject MakeInventoryStructure(const std::string& name, const std::string& captionKey) {
  XmlObject node;
  node.setName("structure");
  node.setAttribute("name", name.c_str());
  node.setAttribute("caption", getLocalizedString(captionKey).c_str());
  return node;
}

XmlObject& SetPropertyNode(XmlObject& node, const std::string& name, const std::string& caption,
                           const std::string& value) {
  node.setName("property");
  node.setAttribute("name", name.c_str());
  node.setAttribute("caption", caption.c_str());
  node.setAttribute("value", value.c_str());
  return node;
}

void AddTrimmedProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                        std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  // A value of line ends alone adds no property.
  if (value.empty()) return;
  addProperty(parent, name, caption, value, 0);
}

std::string FormatWmiDateTime(const std::string& text) {
  constexpr std::size_t digits = 14;
  // Takes the leading 14 characters without checking that they are digits:
  // "20240131094500.000000+060" gives "2024-01-31   09:45:00", and the fraction and offset are
  // dropped.
  if (text.size() < digits) return "";
  const char* c = text.c_str();
  char date[40];
  std::snprintf(date, sizeof date, "%c%c%c%c-%c%c-%c%c   %c%c:%c%c:%c%c", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                c[7], c[8], c[9], c[10], c[11], c[12], c[13]);
  return date;
}

std::string WmiText(WmiClass& wmi, const char* name) {
  std::string value;
  // A failed read and an empty property look the same to the caller.
  if (wmi.GetProperty(name, value) != 0) return "";
  return value;
}

void AddHexDumpLine(XmlObject& parent, const std::uint8_t* bytes, std::uint16_t offset, std::size_t count) {
  // Zero must be refused here, as the range end below is offset + count - 1. Offset 0x10 with 16
  // bytes gives "0010 - 001F"; bytes points to the start of the whole block, not of the line.
  if (count == 0 || count > 16) return;
  char range[32];
  std::snprintf(range, sizeof range, "%04X - %04X", static_cast<unsigned>(offset),
                static_cast<unsigned>(offset + count - 1));
  XmlObject property;
  property.setName("property");
  property.setAttribute("name", range);
  property.setAttribute("caption", range);
  property.setFilterFlag(4);
  property.setAttribute("value", formatHexDumpLine(bytes + offset, count).c_str());
  parent.addChild(std::move(property));
}
