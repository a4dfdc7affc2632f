#include "tc/storage/fibre/tolmakfibreadapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/fibre/hbafixture.h"

namespace {

using hbatest::propertyValue;

using TolmakFibreAdapterTest = hbatest::PlacedAdapterTest;

TEST_F(TolmakFibreAdapterTest, IdentifiesTheAdapterItsPortsAndItsPciPlace) {
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
    XmlObject element = identify(adapter);
    EXPECT_EQ(element.getAttribute("class"), "FibreChannel");
    EXPECT_EQ(element.getAttribute("caption"), "Fibre Channel Adapter, Slot 3");
    EXPECT_EQ(propertyValue(element, "vendorName"), "Example Storage Networks");
    EXPECT_EQ(propertyValue(element, "FirmwareVersion"), "2.10");
    EXPECT_EQ(propertyValue(element, "NumberofPorts"), "2");
    EXPECT_EQ(propertyValue(element, "NPortWWN"), "10 00 00 00 c9 12 34 50");
    EXPECT_EQ(propertyValue(element, "WWNofPorts"), "{10 00 00 00 c9 12 34 56}{10 00 00 00 c9 12 34 57}");
    EXPECT_EQ(propertyValue(element, "classCode"), "0c");
    auto structures = element.findChildren("structure");
    ASSERT_EQ(structures.size(), 2u);
    EXPECT_EQ(structures[1]->getAttribute("name"), "Device Port1");
    EXPECT_EQ(propertyValue(*structures[1], "PortSpeed"), "16");
    EXPECT_EQ(propertyValue(*structures[1], "PortState"), "2");
    EXPECT_EQ(propertyValue(*structures[0], "PortTransceiver"), "transceiver not installed");
    // vendorName of the summary entry is not copied: the adapter's own is the only one.
    int vendorNames = 0;
    for (const XmlObject* p : element.findChildren("property")) vendorNames += p->getAttribute("name") == "vendorName";
    EXPECT_EQ(vendorNames, 1);
    EXPECT_EQ(adapter.GetSlot(), 3);
}

TEST_F(TolmakFibreAdapterTest, AnUnreadablePortIsLeftOutAndTheWwnListIsRebuiltEachTime) {
    library->adapters[0].ports[1].attributesFail = true;
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
    identify(adapter);
    XmlObject again = identify(adapter);
    auto structures = again.findChildren("structure");
    ASSERT_EQ(structures.size(), 1u);
    EXPECT_EQ(structures[0]->getAttribute("name"), "Device Port0");
    EXPECT_EQ(propertyValue(again, "WWNofPorts"), "{10 00 00 00 c9 12 34 56}");
    EXPECT_EQ(adapter.GetPortWwnList().size(), 1u);
}

TEST_F(TolmakFibreAdapterTest, LibraryRefusals) {
    library->adapters.push_back(hbatest::twoPortAdapter());
    library->adapters[0].openFails = true;
    library->adapters[1].name = "fc-adapter-1";
    library->adapters[1].attributesFail = true;
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter unopened("FibreChannel", &proxy, "fc-adapter-0", 0);
    XmlObject element = identify(unopened);
    EXPECT_EQ(propertyValue(element, "vendorName"), "");
    EXPECT_EQ(propertyValue(element, "NumberofPorts"), "0");
    EXPECT_TRUE(element.findChildren("structure").empty());
    std::string text;
    try {
        TolmakFibreAdapter failing("FibreChannel", &proxy, "fc-adapter-1", 1);
    } catch (const char* message) {
        text = message;
    }
    EXPECT_EQ(text, "Could not get adapter attributes. Function call failed");
    EXPECT_EQ(HbaLibraryHold::count(), 1) << "the failed adapter keeps no claim";
}

TEST_F(TolmakFibreAdapterTest, TextsWithoutNulStopAtTheirField) {
    std::memset(library->adapters[0].attributes.Manufacturer, 'A', 64);
    std::memset(library->adapters[0].attributes.SerialNumber, 'S', 64);
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
    EXPECT_EQ(adapter.GetManufacturer(), std::string(64, 'A'));
    EXPECT_EQ(adapter.GetSerialNumber(), std::string(64, 'S'));
}

TEST_F(TolmakFibreAdapterTest, ACopyKeepsTheLibraryAndTheAdapterOpen) {
    install();
    HbaApiTable table;
    auto* proxy = new TolmakProxy(&table);
    auto* adapter = new TolmakFibreAdapter("FibreChannel", proxy, "fc-adapter-0", 0);
    TolmakFibreAdapter copy(*adapter);
    delete adapter;
    delete proxy;
    EXPECT_TRUE(hbaLibraryOpened);
    EXPECT_EQ(copy.GetHandle(), 1u);
}

// In the catalog the adapter has only its class and both WWN tests, whatever the system's slots are.
TEST_F(TolmakFibreAdapterTest, TheCatalogTemplateSetsOnlyItsClassAndOffersBothWwnTests) {
    TolmakFibreAdapter adapter("FibreChannel");
    adapter.SetDescription("template");
    XmlObject element("<device/>");
    adapter.AddAdapterProperties(element, true);
    EXPECT_EQ(element.getAttribute("class"), "FibreChannel");
    EXPECT_EQ(element.getAttribute("description"), "template");
    EXPECT_EQ(element.childCount(), 0u);
    adapter.DoID(element, true);
    std::vector<std::string> tests;
    for (const XmlObject* child : element.findChildren("test")) tests.push_back(child->getAttribute("name"));
    EXPECT_EQ(tests, (std::vector<std::string>{"FruWWIDVerifyTest", "WWN_DuplicationCheckTest"})) << element.toString();
    EXPECT_EQ(element.childCount(), 2u) << element.toString();
}

TEST_F(TolmakFibreAdapterTest, StreamRoundTripAndOtherNameCounts) {
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
    identify(adapter);
    optstream out;
    out.writeObject(adapter);
    {
        iptstream in(out.buffer(), iptstream::memory);
        TolmakFibreAdapter back;
        in.readObject(back);
        EXPECT_EQ(back.GetPortWwnList(), adapter.GetPortWwnList());
        EXPECT_EQ(back.GetSlot(), 3);
        EXPECT_EQ(back.GetNumberOfPorts(), 2u);
    }
    const std::string good = out.buffer();
    const std::string count("\x00\x01\0\0\0\0\0\0", 8);
    auto at = good.find(count + "fc-adapter-0");
    ASSERT_NE(at, std::string::npos);
    for (std::uint8_t replaced : {0xff, 0x02}) {
        std::string bad = good;
        bad[at] = static_cast<char>(replaced);
        bad[at + 1] = replaced == 0xff ? 0 : 1;
        iptstream in(bad, iptstream::memory);
        TolmakFibreAdapter back;
        EXPECT_ANY_THROW(in.readObject(back));
    }
}

}  // namespace
