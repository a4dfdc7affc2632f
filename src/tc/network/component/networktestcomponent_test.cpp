/*
 * Checks that a saved network component comes back complete and that a truncated state is refused.
 * savedComponent builds a component by hand, without discovery, and returns its serialized bytes;
 * the test restores them once in full and then once for each shorter length. The PCI summary is
 * shared state outside the component, so it is cleared between saving and restoring and again at
 * the end.
 */
#include "tc/network/component/networktestcomponent.h"

#include <gtest/gtest.h>

#include <list>

#include "common/streams/ptstream.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networkgroupdevice.h"

namespace {

// A component as discovery leaves it: two adapters, the group with their ports, the PCI summary.
std::string savedComponent() {
    NetworkTestComponent component;
    std::list<NetworkPort> ports;
    for (int i = 0; i < 2; ++i) {
        // Allocated with new because the component receives it as a pointer. The port takes its
        // copy only after the fields are set, or it would hold blank values.
        auto* device = new NetworkDevice("eth" + std::to_string(i), false);
        device->macAddress = "00-1A-4B-0A-94-0" + std::to_string(i);
        device->slot = "4";
        device->vendorId = "14E4";
        ports.emplace_back(*device);
        ports.back().SetCaption("Slot 4, Port " + std::to_string(i + 1));
        component.AddDevice(device);
    }
    component.AddDevice(new NetworkGroupDevice(ports, "networkGroupDevice0", false));
    // Must be set before writing, since the component's Serialize stores whatever the shared
    // summary holds at that moment.
    NetworkPciSummary() = XmlObject("<pciSummary><structure name='pciDevice'><property name='bus' value='9'/></structure></pciSummary>");
    optstream out;
    out.writeObjectPointer(&component);
    // Cleared so that the summary found after restoring can only have come from the bytes.
    NetworkPciSummary() = XmlObject();
    return out.buffer();
}

TEST(NetworkComponentState, ARestoredComponentHasItsAdaptersPortsAndSummaryAndDamagedStateIsRefusedWhole) {
    const std::string bytes = savedComponent();
    {
        TestComponent* component = nullptr;
        iptstream in(bytes, iptstream::memory);
        in.readPersistentPointer(component);
        // Takes ownership before the first ASSERT, which leaves the test function on failure and
        // would otherwise leak the component.
        std::unique_ptr<TestComponent> owned(component);
        ASSERT_NE(component, nullptr);
        EXPECT_STREQ(component->GetClassName(), "NetworkTestComponent");
        // Two adapters and the group.
        ASSERT_EQ(component->GetDevices().size(), 3u);
        auto* group = dynamic_cast<NetworkGroupDevice*>(component->FindDevice("networkGroupDevice0"));
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->GetPorts().size(), 2u);
        EXPECT_EQ(group->GetPorts().back().GetCaption(), "Slot 4, Port 2");
        // The last port was built from the adapter with index 1, hence the ending 01.
        EXPECT_EQ(group->GetPorts().back().GetMacAddress(), "00-1A-4B-0A-94-01");
        EXPECT_EQ(static_cast<NetworkDevice*>(component->FindDevice("eth1"))->vendorId, "14E4");
        EXPECT_EQ(NetworkPciSummary().childCount(), 1u);
    }
    // Every shortened state is refused, none read past its end.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        // Null from the start, so the delete below is harmless when the read throws before setting
        // it.
        TestComponent* component = nullptr;
        bool refused = false;
        try {
            // Lengths run from 0 to one less than the full size; the complete state was covered
            // above.
            iptstream in(bytes.substr(0, length), iptstream::memory);
            in.readPersistentPointer(component);
        } catch (const std::exception&) {
            refused = true;
        }
        delete component;
        EXPECT_TRUE(refused) << length;
    }
    // Leaves no summary behind for later tests in the same process.
    NetworkPciSummary() = XmlObject();
}

}  // namespace
