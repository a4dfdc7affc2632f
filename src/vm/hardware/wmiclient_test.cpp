#include "vm/hardware/wmiclient.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/text/stringutils.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machinehardware.h"

namespace {

using platform::WmiType;
using platform::WmiValue;

WmiValue value(WmiType type, std::int64_t integer, const std::string& text = "") {
  WmiValue v;
  v.type = type;
  v.integer = integer;
  v.text = text;
  return v;
}

struct DescribedObjects : ::testing::Test {
  DescribedObjects() {
    // The machine's own classes first; the association is served by the objects here alone.
    vm::installMachineHardware();
    platform::setWmiClassProvider("root\\cimv2", "Win32_DeviceBus", nullptr);
    platform::WmiObject o;
    // A class whose described objects take the place of those the machine serves.
    o.className = "Win32_LogicalDisk";
    o.properties = {{"DeviceID", value(WmiType::String, 0, "PCI_BUS_0")},
                    {"Wide", value(WmiType::Int32, 0x12345)},
                    {"Small", value(WmiType::Int16, -1)},
                    {"Port", value(WmiType::UInt16, 0xFFFF)},
                    {"Big", value(WmiType::UInt64, static_cast<std::int64_t>(0xFFFFFFFFFFFFFFFFull))},
                    {"Flag", value(WmiType::Boolean, 1)},
                    {"Nothing", value(WmiType::Null, 0)}};
    WmiValue list;
    list.type = WmiType::Array;
    list.elementType = WmiType::UInt16;
    list.elements = {value(WmiType::UInt16, 3), value(WmiType::UInt16, 0x10007)};
    o.properties.emplace_back("Caps", list);
    WmiValue names;
    names.type = WmiType::Array;
    names.elementType = WmiType::String;
    names.elements = {value(WmiType::String, 0, "a"), value(WmiType::String, 0, "\xC3\xA9")};
    o.properties.emplace_back("Names", names);
    platform::WmiObject link;
    link.className = "Win32_DeviceBus";
    link.properties = {{"Antecedent", value(WmiType::String, 0, "\\\\HOST\\root\\cimv2:Win32_Bus.DeviceID=\"PCI_BUS_0\"")},
                       {"Dependent", value(WmiType::String, 0, "Win32_PnPEntity.DeviceID=\"PCI\\\\VEN_1F0A\"")}};
    platform::setWmiObjects({{"root\\cimv2", {o, link}}});
  }
  ~DescribedObjects() override {
    platform::setWmiObjects({});
    platform::installStorageWmiProviders();
  }
};

TEST_F(DescribedObjects, ValuesAreTypedAsWmiDeliversThem) {
  WmiConnection connection;
  ASSERT_EQ(connection.Connect(L"\\\\.\\root\\CIMV2"), 0);
  EXPECT_FALSE(connection.serverName().empty());
  WmiQuery query(connection);
  ASSERT_EQ(query.EnumerateInstances(L"Win32_LogicalDisk"), 0);
  WmiObject* bus = query.Next();
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->GetPropertyUShort(L"Wide"), 0x2345);
  EXPECT_EQ(bus->GetPropertyUInt(L"Small"), 0xFFFFFFFFu);
  EXPECT_EQ(bus->Get(L"Port").vt, vtI4);
  EXPECT_EQ(bus->GetPropertyInt(L"Port"), 0xFFFF);
  EXPECT_EQ(bus->Get(L"Big").vt, vtBstr);
  EXPECT_EQ(bus->GetPropertyText(L"Big"), L"18446744073709551615");
  EXPECT_EQ(bus->GetPropertyText(L"Flag"), L"True");
  EXPECT_EQ(bus->GetPropertyText(L"Nothing"), L"");
  EXPECT_EQ(bus->GetPropertyText(L"Missing"), L"");
  EXPECT_EQ(bus->GetPropertyUShortArray(L"Caps"), (std::vector<std::uint16_t>{3, 7}));
  EXPECT_EQ(bus->GetPropertyTextArray(L"Names", codePageUtf8), (std::vector<std::string>{"a", "\xC3\xA9"}));
  EXPECT_EQ(bus->GetPropertyText(L"__CLASS"), L"Win32_LogicalDisk");
  EXPECT_TRUE(bus->HasKeyProperties());
  EXPECT_TRUE(bus->InheritsFrom(L"CIM_LogicalDevice"));
  EXPECT_FALSE(bus->InheritsFrom(L"Win32_LogicalDisk"));
  EXPECT_EQ(WbemObjectPath(*bus).GetKeyValue(L"DeviceID"), L"PCI_BUS_0");
  EXPECT_EQ(query.Next(), nullptr);
}

TEST_F(DescribedObjects, ConnectFailuresLeaveNothingBehind) {
  WmiConnection connection;
  EXPECT_EQ(connection.Connect(L"\\\\.\\root\\nothere"), static_cast<HRESULT>(platform::wbemInvalidNamespace));
  EXPECT_FALSE(connection.connected());
  EXPECT_FALSE(connection.hasLocator());
  EXPECT_FALSE(connection.comInitialized());
  // Not connected: enumerations enumerate nothing, the rest give their empty results.
  WmiQuery query(connection);
  EXPECT_EQ(query.ExecQuery(L"select * from Win32_TapeDrive"), 0);
  EXPECT_EQ(query.Next(), nullptr);
  EXPECT_EQ(connection.GetObject(L"Win32_Bus.DeviceID=\"PCI_BUS_0\""), nullptr);
  EXPECT_EQ(connection.PutInstance(nullptr), wbemEFailed);
  WmiAssociationList list;
  EXPECT_EQ(list.Load(connection, L"Win32_DeviceBus", L"Antecedent", L"Dependent"), eFail);
  // A thread in the other kind of apartment cannot connect.
  std::thread([] {
    platform::comInitialize(false);
    WmiConnection other;
    EXPECT_EQ(other.Connect(L"root\\cimv2"), platform::comChangedMode);
    EXPECT_FALSE(other.comInitialized());
    platform::comUninitialize();
  }).join();
}

TEST_F(DescribedObjects, EveryConnectionAfterTheFirstConnectsToo) {
  for (int i = 0; i < 3; ++i) {
    WmiConnection connection;
    EXPECT_EQ(connection.Connect(L"root\\cimv2"), 0) << i;
    // A second Connect first disconnects the first.
    EXPECT_EQ(connection.Connect(L"root\\cimv2"), 0);
    EXPECT_TRUE(connection.connected());
  }
}

TEST(WbemObjectPaths, ParseCompareAndEscape) {
  WbemObjectPath full(L"\\\\HOST\\root\\cimv2:Win32_PnPEntity.DeviceID=\"PCI\\\\VEN_1F0A\"");
  WbemObjectPath relative(L"WIN32_PNPENTITY.DeviceID=\"PCI\\\\VEN_1F0A\"");
  WbemObjectPath otherCase(L"Win32_PnPEntity.DeviceID=\"pci\\\\ven_1f0a\"");
  EXPECT_EQ(full.GetKeyValue(L"DeviceID"), L"PCI\\VEN_1F0A");
  EXPECT_TRUE(full == relative);
  EXPECT_FALSE(full == otherCase);
  EXPECT_EQ(full.GetKeyValueAt(full.keyCount()), L"");
  EXPECT_TRUE(WbemObjectPath(L"Win32_Bus.DeviceID=\"open") == WbemObjectPath(L"\""));
  EXPECT_TRUE(WbemObjectPath(L"Win32_Bus.DeviceID=\"open").GetClassName().empty());
  WbemObjectPath two(L"X.B=\"2\",A=\"1\"");
  EXPECT_EQ(two.GetKeyValueAt(0), L"1");
  EXPECT_TRUE(WbemObjectPath(L"A.K=\"1\"") < WbemObjectPath(L"B.K=\"0\""));
  EXPECT_EQ(EscapeWqlText(L"a\\b\"c"), L"a\\\\b\\\"c");
  EXPECT_EQ(EscapeWqlText(L"plain"), L"plain");
  Variant nullText = MakeVariant(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(nullText.vt, vtBstr);
  EXPECT_TRUE(nullText.nullText);
  EXPECT_EQ(MakeVariant(true).integer, -1);
  EXPECT_EQ(MakeVariant(7ull).vt, vtUi8);
}

TEST_F(DescribedObjects, AssociationEndsMatchByParsedPath) {
  WmiConnection connection;
  ASSERT_EQ(connection.Connect(L"root\\cimv2"), 0);
  WmiAssociationList list;
  ASSERT_EQ(list.Load(connection, L"Win32_DeviceBus", L"Antecedent", L"Dependent"), 0);
  ASSERT_EQ(list.entries().size(), 1u);
  // Another server part and quoting of the same path still matches.
  EXPECT_EQ(list.FindFirstEnd(L"\\\\OTHER\\root\\cimv2:Win32_PnPEntity.DeviceID=\"PCI\\\\VEN_1F0A\"", L""),
            list.entries()[0].firstEnd);
  EXPECT_EQ(list.FindFirstEnd(L"Win32_PnPEntity.DeviceID=\"PCI\\\\VEN_1F0A\"", L"Win32_Processor"), L"");
  EXPECT_EQ(list.FindSecondEnd(L"Win32_Bus.DeviceID=\"PCI_BUS_0\"", L"Win32_PnPEntity"), list.entries()[0].secondEnd);
}

}  // namespace
