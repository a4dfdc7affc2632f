// How the video component finds its display controllers and equips its video devices: WMI's
// controllers with the PCI summary, the board tables and the drivers' registry keys, an add-on DVI card
// from the display enumeration, and the Direct3D probe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm/osi/oswmi.h"

class TestComponent;
class VideoDevice;
class XmlObject;

// The identifiers of a plug-and-play id of the PCI form (PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr...)
// as the scan format "%8s%4X%5s%4X%8s%8X%5s%2X" reads them: each one the text does not supply is 0.
struct PnpIdentifiers {
  unsigned vendorId = 0, deviceId = 0, subsystem = 0, revision = 0;
};
PnpIdentifiers ScanPnpDeviceId(const std::string& pnpId);

// 0900h when "D3D9.DLL" loads (it is released at once), else 0.
std::uint32_t GetDirectXVersion();
bool IsD3D9Available();
// Puts the display mode stored in the registry back; 0, whatever happened.
int RestoreDisplayMode();
// Creates the device's DirectX test set and appends each test's catalog entry to its element.
void AddDirectXTests(XmlObject& deviceXml, VideoDevice& device, bool catalogMode);
// One VideoDevice per WMI controller, then one for an add-on DVI card, into the component's devices;
// the text returned is always empty.
std::string DiscoverDisplayControllers(TestComponent& component);
// The memory size in bytes of the adapter whose driver key's description contains `pattern` (0 when
// none is found), and its BIOS text's first line (at most 79 characters) in `biosText`.
std::uint32_t GetAdapterRegistryInfo(const std::string& pattern, std::string& biosText);
// The driver key paths the video device map names (its values less their root prefix), in map order;
// none when a value's data runs past 5000 characters.
std::optional<std::vector<std::string>> VideoMapAdapterPaths(const std::vector<vm::RegistryValue>& mapValues);
// An active add-on DVI card in the display enumeration whose bridge allows it; `modelText` names it.
bool DetectAimCard(std::string& modelText);
// Visits every PCI place, bus 0 to 255, device 0 to 31, function 0 to 7 in that nesting, until the
// visit answers true (then true).
template <class Visit>
bool VisitPciPlaces(Visit visit) {
  for (unsigned bus = 0; bus < 256; ++bus)
    for (unsigned device = 0; device < 32; ++device)
      for (unsigned function = 0; function < 8; ++function)
        if (visit(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(function)))
          return true;
  return false;
}
