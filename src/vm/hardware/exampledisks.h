// The example disk controller of the author's guide, opened the way a component opens its hardware:
// the disks of this process's machine description (its exampleDisks section) are installed behind the
// simulated controller, then the controller is opened by its device name.
//   <exampleDisks><disk model="Example Disk" blocks="1024" health="failing"/></exampleDisks>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"
#include "platform/machine/device.h"
#include "platform/storage/example_disks.h"

namespace vm {

// The disks of a machine element's exampleDisks section; std::runtime_error for a disk whose blocks
// are not a decimal number. No section: no disks, and `found` false.
std::vector<platform::ExampleDiskEntry> readExampleDisks(const xml::XmlElement& machine, bool& found);

// Opens "\\.\ExampleDisk" of this process's machine (its disks installed once per process); null with
// the reason in `error` when the description has no such section or cannot be read.
std::unique_ptr<platform::Device> openExampleDiskController(int* error = nullptr);

}  // namespace vm
