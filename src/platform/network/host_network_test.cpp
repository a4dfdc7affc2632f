#include "platform/network/host_network.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// An interface directory under devices/ with its class/net link and, when given, its device link.
void addInterface(const fs::path& root, const std::string& deviceDir, const std::string& name,
                  const std::map<std::string, std::string>& files) {
    fs::path dir = root / deviceDir / "net" / name;
    fs::create_directories(dir);
    for (const auto& f : files) testsupport::writeTextFile(dir / f.first, f.second);
    if (!deviceDir.empty()) fs::create_directory_symlink("../..", dir / "device");
    fs::create_directories(root / "class/net");
    fs::create_directory_symlink(fs::relative(dir, root / "class/net"), root / "class/net" / name);
}

TEST(HostNetwork, ReadsTheInterfacesWithADeviceFromAFixtureTree) {
    testsupport::TempDir tree("ostrelnet");
    fs::path root = tree.path;
    fs::create_directories(root / "bus/virtio/drivers/virtio_net");
    addInterface(root, "devices/pci0000:00/0000:00:03.0/virtio0", "eth0",
                 {{"address", "52:54:00:12:34:56\n"}, {"carrier", "1\n"}, {"speed", "-1\n"}});
    fs::create_directory_symlink(fs::relative(root / "bus/virtio/drivers/virtio_net",
                                              root / "devices/pci0000:00/0000:00:03.0/virtio0"),
                                 root / "devices/pci0000:00/0000:00:03.0/virtio0/driver");
    // Down: the carrier does not read.
    addInterface(root, "devices/pci0000:00/0000:00:1c.0/0000:05:00.1", "eth1",
                 {{"address", "00:1b:21:aa:bb:cc\n"}, {"speed", "10000\n"}});
    testsupport::writeTextFile(root / "devices/pci0000:00/0000:00:1c.0/0000:05:00.1/vendor", "0x1e4b\n");
    testsupport::writeTextFile(root / "devices/pci0000:00/0000:00:1c.0/0000:05:00.1/device", "0x1660\n");
    testsupport::writeTextFile(root / "devices/pci0000:00/0000:00:03.0/vendor", "0x1af0\n");
    testsupport::writeTextFile(root / "devices/pci0000:00/0000:00:03.0/device", "0x1000\n");
    testsupport::writeTextFile(root / "pci.ids", "# PCI ID list\n1e4a  Other Maker\n\t1660  Not this one\n"
                                                 "1e4b  Tessaly Networks\n\t1650  Quad-port 1GbE adapter\n"
                                                 "\t\t103d 22be  A subsystem\n\t1660  Dual-port 10GbE fibre adapter\n"
                                                 "1e4c  Next Maker\n");
    // No device: a virtual interface is no adapter.
    addInterface(root, "", "lo", {{"address", "00:00:00:00:00:00\n"}, {"carrier", "1\n"}});
    // An address that does not read.
    addInterface(root, "devices/pci0000:00/0000:00:1d.0", "eth2", {{"address", "garbage\n"}});
    // A hardware address of twenty bytes (an InfiniBand port) is no MAC, nor are its first six bytes.
    addInterface(root, "devices/pci0000:00/0000:00:1e.0", "ib0",
                 {{"address", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bc:de\n"}, {"carrier", "1\n"}});

    platform::MachineNetwork network = platform::readHostNetwork(tree.path, (root / "pci.ids").string());
    EXPECT_TRUE(network.host);
    ASSERT_EQ(network.adapters.size(), 2u);
    const platform::NetworkAdapter& virtio = network.adapters[0];
    EXPECT_EQ(virtio.hostInterface, "eth0");
    EXPECT_EQ(virtio.mac, (std::array<std::uint8_t, 6>{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(virtio.link);
    EXPECT_EQ(virtio.speedBitsPerSecond, 0u);
    EXPECT_EQ(virtio.driver, "virtio_net");
    EXPECT_EQ(virtio.bus * 10000 + virtio.device * 10 + virtio.function, 30);
    const platform::NetworkAdapter& card = network.adapters[1];
    EXPECT_FALSE(card.link);
    EXPECT_EQ(card.speedBitsPerSecond, 10000000000ull);
    EXPECT_EQ(card.bus * 10000 + card.device * 10 + card.function, 50001);
    EXPECT_EQ(card.guid, platform::adapterGuidFor(card.mac));
    // Named by the PCI ID list; an adapter whose vendor the list does not hold keeps its interface name.
    EXPECT_EQ(card.description, "Tessaly Networks Dual-port 10GbE fibre adapter");
    EXPECT_EQ(virtio.description, "eth0");
    // The maker of an adapter the vendors' table does not list comes from the same list.
    EXPECT_EQ(card.vendorName, "Tessaly Networks");
    EXPECT_EQ(virtio.vendorName, "");
    EXPECT_EQ(platform::pciIdsName((root / "pci.ids").string(), 0x1E4B, 0x9999), "Tessaly Networks");
}

// The machine's PCI functions are those of domain 0: an adapter on a function of another domain (a
// virtual machine's passed-through port, or one behind a volume-management bridge's domain 10000) has no
// PCI place, rather than domain 0's function of its bus, device and function, or the bridge's; it is
// still named from its own function's ids.
TEST(HostNetwork, AnAdapterOutsidePciDomainZeroHasNoPlaceAmongTheMachinesFunctions) {
    testsupport::TempDir tree("ostrelnet");
    fs::path root = tree.path;
    const std::string passedThrough = "devices/pci0001:00/0001:00:02.0";
    const std::string behindBridge = "devices/pci0000:00/0000:00:0e.0/pci10000:e0/10000:e0:1d.0/10000:e1:00.0";
    const std::string domainZero = "devices/pci0000:00/0000:00:02.0";
    addInterface(root, passedThrough, "eth0", {{"address", "00:1b:21:aa:bb:01\n"}, {"carrier", "1\n"}});
    addInterface(root, behindBridge, "eth1", {{"address", "00:1b:21:aa:bb:02\n"}, {"carrier", "1\n"}});
    addInterface(root, domainZero, "eth2", {{"address", "00:1b:21:aa:bb:03\n"}, {"carrier", "1\n"}});
    for (const std::string& function : {passedThrough, behindBridge, domainZero,
                                        std::string("devices/pci0000:00/0000:00:0e.0")}) {
        testsupport::writeTextFile(root / function / "vendor", "0x1e4b\n");
        testsupport::writeTextFile(root / function / "device", "0x1660\n");
    }
    testsupport::writeTextFile(root / "pci.ids", "1e4b  Tessaly Networks\n\t1660  Dual-port 10GbE fibre adapter\n");

    platform::MachineNetwork network = platform::readHostNetwork(tree.path, (root / "pci.ids").string());
    std::vector<std::string> seen;
    for (const platform::NetworkAdapter& a : network.adapters)
        seen.push_back(a.hostInterface + " " + std::to_string(a.bus) + ":" + std::to_string(a.device) + "." +
                       std::to_string(a.function) + " type " + std::to_string(a.legacyBusType) + " " + a.description);
    EXPECT_EQ(seen, (std::vector<std::string>{"eth0 -1:-1.-1 type 0 Tessaly Networks Dual-port 10GbE fibre adapter",
                                              "eth1 -1:-1.-1 type 0 Tessaly Networks Dual-port 10GbE fibre adapter",
                                              "eth2 0:2.0 type 5 Tessaly Networks Dual-port 10GbE fibre adapter"}));
}

// A USB adapter sits below its controller's PCI function: the controller is not the adapter, so the
// adapter has no PCI place and no maker from it.
TEST(HostNetwork, AUsbAdapterIsNotTheUsbControllersPciFunction) {
    testsupport::TempDir tree("ostrelnet");
    fs::path root = tree.path;
    const std::string controller = "devices/pci0000:00/0000:00:14.0";
    addInterface(root, controller + "/usb2/2-1/2-1.4/2-1.4:1.0", "enx00e04c680001",
                 {{"address", "00:e0:4c:68:00:01\n"}, {"carrier", "1\n"}, {"speed", "1000\n"}});
    addInterface(root, "devices/pci0000:00/0000:00:1c.0/0000:05:00.0", "eth0", {{"address", "00:1b:21:aa:bb:cc\n"}});
    for (const std::string& function : {controller, std::string("devices/pci0000:00/0000:00:1c.0/0000:05:00.0")}) {
        testsupport::writeTextFile(root / function / "vendor", "0x1e4b\n");
        testsupport::writeTextFile(root / function / "device", "0x1660\n");
    }
    testsupport::writeTextFile(root / "pci.ids", "1e4b  Tessaly Networks\n\t1660  Dual-port 10GbE fibre adapter\n");

    platform::MachineNetwork network = platform::readHostNetwork(tree.path, (root / "pci.ids").string());
    ASSERT_EQ(network.adapters.size(), 2u);
    const platform::NetworkAdapter& usb = network.adapters[0];
    ASSERT_EQ(usb.hostInterface, "enx00e04c680001");
    EXPECT_EQ(usb.bus, -1);
    EXPECT_EQ(usb.legacyBusType, 0);
    EXPECT_EQ(usb.description, "enx00e04c680001");
    EXPECT_EQ(usb.vendorName, "");
    EXPECT_EQ(usb.speedBitsPerSecond, 1000000000ull);
    // The PCI card beside it keeps its function and its name.
    const platform::NetworkAdapter& card = network.adapters[1];
    ASSERT_EQ(card.hostInterface, "eth0");
    EXPECT_EQ(card.bus * 10000 + card.device * 10 + card.function, 50000);
    EXPECT_EQ(card.description, "Tessaly Networks Dual-port 10GbE fibre adapter");
}

// A bond's slaves carry the bond's address: each is named by its own permanent one, and two interfaces
// that still share an address open their own endpoints, the first by the plain GUID of that address.
TEST(HostNetwork, InterfacesSharingAnAddressKeepTheirOwnAddressAndEndpoint) {
    testsupport::TempDir tree("ostrelnet");
    fs::path root = tree.path;
    const std::string port = "devices/pci0000:00/0000:00:1c.0/0000:05:00.";
    addInterface(root, port + "0", "enp5s0f0", {{"address", "00:1b:21:aa:bb:cc\n"}, {"carrier", "1\n"}});
    addInterface(root, port + "1", "enp5s0f1", {{"address", "00:1b:21:aa:bb:cc\n"}, {"carrier", "0\n"}});
    addInterface(root, port + "2", "enp5s0f2", {{"address", "00:1b:21:aa:bb:cc\n"}});
    addInterface(root, port + "3", "enp5s0f3", {{"address", "00:1b:21:aa:bb:cc\n"}});
    fs::create_directories(root / (port + "2") / "net/enp5s0f2/bonding_slave");
    testsupport::writeTextFile(root / (port + "2") / "net/enp5s0f2/bonding_slave/perm_hwaddr", "00:1b:21:aa:bb:ce\n");
    // A permanent address that does not read leaves the interface's own.
    fs::create_directories(root / (port + "3") / "net/enp5s0f3/bonding_slave");
    testsupport::writeTextFile(root / (port + "3") / "net/enp5s0f3/bonding_slave/perm_hwaddr", "zz:zz:zz:zz:zz:zz\n");

    platform::MachineNetwork network = platform::readHostNetwork(tree.path, (root / "nothing.ids").string());
    ASSERT_EQ(network.adapters.size(), 4u);
    const std::array<std::uint8_t, 6> shared{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(network.adapters[0].mac, shared);
    EXPECT_EQ(network.adapters[2].mac, (std::array<std::uint8_t, 6>{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xce}));
    EXPECT_EQ(network.adapters[3].mac, shared);
    EXPECT_EQ(network.adapters[0].guid, platform::adapterGuidFor(shared));
    EXPECT_EQ(network.adapters[2].guid, platform::adapterGuidFor(network.adapters[2].mac));
    std::set<std::string> guids;
    for (const platform::NetworkAdapter& a : network.adapters) guids.insert(a.guid);
    EXPECT_EQ(guids.size(), 4u);
    EXPECT_EQ(network.adapters[1].guid, "{4E494300-0001-4000-8000-001B21AABBCC}");
    EXPECT_EQ(network.adapters[3].guid, "{4E494300-0002-4000-8000-001B21AABBCC}");
}

// The JSON array an `ip -j` command prints, as the children of "links"; none when it prints nothing.
boost::property_tree::ptree ipJson(const char* command) {
    boost::property_tree::ptree tree;
    FILE* pipe = ::popen(command, "r");
    if (!pipe) return tree;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (::pclose(pipe) != 0 || text.empty()) return tree;
    std::istringstream in("{\"links\":" + text + "}");
    boost::property_tree::read_json(in, tree);
    return tree.get_child("links");
}

// What `ip -j link` says of this host's interfaces: address and whether the link is up (LOWER_UP).
std::map<std::string, std::pair<std::string, bool>> ipLinks() {
    std::map<std::string, std::pair<std::string, bool>> links;
    for (const auto& link : ipJson("ip -j link 2>/dev/null")) {
        bool lowerUp = false;
        for (const auto& flag : link.second.get_child("flags")) lowerUp |= flag.second.data() == "LOWER_UP";
        // A bond's slave shows the bond's address and its own as "permaddr".
        std::string address = link.second.get<std::string>("address", "");
        links[link.second.get<std::string>("ifname")] = {link.second.get<std::string>("permaddr", address), lowerUp};
    }
    return links;
}

// What `ip -j -4 addr` gives as each interface's first IPv4 address.
std::map<std::string, std::string> ipv4Addresses() {
    std::map<std::string, std::string> addresses;
    for (const auto& link : ipJson("ip -j -4 addr 2>/dev/null")) {
        auto info = link.second.get_child_optional("addr_info");
        if (!info || info->empty()) continue;
        addresses[link.second.get<std::string>("ifname")] = info->begin()->second.get<std::string>("local", "");
    }
    return addresses;
}

TEST(HostNetwork, OnThisHostTheAdaptersAgreeWithIpLink) {
    auto links = ipLinks();
    if (links.empty()) GTEST_SKIP() << "ip -j link gives nothing here";
    auto addresses = ipv4Addresses();
    platform::MachineNetwork network = platform::readHostNetwork("/sys");
    for (const platform::NetworkAdapter& a : network.adapters) {
        SCOPED_TRACE(a.hostInterface);
        ASSERT_TRUE(links.count(a.hostInterface));
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", a.mac[0], a.mac[1], a.mac[2], a.mac[3], a.mac[4],
                      a.mac[5]);
        EXPECT_EQ(mac, links[a.hostInterface].first);
        EXPECT_EQ(a.link, links[a.hostInterface].second);
        EXPECT_EQ(a.ipv4, addresses[a.hostInterface]);
    }
}

}  // namespace
