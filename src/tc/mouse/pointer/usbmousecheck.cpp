/*
 * Counts boot mice over sixteen controller slots on one scan object, behind a version gate that
 * returns before that object is created.
 */
#include "tc/mouse/pointer/usbmousecheck.h"

#include <memory>

#include "vm/usb/usbhostcontroller.h"

bool isUSBMousePresent(platform::OsVersionInfo& version) {
    version = platform::OsVersionInfo{};
    platform::getOsVersion(version, false);
    const platform::OsVersionInfo gated = platform::gatedOsVersion(version);
    // For platform 2, major 6 this ends the call with `version` already filled, so a caller can
    // read it after a false.
    if (gated.platformId != 2 || gated.major != 5) return false;
    auto scan = std::make_unique<USBHostController>();
    scan->MouseTally = 0;
    for (int index = 0; index < 16; ++index) {
        USBHostController::Handle handle = scan->GetEHCIHandle(index);
        if (!handle) continue;
        scan->InitUSBHostController(handle, index);
        if (scan->IsOpen()) scan->EnumerateDevices(true, false);
        // The controller is closed right after its walk: the scan state keeps no handle of it.
        scan->InitUSBHostController(nullptr, index);
        handle.reset();
    }
    const bool present = scan->MouseTally > 0;
    scan->MouseTally = 0;
    return present;
}
