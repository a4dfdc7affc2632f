// The memory inventory: one record per SMBIOS memory device of a system-memory array, and the names
// and numbers derived from the firmware's locator texts.
#pragma once

#include <string>

#include "common/xml/xmlobject.h"

class MemoryTestComponent;
class MemDevice;

// Rebuilds the component's records and totals from the SMBIOS document, then names them.
void EnumerateMemoryDevices(MemoryTestComponent& component);
void EnumerateMemoryDevices(MemoryTestComponent& component, const XmlObject& smbios);
void NameMemoryDevices(MemoryTestComponent& component);

// "DIMM <n>" from the locators, else "DIMM <index + 1>".
std::string GetDimmName(int index, const std::string& deviceLocator, const std::string& bankLocator);
// 0 for the system board, else the card, board or processor the locators name.
int GetDimmBoard(const std::string& deviceLocator, const std::string& bankLocator);
// As above, with the machine's id text given (asked only when a locator leaves the board open).
int GetDimmBoard(const std::string& deviceLocator, const std::string& bankLocator, std::string (*machineId)());
// Slot label and DIMM number from the DIMM name.
void ParseDimmSlot(MemDevice& record);
// "dimm-" and the slash path of the device locator, else "dimm-1/1/<board>/<slot>".
std::string GetDimmHardwarePath(const std::string& deviceLocator, int board, const std::string& slotLabel);
