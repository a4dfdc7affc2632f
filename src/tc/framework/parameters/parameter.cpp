#include "tc/framework/parameters/parameter.h"

#include <type_traits>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "tc/framework/parameters/numericparameter.h"

ZUN_REGISTER_PERSISTENT(ParameterList);
ZUN_REGISTER_PERSISTENT(BooleanParameter);
ZUN_REGISTER_PERSISTENT(EnumOption);
ZUN_REGISTER_PERSISTENT(EnumerationParameter);
ZUN_REGISTER_PERSISTENT(StringParameter);

void Parameter::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        optstream& out = stream.output();
        out.writeString(name);
        out.writeString(caption);
        out.writeString(description);
    } else {
        iptstream& in = stream.input();
        in.readString(name);
        in.readString(caption);
        in.readString(description);
    }
}

XmlObject intParameterElement(const std::string& name, const std::string& caption, const std::string& description,
                              int min, int max, int defaultValue) {
    XmlObject element;
    element.setName("parameter");
    element.setStringAttribute("name", name);
    element.setStringAttribute("caption", caption);
    element.setStringAttribute("description", description);
    element.setAttribute("type", "int");
    element.setStringAttribute("min", std::to_string(min));
    element.setStringAttribute("max", std::to_string(max));
    element.setStringAttribute("defaultValue", std::to_string(defaultValue));
    return element;
}

XmlObject Parameter::ToXml() const {
    XmlObject element;
    element.setName("parameter");
    element.setStringAttribute("name", name);
    element.setStringAttribute("caption", caption);
    element.setStringAttribute("description", description);
    element.setStringAttribute("type", GetTypeName());
    element.setStringAttribute("defaultValue", GetDefaultValueString());
    return element;
}

void Parameter::SetText(const std::string& n, const std::string& c, const std::string& d) {
    name = n;
    caption = c;
    description = d;
}

namespace {

// Whether the expression's reader drops a minus of the text: it skips the operators before the first
// number of the text and of each parenthesis, so "-1", "+-1", "(-1)" and "2*(-1+3)" lose theirs.
bool dropsMinus(const std::string& text) {
    bool leading = true;
    for (char c : text) {
        if (c == ' ' || c == '+' || c == '*' || c == '/') continue;
        if (c == '-' && leading) return true;
        leading = c == '(';
    }
    return false;
}

// A value whose minus the reader would drop lies below a minimum of 0 or more, and is refused as such
// rather than taken without its sign.
template <class T>
void refuseLostSign(const Parameter* parameter, const std::string& text) {
    const auto* numeric = dynamic_cast<const NumericParameter<T>*>(parameter);
    if (!numeric || !dropsMinus(text)) return;
    if constexpr (std::is_signed_v<T>) {
        if (numeric->GetMinimum() < 0) return;
    }
    throw FrontendError(parameterRangeCaption, "You entered " + text + ", please enter a value between " +
                                                   std::to_string(numeric->GetMinimum()) + " and " +
                                                   std::to_string(numeric->GetMaximum()));
}

}  // namespace

void ParameterList::SetValues(XmlObject command) {
    for (Parameter* parameter : parameters) {
        try {
            const std::string text = command.getAttribute(parameter->GetName(), "");
            refuseLostSign<int>(parameter, text);
            refuseLostSign<uint64_t>(parameter, text);
            parameter->SetValue(text);
        } catch (FrontendError& refusal) {
            refusal.text = parameterRefusalText(parameter->GetName(), refusal.text);
            throw;
        }
    }
}

XmlObject ParameterList::ToXml() const {
    XmlObject element;
    for (const Parameter* parameter : parameters) element.addChild(parameter->ToXml());
    return element;
}

void ParameterList::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing)
        stream.output().writeObjectList(parameters);
    else
        stream.input().readObjectList(parameters);
}

void ParameterList::Assign(const Persistent& other) { assignSameClass(this, other); }

void BooleanParameter::Init(const std::string& n, const std::string& c, const std::string& d, bool def) {
    SetText(n, c, d);
    defaultValue = def;
}

void BooleanParameter::SetValue(const std::string& text) {
    if (text.empty())
        value = defaultValue;
    else if (text == "0")
        value = false;
    else if (text == "1")
        value = true;
    else
        throw FrontendError(parameterRangeCaption,
                            formatString("You entered %s, please enter either true(1) or false(0).\n", text.c_str()));
}

void BooleanParameter::Serialize(ptstream& stream, bool storing, int32_t version) {
    Parameter::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeBool(defaultValue);
        stream.output().writeBool(value);
    } else {
        defaultValue = stream.input().readBool();
        value = stream.input().readBool();
    }
}

void EnumOption::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        optstream& out = stream.output();
        out.writeString(value);
        out.writeString(caption);
        out.writeString(description);
    } else {
        iptstream& in = stream.input();
        in.readString(value);
        in.readString(caption);
        in.readString(description);
    }
}

EnumerationParameter::EnumerationParameter(const EnumerationParameter& other)
    : Parameter(other), value(other.value), defaultValue(other.defaultValue) {}

EnumerationParameter& EnumerationParameter::operator=(const EnumerationParameter& other) {
    if (this != &other) {
        Parameter::operator=(other);
        value = other.value;
        defaultValue = other.defaultValue;
        options.clear();
    }
    return *this;
}

void EnumerationParameter::Init(const std::string& n, const std::string& c, const std::string& d,
                                const std::string& def) {
    SetText(n, c, d);
    defaultValue = def;
    options.clear();
}

void EnumerationParameter::AddOption(const std::string& v, const std::string& c, const std::string& d) {
    options.emplace_back(v, c, d);
}

XmlObject EnumerationParameter::ToXml() const {
    XmlObject element = Parameter::ToXml();
    for (const EnumOption& option : options) {
        XmlObject item;
        item.setName("TextItem");
        item.setStringAttribute("name", option.value);
        item.setStringAttribute("caption", option.caption);
        item.setStringAttribute("description", option.description);
        element.addChild(item);
    }
    return element;
}

void EnumerationParameter::SetValue(const std::string& text) {
    if (text.empty()) {
        value = defaultValue;
        return;
    }
    for (const EnumOption& option : options) {
        if (option.value == text) {
            value = text;
            return;
        }
    }
    throw FrontendError(parameterRangeCaption,
                        formatString("You entered '%s', please enter a value from the list instead.\n", text.c_str()));
}

void EnumerationParameter::Serialize(ptstream& stream, bool storing, int32_t version) {
    Parameter::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        out.writeString(defaultValue);
        out.writeString(value);
        out.writeValueVector(options);
    } else {
        iptstream& in = stream.input();
        in.readString(defaultValue);
        in.readString(value);
        in.readValueVector(options);
    }
}

void StringParameter::Init(const std::string& n, const std::string& c, const std::string& d, const std::string& def) {
    SetText(n, c, d);
    defaultValue = def;
}

void StringParameter::Serialize(ptstream& stream, bool storing, int32_t version) {
    Parameter::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeString(defaultValue);
        stream.output().writeString(value);
    } else {
        stream.input().readString(defaultValue);
        stream.input().readString(value);
    }
}
