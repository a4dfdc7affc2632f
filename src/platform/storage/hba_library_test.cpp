#include "platform/storage/hba_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A host with one Fibre Channel host under a PCI function, two remote ports of it and one of another.
struct HostTree {
    testsupport::TempDir dir{"fchost"};
    HostTree() {
        const fs::path root = dir.path;
        const fs::path function = root / "devices/pci0000:00/0000:06:00.0";
        write(function / "vendor", "0x1a2b");
        write(function / "device", "0x0c04");
        fs::create_directories(function / "host4");
        fs::create_directories(root / "class/scsi_host/host4");
        fs::create_symlink(function / "host4", root / "class/scsi_host/host4/device");
        write(root / "class/scsi_host/host4/proc_name", "fcdrv");
        const fs::path host = root / "class/fc_host/host4";
        write(host / "node_name", "0x20000000c9123456");
        write(host / "port_name", "0x10000000c9123456");
        write(host / "port_id", "0x010200");
        write(host / "port_type", "NPort (fabric via point-to-point)");
        write(host / "port_state", "Online");
        write(host / "speed", "8 Gbit");
        write(host / "supported_speeds", "2 Gbit, 4 Gbit, 8 Gbit");
        write(host / "fabric_name", "0x100000051e000001");
        write(host / "maxframe_size", "2048 bytes");
        write(host / "symbolic_name", "FC2008 FV2.10 DV8.0");
        for (const char* rport : {"rport-4:0-1", "rport-4:0-0", "rport-5:0-0"}) {
            const fs::path r = root / "class/fc_remote_ports" / rport;
            write(r / "port_name", std::string("0x50001fe15000123") + rport[10]);
            write(r / "node_name", "0x50001fe150001200");
            write(r / "port_id", "0x0102ef");
            write(r / "port_state", "Online");
        }
    }
};

TEST(HbaHostLibrary, ReadsWwnsSpeedsAndStatesAsTheLibraryCodesThem) {
    HostTree tree;
    platform::HbaLibraryDescription library = platform::readHostHbaLibrary(tree.dir.path);
    ASSERT_EQ(library.adapters.size(), 1u);
    const auto& adapter = library.adapters[0];
    EXPECT_EQ(std::string(adapter.attributes.DriverName), "fcdrv");
    EXPECT_EQ(adapter.attributes.VendorSpecificID, 0x1a2b0c04u);
    EXPECT_EQ(adapter.attributes.NodeWWN.wwn[0], 0x20);
    ASSERT_EQ(adapter.ports.size(), 1u);
    const auto& port = adapter.ports[0].attributes;
    EXPECT_EQ(port.PortWWN.wwn[7], 0x56);
    EXPECT_EQ(port.PortFcId, 0x010200u);
    EXPECT_EQ(port.PortType, hba::HBA_PORTTYPE_NPORT);
    EXPECT_EQ(port.PortState, hba::HBA_PORTSTATE_ONLINE);
    EXPECT_EQ(port.PortSpeed, hba::HBA_PORTSPEED_8GBIT);
    EXPECT_EQ(port.PortSupportedSpeed,
              hba::HBA_PORTSPEED_2GBIT | hba::HBA_PORTSPEED_4GBIT | hba::HBA_PORTSPEED_8GBIT);
    EXPECT_EQ(port.PortMaxFrameSize, 2048u);
    EXPECT_EQ(port.FabricName.wwn[7], 0x01);
    ASSERT_EQ(port.NumberofDiscoveredPorts, 2u) << "only the host's own remote ports";
    EXPECT_EQ(adapter.ports[0].remotePorts[0].PortWWN.wwn[7], 0x30);
    EXPECT_EQ(adapter.ports[0].remotePorts[1].PortWWN.wwn[7], 0x31);
}

TEST(HbaHostLibrary, AHostWithoutFibreChannelHasNoAdapters) {
    testsupport::TempDir dir("fcnone");
    EXPECT_TRUE(platform::readHostHbaLibrary(dir.path).adapters.empty());
}

TEST(HbaSimulatedLibrary, AnswersFromTheDescriptionAndRefusesBadIndexes) {
    auto library = std::make_shared<platform::HbaLibraryDescription>();
    platform::HbaAdapterDescription adapter;
    adapter.name = "fc-0";
    adapter.unterminatedName = false;
    platform::HbaPortDescription port;
    port.attributes.NumberofDiscoveredPorts = 5;
    adapter.ports.push_back(port);
    library->adapters.push_back(adapter);
    library->hiddenEntries = {"HBA_FreeLibrary"};
    platform::setHbaLibrary(library);
    auto symbols = platform::sim::hbaLibrarySymbols();
    EXPECT_EQ(symbols.size(), 9u);
    EXPECT_EQ(symbols.count("HBA_FreeLibrary"), 0u);
    char name[256];
    auto getName = reinterpret_cast<hba::GetAdapterNameFn*>(symbols.at("HBA_GetAdapterName"));
    EXPECT_EQ(getName(0, name), hba::HBA_STATUS_OK);
    EXPECT_STREQ(name, "fc-0");
    EXPECT_EQ(getName(1, name), hba::HBA_STATUS_ERROR_ILLEGAL_INDEX);
    auto open = reinterpret_cast<hba::OpenAdapterFn*>(symbols.at("HBA_OpenAdapter"));
    EXPECT_EQ(open(name), 1u);
    auto discovered = reinterpret_cast<hba::GetDiscoveredPortAttributesFn*>(symbols.at("HBA_GetDiscoveredPortAttributes"));
    hba::HBA_PORTATTRIBUTES record{};
    EXPECT_EQ(discovered(1, 0, 0, &record), hba::HBA_STATUS_ERROR_ILLEGAL_INDEX) << "more counted than answered";
    EXPECT_EQ(discovered(2, 0, 0, &record), hba::HBA_STATUS_ERROR_ILLEGAL_INDEX);
    platform::setHbaLibrary(nullptr);
}

}  // namespace
