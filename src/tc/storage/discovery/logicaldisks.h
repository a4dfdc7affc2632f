// The fixed logical disks of the system as one "logicalDisks" structure, and the volume device paths a
// logical volume lists.
#pragma once

class XmlObject;

// Appends the "logicalDisks" structure (with no disk children when there are none, or the query fails).
void identifyLogicalDisks(XmlObject& xml);
// Appends a "DevicePath" property for each block device sda ... sdzz present, in that order.
void addVolumeDevicePaths(XmlObject& xml);
