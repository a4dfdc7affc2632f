// The storage tests' Fibre Channel library: the simulated one answering from a description the test
// builds, with the process-wide library state started afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/process/library.h"
#include "platform/storage/hba_library.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/fibre/tolmakfibreadapter.h"
#include "tc/storage/fibre/tolmakproxy.h"

namespace hbatest {

// The value of the element's property of that name; "(none)" when it has none.
inline std::string propertyValue(const XmlObject& element, const std::string& name) {
    for (const XmlObject* p : element.findChildren("property"))
        if (p->getAttribute("name") == name) return p->getAttribute("value");
    return "(none)";
}

template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline hba::HBA_WWN wwn(std::uint8_t last) { return hba::HBA_WWN{{0x10, 0x00, 0x00, 0x00, 0xc9, 0x12, 0x34, last}}; }

// An online N_Port at 8 Gbit with `remotes` remote ports.
inline platform::HbaPortDescription onlinePort(std::uint8_t last, int remotes) {
    platform::HbaPortDescription port;
    port.attributes.NodeWWN = wwn(0x50);
    port.attributes.PortWWN = wwn(last);
    port.attributes.PortType = hba::HBA_PORTTYPE_NPORT;
    port.attributes.PortState = hba::HBA_PORTSTATE_ONLINE;
    port.attributes.PortSpeed = hba::HBA_PORTSPEED_8GBIT;
    for (int i = 0; i < remotes; ++i) {
        hba::HBA_PORTATTRIBUTES remote{};
        remote.PortWWN = wwn(static_cast<std::uint8_t>(0xa0 + i));
        port.remotePorts.push_back(remote);
    }
    port.attributes.NumberofDiscoveredPorts = static_cast<hba::HBA_UINT32>(remotes);
    return port;
}

inline platform::HbaAdapterDescription twoPortAdapter() {
    platform::HbaAdapterDescription adapter;
    adapter.name = "fc-adapter-0";
    setText(adapter.attributes.Manufacturer, "Example Storage Networks");
    setText(adapter.attributes.Model, "FC2008");
    setText(adapter.attributes.FirmwareVersion, "Firmware v.2.10 (a1)");
    adapter.attributes.NodeWWN = wwn(0x50);
    adapter.attributes.VendorSpecificID = 0x1a2b0c04;
    adapter.attributes.NumberOfPorts = 2;
    adapter.ports = {onlinePort(0x56, 2), onlinePort(0x57, 2)};
    return adapter;
}

class HbaLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HbaLibraryHold::count(), 0);
        hbaModule = nullptr;
        hbaLibraryOpened = false;
        platform::setModuleAbsent(hba::libraryName, false);
        library = std::make_shared<platform::HbaLibraryDescription>();
        library->adapters.push_back(twoPortAdapter());
    }
    void TearDown() override {
        platform::setHbaLibrary(nullptr);
        hbaModule = nullptr;
        hbaLibraryOpened = false;
    }
    // Installs the description as it stands now.
    void install() {
        platform::setHbaLibrary(library);
        platform::registerStandInModule(hba::libraryName, platform::sim::hbaLibrarySymbols());
    }

    std::shared_ptr<platform::HbaLibraryDescription> library;
};

// The library's adapters placed at bus 6, device 0, function 0, which the PCI summary puts in slot 3.
class PlacedAdapterTest : public HbaLibraryTest {
protected:
    void SetUp() override {
        HbaLibraryTest::SetUp();
        savedSummary = g_pciSummary;
        g_pciSummary = XmlObject(
            "<pci><structure name=\"pciDevice\"><property name=\"bus\" value=\"6\"/><property name=\"device\" "
            "value=\"0\"/><property name=\"function\" value=\"0\"/><property name=\"slotNumber\" value=\"3\"/>"
            "<property name=\"vendorName\" value=\"x\"/><property name=\"classCode\" value=\"0c\"/></structure></pci>");
    }
    void TearDown() override {
        g_pciSummary = savedSummary;
        HbaLibraryTest::TearDown();
    }

    // Identifies the adapter at that place.
    XmlObject identify(TolmakFibreAdapter& adapter) {
        adapter.SetPciLocation(true, 6, 0, 0);
        adapter.SetCaption("Fibre Channel Adapter");
        XmlObject element("<device/>");
        adapter.DoID(element, false);
        return element;
    }

    XmlObject savedSummary;
};

}  // namespace hbatest
