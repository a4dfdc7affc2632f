// The drives the RAID host controllers report through CSMI, each made a SATA disk of the component:
// every drive entry of every RAID set of every controller in the CSMI registry.
#pragma once

#include <cstdint>

#include "tc/storage/discovery/scsiportwalk.h"
#include "tc/storage/passthrough/csmi/csmiraid.h"

class XmlObject;

// 0 when at least one controller was found and each had RAID configured, else 1. The set takes every
// disk; each disk's discovery element is appended to `resultElement`.
std::uint8_t IdentifyCsmiSataDrives(const AddToDeviceSet& deviceSet, XmlObject& resultElement);
