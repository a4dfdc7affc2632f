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

// A decimal integer, a minus before it allowed, and nothing around it; a value beyond 64 bits saturates,
// as it lies outside every type's bounds anyway. A plus is no part of it: the tests that take a number
// only when it begins with a digit would read "+50" as their default.
bool readInteger(const std::string& text, long long& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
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

// Hexadecimal digits, "0x" before them allowed, as strtol reads them in base 16; beyond 64 bits saturates.
bool readHexadecimal(const std::string& text, long long& value) {
    const std::size_t start = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (start == text.size()) return false;
    unsigned long long magnitude = 0;
    const unsigned long long cap = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (std::size_t i = start; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return false;
        const unsigned digit = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        magnitude = magnitude > cap / 16 ? cap : std::min(cap, magnitude * 16 + digit);
    }
    value = static_cast<long long>(magnitude);
    return true;
}

// Tests read a catalog bool as "1" and anything else, some "true" too: only the two digits read the same
// in every test ("yes" or "true" would be no in some).
bool booleanText(const std::string& text) { return text == "0" || text == "1"; }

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

void checkCatalogParameters(const XmlObject& testElement, const XmlObject& command, const ParameterNamed& heldElsewhere,
                            const ParameterNamed& hexadecimal, const ParameterNamed& sixtyFourBits,
                            const ParameterNamed& trueWord) {
    for (const XmlObject& parameter : testElement.getChildren()) {
        if (parameter.getName() != "parameter") continue;
        const std::string name = parameter.getAttribute("name", "");
        if (name.empty()) continue;
        if (compareStringsNoCase(parameter.getAttribute("type", ""), "bool", 0) == 0) {
            if (heldElsewhere && heldElsewhere(name)) continue;
            const std::string text = command.getAttribute(name, "");
            if (text.empty() || booleanText(text)) continue;
            if (trueWord && trueWord(name) &&
                (compareStringsNoCase(text, "true", 0) == 0 || compareStringsNoCase(text, "false", 0) == 0))
                continue;
            throw FrontendError(parameterRangeCaption,
                                parameterRefusalText(name, "You entered " + text + ", please enter 1 or 0"));
        }
        long long minimum = 0, maximum = 0;
        if (!numericCatalogType(parameter.getAttribute("type", ""), &minimum, &maximum)) continue;
        // A block number of a disk past 2^31 blocks is no 32-bit int, whatever the catalog calls it.
        if (sixtyFourBits && sixtyFourBits(name)) {
            minimum = std::numeric_limits<long long>::min();
            maximum = std::numeric_limits<long long>::max();
        }
        const long long maximumOfType = maximum;
        // A catalog that gives a number type a default that is no number (the empty text of a path or a
        // password) declares a text: only its own default tells the two apart.
        long long defaultValue = 0;
        if (!readInteger(parameter.getAttribute("defaultValue", "0"), defaultValue)) continue;
        if (heldElsewhere && heldElsewhere(name)) continue;
        const std::string text = command.getAttribute(name, "");
        if (text.empty()) continue;
        long long lower = 0, upper = 0;
        const bool hasLower = readInteger(parameter.getAttribute("min", ""), lower);
        const bool hasUpper = readInteger(parameter.getAttribute("max", ""), upper);
        if (hasLower && lower > minimum) minimum = lower;
        if (hasUpper && upper < maximum) maximum = upper;
        // A maximum not above the minimum sets no upper limit, as a parameter object reads its range: an
        // inner test's block numbers on an empty drive are listed as 0 to 0 and take any count.
        const long long ceiling = hasUpper && hasLower && upper <= lower ? maximumOfType : maximum;
        // Every test that reads a catalog number reads it in decimal: "1F" or "0x10" would be read as 1 or
        // 0 and run a test nobody asked for, so only the decimal form within the range passes.
        long long value = 0;
        const bool hex = hexadecimal && hexadecimal(name);
        const bool read = hex ? readHexadecimal(text, value) : readInteger(text, value);
        if (read && value >= minimum && value <= ceiling) continue;
        // The range in the form the test reads: a hexadecimal one's decimal bounds, typed as asked, would be
        // read as other numbers (4294967295 as 4294967295h) and refused again.
        throw FrontendError(parameterRangeCaption,
                            parameterRefusalText(name, formatString(hex ? "You entered %s, please enter a value between %llX and %llX"
                                                                        : "You entered %s, please enter a value between %lld and %lld",
                                                                    text.c_str(), minimum, maximum)));
    }
}

void checkTestParameters(Test& test, const XmlObject& command) {
    test.ResetParameters();
    const ParameterList& parameters = test.GetParameters();
    checkCatalogParameters(
        XmlObject(test.ToXml()), command,
        [&parameters](const std::string& name) {
            for (const Parameter* parameter : parameters.Items())
                if (compareStringsNoCase(parameter->GetName(), name, 0) == 0) return true;
            return false;
        },
        [&test](const std::string& name) { return test.ReadsHexadecimal(name); },
        [&test](const std::string& name) { return test.ReadsSixtyFourBits(name); },
        [&test](const std::string& name) { return test.ReadsTrueWord(name); });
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
