// Hostile location texts, hardware-id lists and object paths for the slot map's readers and the WMI
// client's path parser: no crash, no read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text/stringutils.h"
#include "tc/storage/discovery/discoveryvalues.h"
#include "tc/storage/discovery/pcislotmap.h"
#include "tc/storage/discovery/wmipnpinventory.h"
#include "vm/hardware/wmiclient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::int32_t bus = 0, device = 0, function = 0;
    using slotmap::PciSlotMap;
    PciSlotMap::ParsePciLocation(text, bus, device, function);
    std::string b, d, f;
    PciSlotMap::GetBusAndDeviceNumbers(text, b, d, f);
    PciSlotMap::ParseClassCode(text);
    ParseNumber(text);
    std::wstring wide = multiByteToWide(text, codePageUtf8);
    WbemObjectPath path(wide);
    path.GetKeyValueAt(0);
    std::int32_t number = 0;
    BusNumberOfDeviceId(wide, number);
    EscapeWqlText(wide);
    return 0;
}
