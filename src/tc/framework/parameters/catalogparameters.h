// The numbers a test's catalog promises, held to the runTest command before the test touches its device.
// Many tests declare a parameter only in their catalog element and read it from the command themselves
// (with atoi or strtoul, which take "two" for 0 and cut 4294967295 to a byte); here every such value is
// checked once, against the catalog's type, minimum and maximum.
#pragma once

#include <functional>
#include <string>

#include "common/xml/xmlobject.h"

class Test;

// Whether the catalog type names an integer ("int", "dword", "word", "byte"); the bounds of the type.
bool numericCatalogType(const std::string& type, long long* minimum = nullptr, long long* maximum = nullptr);

// Each numeric `parameter` child of the test's catalog element (a number type whose default, when it
// has one, is a number) whose command attribute (any letter case) is not empty must be a decimal integer
// (a minus before it allowed, no plus) within the catalog's min and max (the type's bounds where the
// catalog gives none; a max not above the min sets no upper limit, as a parameter object reads it): the form every test reads; one that `hexadecimal` names, hexadecimal digits (an optional "0x" before them) whose value lies
// within the range. A `bool` one must be "1" or "0", the form every test reads alike, or, for one that `trueWord` names, "true" or "false" in any letter case. `heldElsewhere` names the parameters a Parameter
// object checks itself (they take expressions such as MAX/2). A refused value raises FrontendError
// "Parameter outside acceptable range" naming the parameter, its value and the range
// (in hexadecimal for one that `hexadecimal` names). One that `sixtyFourBits` names takes the 64-bit
// signed bounds in place of its type's.
using ParameterNamed = std::function<bool(const std::string&)>;
void checkCatalogParameters(const XmlObject& testElement, const XmlObject& command, const ParameterNamed& heldElsewhere,
                            const ParameterNamed& hexadecimal = nullptr, const ParameterNamed& sixtyFourBits = nullptr,
                            const ParameterNamed& trueWord = nullptr);

// The text of every refusal: "Parameter <name>: " before the kind's own words.
std::string parameterRefusalText(const std::string& name, const std::string& text);

// The whole check of a run's command: the test's parameters made afresh (SetParameters), the catalog's
// numbers held as above and every parameter object set from the command. A refusal raises FrontendError.
void checkTestParameters(Test& test, const XmlObject& command);
// The same, answering whether the command may run; the run itself then reports the refusal.
bool testParametersAcceptable(Test& test, const XmlObject& command);
