#include "tc/framework/parameters/catalogparameters.h"

#include <cctype>
#include <cstdint>
#include <limits>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

namespace {

// A decimal integer with an optional sign and nothing around it; a value beyond 64 bits saturates, as it
// lies outside every type's bounds anyway.
bool readInteger(const std::string& text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    unsigned long long magnitude = 0;
    const unsigned long long cap = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        magnitude = magnitude > cap / 10 ? cap : std::min(cap, magnitude * 10 + static_cast<unsigned>(text[i] - '0'));
    }
    value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return true;
}

bool hexadecimalDigits(const std::string& text) {
    const std::size_t start = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (start == text.size()) return false;
    for (std::size_t i = start; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

bool numericCatalogType(const std::string& type, long long* minimum, long long* maximum) {
    struct Kind {
        const char* name;
        long long minimum, maximum;
    };
    static const Kind kinds[] = {{"int", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
                                 {"dword", 0, std::numeric_limits<std::uint32_t>::max()},
                                 {"word", 0, std::numeric_limits<std::uint16_t>::max()},
                                 {"byte", 0, std::numeric_limits<std::uint8_t>::max()}};
    for (const Kind& kind : kinds) {
        if (compareStringsNoCase(type, kind.name, 0) != 0) continue;
        if (minimum) *minimum = kind.minimum;
        if (maximum) *maximum = kind.maximum;
        return true;
    }
    return false;
}

std::string parameterRefusalText(const std::string& name, const std::string& text) {
    return "Parameter " + name + ": " + text;
}

void checkCatalogParameters(const XmlObject& testElement, const XmlObject& command,
                            const std::function<bool(const std::string&)>& heldElsewhere) {
    for (const XmlObject& parameter : testElement.getChildren()) {
        if (parameter.getName() != "parameter") continue;
        const std::string name = parameter.getAttribute("name", "");
        long long minimum = 0, maximum = 0;
        if (name.empty() || !numericCatalogType(parameter.getAttribute("type", ""), &minimum, &maximum)) continue;
        // A catalog that gives a number type a default that is no number (the empty text of a path or a
        // password) declares a text: only its own default tells the two apart.
        long long defaultValue = 0;
        if (!readInteger(parameter.getAttribute("defaultValue", "0"), defaultValue)) continue;
        if (heldElsewhere && heldElsewhere(name)) continue;
        std::string text = command.getAttribute(name, "");
        if (text.empty()) continue;
        // The framework's own count of retries keeps its rule: a text that does not start with a digit
        // asks for the default, one that does is its leading number.
        if (name == "retries") {
            if (!std::isdigit(static_cast<unsigned char>(text[0]))) continue;
            std::size_t digits = 0;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
            text = text.substr(0, digits);
        }
        long long bound = 0;
        if (readInteger(parameter.getAttribute("min", ""), bound) && bound > minimum) minimum = bound;
        if (readInteger(parameter.getAttribute("max", ""), bound) && bound < maximum) maximum = bound;
        long long value = 0;
        if (readInteger(text, value) && value >= minimum && value <= maximum) continue;
        // Some tests read their number in hexadecimal ("1FF", "0x3245"): hexadecimal digits are a number
        // whose base only the test knows, so only its decimal reading above is held to the range.
        if (!readInteger(text, value) && hexadecimalDigits(text)) continue;
        throw FrontendError(parameterRangeCaption,
                            parameterRefusalText(name, formatString("You entered %s, please enter a value between %lld and %lld",
                                                                    text.c_str(), minimum, maximum)));
    }
}

void checkTestParameters(Test& test, const XmlObject& command) {
    test.ResetParameters();
    const ParameterList& parameters = test.GetParameters();
    checkCatalogParameters(XmlObject(test.ToXml()), command, [&parameters](const std::string& name) {
        for (const Parameter* parameter : parameters.Items())
            if (compareStringsNoCase(parameter->GetName(), name, 0) == 0) return true;
        return false;
    });
    ParameterList(parameters).SetValues(command);
}

bool testParametersAcceptable(Test& test, const XmlObject& command) {
    try {
        checkTestParameters(test, command);
        return true;
    } catch (const FrontendError&) {
        return false;
    }
}
