// What only the adapter makers' libraries know of an adapter: a Broadcom adapter's firmware
// revisions, an Intel adapter's option ROM combo version.
#pragma once

class NetworkDevice;

class VendorInterface {
public:
    explicit VendorInterface(NetworkDevice* device) : device(device) {}
    void UpdateVendorSpecificInformation();

private:
    NetworkDevice* device;  // not owned
};
