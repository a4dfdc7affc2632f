// The one format of the management-processor devices' information pages: rows, groups, the packed date
// word, the board name lookup, the reply readers every page uses and the guard that records a failing
// page in the device element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/xml/xmlobject.h"

namespace infopage {

// A row: the caption key is translated, the value is taken as it stands.
XmlObject* addRow(XmlObject& parent, const std::string& name, const std::string& caption, const std::string& value,
                  int kind = 0);
// A row whose value is one of the page's fixed phrases (translated).
XmlObject* addPhraseRow(XmlObject& parent, const std::string& name, const std::string& caption,
                        const std::string& phrase, int kind = 0);
// A group, built apart and appended by the page once its rows are in.
XmlObject makeGroup(const std::string& name, const std::string& caption);

// The display name of a board from the board tables, or the default text ("Returned false" on the debug
// output when the tables have no name).
std::string lookupPciDeviceName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor,
                                std::uint16_t subsystem, const std::string& defaultText);
// The header row "Controller" that names the board.
void addControllerRow(XmlObject& element, std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor,
                      std::uint16_t subsystem);

struct PackedDate {
  unsigned month, day, year, hour, minute, second;  // year: the field as stored
};
PackedDate decodePackedDate(std::uint32_t word);
// "m/d/y" with the base year added, and "h:mm:ss".
std::string dateText(const PackedDate& date, unsigned baseYear);
std::string timeText(const PackedDate& date);
// The controller page's debug lines of the firmware revision and date, as the status reply carries them
// and as shown.
void traceFirmwareRevision(std::uint16_t revision, const PackedDate& firmware, unsigned baseYear,
                           const std::string& version);

// Little-endian fields of a reply of `size` bytes; a field past the end reads as 0.
std::uint16_t get16(const std::uint8_t* reply, std::size_t size, std::size_t offset);
std::uint32_t get32(const std::uint8_t* reply, std::size_t size, std::size_t offset);
// The text of the field [offset, end): up to its first NUL, else cut at the field's end.
std::string fieldText(const std::uint8_t* reply, std::size_t size, std::size_t offset, std::size_t end);
// Four address bytes, the highest offset first, in decimal joined by ".".
std::string addressText(const std::uint8_t* reply, std::size_t size, std::size_t offset);
// Six bytes upwards, lower-case hexadecimal joined by "-".
std::string macText(const std::uint8_t* reply, std::size_t size, std::size_t offset);

// The network settings reply (command 50) that the older board and the integrated processor share. The
// processor's reply adds the DHCP option and the port-sharing row.
XmlObject networkInterfaceGroup(const std::uint8_t* reply, std::size_t size, bool processorOptions);

// Runs one page; a ZunError leaving it is appended to the element as its error element, after whatever
// the page had appended.
void runPage(XmlObject& element, const std::function<void()>& page);

}  // namespace infopage
