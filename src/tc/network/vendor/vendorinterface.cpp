/*
 * Parses the device's vendor id as hexadecimal and hands the device to the matching wrapper, BMAPI
 * for 14E4 or IntelMAPI for 8086; with an empty id or another vendor it leaves the device as it
 * is.
 */
#include "tc/network/vendor/vendorinterface.h"

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/vendor/bmapi.h"
#include "tc/network/vendor/intelmapi.h"

void VendorInterface::UpdateVendorSpecificInformation() {
    if (device->vendorId.empty()) {
        debugPrint("VendorInterface::UpdateVendorSpecificInformation: Unable to get VendorID, exiting...\n");
        return;
    }
    auto vendor = static_cast<std::uint16_t>(parselong(device->vendorId, 16) & 0xFFFF);
    if (vendor == 0x14E4) {
        BMAPI bmapi(device);
        bmapi.AddBmapiInfo();
    } else if (vendor == 0x8086) {
        IntelMAPI intel(device);
        intel.UpdateRomComboVersion();
    }
}
