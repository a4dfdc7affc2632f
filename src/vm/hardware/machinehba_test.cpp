/*
 * Feeds small storage sections to loadMachineHbaLibrary and checks the library that comes back.
 * load wraps the text in a temporary machine.xml, and OneFunction answers the PCI read so that the
 * vendor and device are known. The first test covers a full description with its faults, the
 * second the cases with no library and the defaults of an empty section.
 */
#include "vm/hardware/machinehba.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport.h"

namespace {

// One function, 6/0/0, with vendor 1a2b and device 0c04.
struct OneFunction : platform::MachineHardware {
    // Ports and physical memory refuse every read; the loader asks the hardware for configuration
    // space alone.
    bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
    bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
    bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint8_t space[256]) const override {
        // Any other address fails, so the vendor check below also proves that the controller's
        // bus, device and function were passed on.
        if (bus != 6 || device != 0 || function != 0) return false;
        // Low byte first, as in configuration space; the other 252 bytes stay as the caller set
        // them.
        const std::uint8_t ids[4] = {0x2b, 0x1a, 0x04, 0x0c};
        std::copy(ids, ids + 4, space);
        return true;
    }
};

// The stream is a temporary, closed at the end of its statement, so the file is complete before
// the description reads it. The library outlives the description and the hardware, both gone on
// return.
std::shared_ptr<const platform::HbaLibraryDescription> load(const std::string& storage) {
    testsupport::TempDir dir("machinehba");
    std::ofstream(dir.file("machine.xml")) << "<machine>" << storage << "</machine>";
    return vm::loadMachineHbaLibrary(vm::MachineDescription(dir.path), OneFunction());
}

TEST(MachineHbaLibrary, AdaptersPortsAndFaultsFromTheDescription) {
    // Mixes blanks and colons in the names, and adds a `sas` controller that must not yield an
    // adapter.
    auto library = load(R"(<storage>
      <hbaLibrary version="3" loadStatus="4" hidden="HBA_FreeLibrary HBA_OpenAdapter"/>
      <controller kind="fibreChannel" bus="6" device="0" function="0" port="3" driver="fcdrv">
        <fibreChannel name="fc-0" manufacturer="Example" unterminated="manufacturer" model="FC2008"
                      nodeWwn="20 00 00 00 c9 12 34 50" firmwareVersion="v.2.10">
          <port wwn="10:00:00:00:c9:12:34:56" state="2" speed="16" type="5" discoveredCount="9">
            <remotePort wwn="50 00 1f e1 50 00 12 34" fcId="0x0102ef"/>
          </port>
          <port wwn="10 00 00 00 c9 12 34 57" attributesFail="1"/>
        </fibreChannel>
      </controller>
      <controller kind="sas" bus="7" port="1"/>
    </storage>)");
    ASSERT_TRUE(library);
    EXPECT_EQ(library->version, 3u);
    EXPECT_EQ(library->loadStatus, 4u);
    EXPECT_EQ(library->hiddenEntries, (std::set<std::string>{"HBA_FreeLibrary", "HBA_OpenAdapter"}));
    ASSERT_EQ(library->adapters.size(), 1u);
    const auto& a = library->adapters[0];
    EXPECT_EQ(a.name, "fc-0");
    // Compared by length, since no NUL ends this text.
    EXPECT_EQ(std::string(a.attributes.Manufacturer, 7), "Example");
    EXPECT_EQ(a.attributes.Manufacturer[63], 'E') << "filled to the end, no NUL";
    EXPECT_EQ(std::string(a.attributes.DriverName), "fcdrv");
    EXPECT_EQ(a.attributes.VendorSpecificID, 0x1a2b0c04u);
    EXPECT_EQ(a.attributes.NumberOfPorts, 2u);
    EXPECT_EQ(a.attributes.NodeWWN.wwn[7], 0x50);
    ASSERT_EQ(a.ports.size(), 2u);
    EXPECT_EQ(a.ports[0].attributes.PortWWN.wwn[7], 0x56);
    // One remote port is listed, so the 9 can only come from discoveredCount.
    EXPECT_EQ(a.ports[0].attributes.NumberofDiscoveredPorts, 9u) << "more than the library answers";
    EXPECT_EQ(a.ports[0].remotePorts.at(0).PortFcId, 0x0102efu);
    EXPECT_TRUE(a.ports[1].attributesFail);
}

TEST(MachineHbaLibrary, AbsentOrWithoutStorage) {
    EXPECT_FALSE(load(R"(<storage><hbaLibrary absent="1"/></storage>)"));
    EXPECT_FALSE(load(""));
    // An empty section is still a library: not null, without adapters, at the default version.
    auto plain = load("<storage/>");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->adapters.empty());
    EXPECT_EQ(plain->version, 2u);
}

}  // namespace
