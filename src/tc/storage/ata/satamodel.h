// Whether a disk is a serial ATA drive, from its model text and, where at hand, its ATA IDENTIFY
// DEVICE data (256 little-endian words; word 76 holds the serial ATA capabilities).
#pragma once

#include <cstdint>

// model: a zero-terminated text or null; identify: the 512-byte IDENTIFY DEVICE block or null.
bool IsKnownDriveModel(const char* model, const std::uint8_t* identify);
