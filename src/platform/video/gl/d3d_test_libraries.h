// The Direct3D test libraries ("D3DTEST.DLL", "d3dim9.dll", "D3D8TEST.DLL") as stand-ins over the
// primary display (video/gl/d3d_test_libraries.cpp): a launch renders the fixed scene at the display's
// mode, copies it into the frame buffer and keeps the checksum of what the display then shows. An
// interactive launch shows the picture in a window and waits for the operator's key: Enter passes it,
// Escape fails it. Each library needs an adapter of its Direct3D generation; a host's have none.
#pragma once

#include <cstdint>

namespace d3dlibraries {

inline constexpr const char* d3dTestLibrary = "D3DTEST.DLL";
inline constexpr const char* d3dim9Library = "d3dim9.dll";
inline constexpr const char* d3d8TestLibrary = "D3D8TEST.DLL";
inline constexpr unsigned passKey = 0x0D, failKey = 0x1B;

using IntFunction = int (*)();
using SetModeFunction = void (*)(int mode);
using ChecksumFunction = std::uint32_t (*)();

}  // namespace d3dlibraries

namespace platform {

// Registers the three for the installed machine, and again whenever another one is installed.
void installDirect3DTestLibraries();
// FNV-1a (32 bits) over the frame buffer's shown pixels, each 0x00RRGGBB as four little-endian bytes,
// rows top-down; 0 without a picture.
std::uint32_t frameBufferChecksum();

}  // namespace platform
