// The machine description's WMI objects, handed to the simulated WMI service (platform/windows/wmi.h):
//   <wmi><namespace name="root\cimv2"><object class="Win32_DiskDrive">
//     <property name="Model" type="string" value="..."/>      (types: sint8 ... uint64, real32, real64,
//     <property name="Caps" type="uint16[]" value="3 4"/>      boolean, string, null; "[]" for an array,
//     <property name="Ids" type="string[]"><item value="a"/></property>   string items as children)
#pragma once

#include <vector>

#include "platform/windows/wmi.h"

namespace vm {

class MachineDescription;

std::vector<platform::WmiNamespaceObjects> loadWmiObjects(const MachineDescription& description);
void installWmiObjects(const MachineDescription& description);

}  // namespace vm
