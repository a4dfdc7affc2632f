#include "tc/storage/fibre/fibrenode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/streams/ptstream.h"
#include "tc/storage/fibre/fibreadapter.h"
#include "tc/storage/fibre/hbafixture.h"

namespace {

const std::uint8_t targetWwn[8] = {0x50, 0x00, 0x1f, 0xe1, 0x50, 0x00, 0x12, 0x34};
const std::uint8_t targetAddress[3] = {0x01, 0x02, 0xef};

using hbatest::propertyValue;

TEST(LaciRequestCdb, ReadsAndWritesByCommand) {
    using Cdb = std::array<std::uint8_t, 16>;
    const struct {
        std::uint8_t command;
        std::uint16_t length;
        std::uint32_t parameter;
        std::uint8_t unit;
        Cdb cdb;
    } cases[] = {
        {0x11, 4096, 0, 0, {0x27, 0, 0, 0, 0, 0, 0x11, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0xA0, 512, 0, 0, {0x26, 0, 0, 0, 0, 0, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x17, 0x1234, 0x0A0B0C0D, 3, {0x26, 3, 0x0D, 0x0C, 0x0B, 0x0A, 0x17, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laciRequestCdb(c.command, c.length, c.parameter, c.unit), c.cdb) << int(c.command);
}

TEST(FibrePort, StructureByFunction) {
    struct Case {
        bool initiator, target;
        const char* function;
    };
    const Case cases[] = {{false, true, "Target"}, {true, false, "Initiator"}, {true, true, "Initiator / Target"},
                          {false, false, "(none)"}};
    for (const Case& c : cases) {
        FibrePort port(targetWwn, targetAddress, 0);
        port.SetFunction(c.initiator, c.target);
        XmlObject x = port.ToXml();
        EXPECT_EQ(x.getAttribute("name"), "PORT1");
        EXPECT_EQ(x.getAttribute("caption"), "Port 1");
        EXPECT_EQ(propertyValue(x, "WWName"), "5000-1fe1-5000-1234");
        EXPECT_EQ(propertyValue(x, "FcAddress"), "0102ef");
        EXPECT_EQ(propertyValue(x, "Function"), c.function);
    }
}

TEST(FibreNode, WithoutOwnerListsItsWwnAndPorts) {
    FibrePort first(targetWwn, targetAddress, 0), second(targetWwn, targetAddress, 1);
    FibreNode node(targetWwn, nullptr);
    node.AddPort(&first);
    node.AddPort(&second);
    XmlObject element("<device/>");
    EXPECT_EQ(node.AppendNodeXml(element), 2u);
    EXPECT_EQ(propertyValue(element, "WWName"), "5000-1fe1-5000-1234");
    auto structures = element.findChildren("structure");
    ASSERT_EQ(structures.size(), 2u);
    EXPECT_EQ(structures[1]->getAttribute("name"), "PORT2");
}

TEST(FibreNode, StreamRoundTripKeepsPortsAndSelection) {
    auto* port = new FibrePort(targetWwn, targetAddress, 4);
    port->SetFunction(false, true);
    FibreNode node(targetWwn, nullptr);
    node.AddPort(port);
    optstream out;
    out.writeProxiedObject(node);
    iptstream in(out.buffer(), iptstream::memory);
    FibreNode back;
    in.readProxiedObject(back);
    ASSERT_EQ(back.GetPorts().size(), 1u);
    std::unique_ptr<FibrePort> restored(back.GetPorts().front());
    EXPECT_EQ(restored->GetIndex(), 4u);
    EXPECT_EQ(propertyValue(restored->ToXml(), "Function"), "Target");
    EXPECT_EQ(std::memcmp(back.GetWwn(), targetWwn, 8), 0);
    delete port;
}

// A port stream whose WWN or address count is not the member's.
TEST(FibrePort, OtherStoredCountsRefuseTheStream) {
    FibrePort port(targetWwn, targetAddress, 0);
    optstream out;
    out.writeObject(port);
    const std::string good = out.buffer();
    // The WWN count is the first 8-byte count after the record header; find it by its value.
    const std::string wwnCount("\x08\0\0\0\0\0\0\0", 8), addressCount("\x03\0\0\0\0\0\0\0", 8);
    for (const std::string& count : {wwnCount, addressCount}) {
        for (std::uint8_t replaced : {0, 2, 9, 0xff}) {
            std::string bad = good;
            auto at = bad.find(count);
            ASSERT_NE(at, std::string::npos);
            bad[at] = static_cast<char>(replaced);
            iptstream in(bad, iptstream::memory);
            FibrePort back;
            EXPECT_ANY_THROW(in.readObject(back)) << int(replaced);
        }
    }
}

TEST(FibreAdapter, CommandsAreNotImplementedAndPropertiesNameThePlace) {
    FibreAdapter adapter("FibreChannel");
    adapter.SetVendorName("Example");
    adapter.SetLocation(5, 0, 1, 2);
    FibreAdapter copy(adapter);
    EXPECT_EQ(copy.GetVendorName(), "");
    EXPECT_EQ(copy.GetPciFunction(), 1);
    XmlObject element("<device/>");
    adapter.AddAdapterProperties(element, false);
    EXPECT_EQ(element.getAttribute("class"), "FibreChannel");
    EXPECT_EQ(propertyValue(element, "PciBus"), "5");
    EXPECT_EQ(propertyValue(element, "PciSlot"), "2");
    std::uint8_t cdb[6] = {};
    EXPECT_ANY_THROW(adapter.PassThrough(adapter, cdb, 6, nullptr, 0, 0));
}

}  // namespace
