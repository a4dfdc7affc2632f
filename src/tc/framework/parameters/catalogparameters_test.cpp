// The catalog's numbers held to the runTest command by the framework, before the device is opened.
#include "tc/framework/parameters/catalogparameters.h"

#include <gtest/gtest.h>

#include "tc/framework/component/framework.h"

namespace {

// Counts the opens of its hardware: a run that is refused must not reach Initialize.
class CountingDevice : public Device {
public:
    CountingDevice() = default;
    explicit CountingDevice(const std::string& name) : Device(name, false) {}
    CountingDevice(const CountingDevice&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "CountingDevice"; }
    Persistent* Clone() const override { return new CountingDevice(*this); }
    void DoID(XmlObject&, bool) override {}
    void Initialize() override { ++opens; }
    int opens = 0;
};

// Parameters of both sorts: three only in the catalog (read by the body from the command, as many tests
// do) and one held by a parameter object, which takes expressions.
class CatalogTest : public Test {
public:
    CatalogTest() = default;
    explicit CatalogTest(Device* device) : Test("catalogTest", device) {}
    CatalogTest(const CatalogTest&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "CatalogTest"; }
    Persistent* Clone() const override { return new CatalogTest(*this); }
    void SetParameters() override {
        blocks.Init("blocks", "Blocks", "", 1, 0, 100);
        AddParameter(&blocks);
    }
    std::string ToXml() override {
        XmlObject element(Test::ToXml());
        element.addChild(XmlObject("<parameter name='startbyte' type='int' min='0' max='24' defaultValue='0'/>"));
        element.addChild(XmlObject("<parameter name='LinkWidth' type='dword' defaultValue='0'/>"));
        element.addChild(XmlObject("<parameter name='ECC_Counts' type='int' defaultValue='0000'/>"));
        element.addChild(XmlObject("<parameter name='label' type='string' defaultValue=''/>"));
        element.addChild(XmlObject("<parameter name='path' type='dword' defaultValue=''/>"));
        element.addChild(XmlObject("<parameter name='verify' type='bool' defaultValue='0'/>"));
        // As an inner test's parameter object lists its range on an empty drive: no upper limit.
        element.addChild(XmlObject("<parameter name='SkipFactor' type='int' min='0' max='0' defaultValue='250'/>"));
        return element.toString();
    }
    bool DoRun(XmlObject&) override {
        ++bodies;
        return true;
    }
    int bodies = 0;
    NumericParameter<int> blocks;
};

class CatalogComponent : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "CatalogComponent"; }
    Persistent* Clone() const override { return new CatalogComponent(*this); }
    std::string Catalog() override { return "<catalog/>"; }
    std::string ID() override { return "<id/>"; }
};

ZUN_REGISTER_PERSISTENT(CountingDevice);
ZUN_REGISTER_PERSISTENT(CatalogTest);
ZUN_REGISTER_PERSISTENT(CatalogComponent);

char* ignoreCallback(const char*) { return nullptr; }

}  // namespace

TEST(CatalogParameters, ABadValueFailsTheRunWithItsNameValueAndRangeBeforeTheDeviceOpens) {
    CatalogComponent component;
    component.SetCallback(&ignoreCallback);
    currentTestComponent = &component;
    auto* device = new CountingDevice("ctl0");
    device->SetDescription("Controller 0");
    component.AddDevice(device);
    auto* test = new CatalogTest(device);
    device->AddTest(test);
    const struct {
        const char* attributes;
        const char* refusal;  // null: the run goes ahead
    } cases[] = {
        {"", nullptr},
        {"startbyte='0' LinkWidth='4294967295' ECC_Counts='-2147483648' blocks='MAX/2' label='two' path='a:/'", nullptr},
        {"STARTBYTE='24'", nullptr},
        {"startbyte='-1'", "Parameter startbyte: You entered -1, please enter a value between 0 and 24"},
        {"startbyte='25'", "Parameter startbyte: You entered 25, please enter a value between 0 and 24"},
        {"startbyte='-100'", "Parameter startbyte: You entered -100"},
        {"startbyte='4294967295'", "Parameter startbyte: You entered 4294967295"},
        {"startbyte='1x'", "Parameter startbyte: You entered 1x"},
        // A test that takes a number only when it begins with a digit reads "+5" as its default.
        {"startbyte='+5'", "Parameter startbyte: You entered +5, please enter a value between 0 and 24"},
        {"LinkWidth='+4'", "Parameter LinkWidth: You entered +4, please enter a value between 0 and 4294967295"},
        {"ECC_Counts='+0'", "Parameter ECC_Counts: You entered +0"},
        {"ECC_Counts='-5'", nullptr},
        // Every test reads its catalog numbers in decimal: hexadecimal digits would be read as another number.
        {"LinkWidth='8abc'", "Parameter LinkWidth: You entered 8abc, please enter a value between 0 and 4294967295"},
        {"ECC_Counts='0x1F'", "Parameter ECC_Counts: You entered 0x1F"},
        {"LinkWidth='1F'", "Parameter LinkWidth: You entered 1F"},
        {"LinkWidth='fff'", "Parameter LinkWidth: You entered fff"},
        {"LinkWidth='1e2'", "Parameter LinkWidth: You entered 1e2"},
        {"verify='1' VERIFY='1'", nullptr},
        {"verify='0'", nullptr},
        {"verify='TRUE'", "Parameter verify: You entered TRUE"},
        {"verify='false'", "Parameter verify: You entered false"},
        {"verify='yes'", "Parameter verify: You entered yes, please enter 1 or 0"},
        {"verify='no'", "Parameter verify: You entered no"},
        {"verify='2'", "Parameter verify: You entered 2"},
        {"LinkWidth='8xbc'", "Parameter LinkWidth: You entered 8xbc, please enter a value between 0 and 4294967295"},
        {"LinkWidth='4294967296'", "Parameter LinkWidth: You entered 4294967296"},
        {"LinkWidth='-1'", "Parameter LinkWidth: You entered -1"},
        {"ECC_Counts='two'", "Parameter ECC_Counts: You entered two, please enter a value between -2147483648 and 2147483647"},
        {"ECC_Counts='2147483648'", "Parameter ECC_Counts: You entered 2147483648"},
        {"ECC_Counts='99999999999999999999999'", "Parameter ECC_Counts: You entered 99999999999999999999999"},
        {"ECC_Counts=' 5'", "Parameter ECC_Counts: You entered  5"},
        {"blocks='101'", "Parameter blocks: You entered 101, please enter a value between 0 and 100"},
        {"blocks='abc'", "Parameter blocks: You entered abc"},
        // The expression's reader would take "-1" for 1.
        {"blocks='-1'", "Parameter blocks: You entered -1, please enter a value between 0 and 100"},
        // So would it every minus before the first number of the text or of a parenthesis.
        {"blocks=' - 1'", "Parameter blocks: You entered  - 1, please enter a value between 0 and 100"},
        {"blocks='+-1'", "Parameter blocks: You entered +-1, please enter a value between 0 and 100"},
        {"blocks='(-1)'", "Parameter blocks: You entered (-1), please enter a value between 0 and 100"},
        {"blocks='2*( -1+3)'", "Parameter blocks: You entered 2*( -1+3), please enter a value between 0 and 100"},
        {"blocks='(*-2)'", "Parameter blocks: You entered (*-2)"},
        // A minus between two numbers is the operator.
        {"blocks='(10-3)*2'", nullptr},
        {"blocks='5*-3'", nullptr},
        {"blocks='+7'", nullptr},
        {"SkipFactor='250'", nullptr},
        {"SkipFactor='0'", nullptr},
        {"SkipFactor='-1'", "Parameter SkipFactor: You entered -1, please enter a value between 0 and 0"},
        {"SkipFactor='2147483648'", "Parameter SkipFactor: You entered 2147483648"},
        {"retries='0'", nullptr},
        {"retries='5'", nullptr},
        {"retries='x'", "Parameter retries: You entered x, please enter a value between 0 and 5"},
        {"retries='abc'", "Parameter retries: You entered abc"},
        {"retries='-1'", "Parameter retries: You entered -1"},
        {"retries='0x10'", "Parameter retries: You entered 0x10"},
        {"retries='6'", "Parameter retries: You entered 6, please enter a value between 0 and 5"},
        {"retries='9x'", "Parameter retries: You entered 9x, please enter a value between 0 and 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        device->opens = test->bodies = 0;
        XmlObject command(std::string("<runTest device='ctl0' test='catalogTest' ") + c.attributes + "/>");
        const XmlObject result(device->RunTest(command));
        if (!c.refusal) {
            EXPECT_EQ(result.getAttribute("currentState"), "passed") << result.toString();
            EXPECT_EQ(device->opens, 1);
            continue;
        }
        EXPECT_EQ(result.getAttribute("currentState"), "failed");
        const XmlObject* error = result.selectNode("error");
        ASSERT_NE(error, nullptr) << result.toString();
        EXPECT_EQ(error->getAttribute("caption"), "Parameter outside acceptable range");
        EXPECT_EQ(error->getText().rfind(std::string("Controller 0, ") + c.refusal, 0), 0u) << error->getText();
        EXPECT_EQ(device->opens, 0);
        EXPECT_EQ(test->bodies, 0);
    }
    currentTestComponent = nullptr;
}

TEST(CatalogParameters, OnlyTheIntegerTypesAreChecked) {
    long long minimum = 0, maximum = 0;
    const struct {
        const char* type;
        bool numeric;
        long long minimum, maximum;
    } cases[] = {{"int", true, -2147483648LL, 2147483647LL}, {"DWORD", true, 0, 4294967295LL}, {"word", true, 0, 65535},
                 {"byte", true, 0, 255},   {"bool", false, 0, 0},   {"ENUM", false, 0, 0},   {"string", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(numericCatalogType(c.type, &minimum, &maximum), c.numeric);
        if (!c.numeric) continue;
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
    }
}

// A number the test reads in hexadecimal is refused with its range in hexadecimal: the bounds the refusal
// names, entered as it asks, pass the check.
TEST(CatalogParameters, AHexadecimalNumberIsRefusedWithItsRangeInHexadecimal) {
    const XmlObject entry(
        "<test><parameter name='map' type='dword' defaultValue='0'/>"
        "<parameter name='code' type='int' min='16' max='255' defaultValue='16'/></test>");
    const auto hexadecimal = [](const std::string&) { return true; };
    const struct {
        const char* attribute;
        const char* value;
        const char* refusal;
    } cases[] = {
        {"map", "100000000", "Parameter map: You entered 100000000, please enter a value between 0 and FFFFFFFF"},
        {"code", "100", "Parameter code: You entered 100, please enter a value between 10 and FF"},
        {"code", "F", "Parameter code: You entered F, please enter a value between 10 and FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=" + c.value);
        XmlObject command("<runTest/>");
        command.setAttribute(c.attribute, c.value);
        std::string refusal;
        try {
            checkCatalogParameters(entry, command, nullptr, hexadecimal);
        } catch (const FrontendError& error) {
            refusal = error.text;
        }
        EXPECT_EQ(refusal, c.refusal);
        const std::size_t between = refusal.find("between "), conjunction = refusal.find(" and ");
        ASSERT_NE(between, std::string::npos);
        ASSERT_NE(conjunction, std::string::npos);
        const std::string lowest = refusal.substr(between + 8, conjunction - between - 8);
        for (const std::string& bound : {lowest, refusal.substr(conjunction + 5)}) {
            command.setAttribute(c.attribute, bound.c_str());
            EXPECT_NO_THROW(checkCatalogParameters(entry, command, nullptr, hexadecimal)) << bound;
        }
    }
}
