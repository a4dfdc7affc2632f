// A test's user-settable inputs. A test creates its parameters (usually as its own members), gives them
// their texts, default and limits with the kind's Init in Test::SetParameters and registers them with
// Test::AddParameter. The list renders them in the catalog and sets each one from the runTest command
// before the body runs; the body reads the typed value with GetValue.
#pragma once

#include <list>
#include <new>
#include <string>
#include <typeinfo>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"

// Caption of every rejected parameter value.
inline constexpr const char* parameterRangeCaption = "Parameter outside acceptable range";

// The catalog element of an integer parameter that no Parameter object holds (a test's fixed extra
// options): name, caption, description, type "int", min, max and defaultValue, in this order.
XmlObject intParameterElement(const std::string& name, const std::string& caption, const std::string& description,
                              int min, int max, int defaultValue);

class Parameter : public Persistent {
public:
    Parameter() = default;
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
    ~Parameter() override = default;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    // The catalog element: name, caption, description, type and defaultValue.
    virtual XmlObject ToXml() const;
    // Converts and checks the text; the empty text gives the default. A rejected text raises
    // FrontendError with parameterRangeCaption.
    virtual void SetValue(const std::string& text) = 0;
    virtual void SetText(const std::string& name, const std::string& caption, const std::string& description);
    virtual std::string GetDefaultValueString() const = 0;
    virtual std::string GetTypeName() const = 0;

    std::string GetName() const { return name; }
    std::string GetCaption() const { return caption; }
    std::string GetDescription() const { return description; }
    void SetName(const std::string& text) { name = text; }
    void SetCaption(const std::string& text) { caption = text; }
    void SetDescription(const std::string& text) { description = text; }

private:
    std::string name;
    std::string caption;
    std::string description;
};

// Refers to parameters without owning them; the same parameter may stand in it more than once.
class ParameterList : public Persistent {
public:
    void Add(Parameter* parameter) { parameters.push_back(parameter); }
    void Clear() { parameters.clear(); }
    std::size_t Size() const { return parameters.size(); }
    const std::list<Parameter*>& Items() const { return parameters; }
    // Each parameter takes the command's attribute of its name (any letter case), or the empty text.
    // Stops at the first rejection, which propagates.
    void SetValues(XmlObject command);
    // A nameless element holding one parameter element per entry.
    XmlObject ToXml() const;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ParameterList"; }
    Persistent* Clone() const override { return new ParameterList(*this); }

private:
    std::list<Parameter*> parameters;
};

// Persistent::Assign for class T: when other is exactly of T's class and not self, self is destroyed
// in place and copy-constructed from other (classes that own objects need no assignment operator).
template <class T>
void assignSameClass(T* self, const Persistent& other) {
    const T* same = dynamic_cast<const T*>(&other);
    if (!same || same == self || typeid(*same) != typeid(T) || typeid(*self) != typeid(T)) return;
    self->~T();
    new (self) T(*same);
}

class BooleanParameter : public Parameter {
public:
    void Init(const std::string& name, const std::string& caption, const std::string& description, bool defaultValue);
    void SetDefault(bool value) { defaultValue = value; }
    bool GetValue() const { return value; }

    void SetValue(const std::string& text) override;
    std::string GetDefaultValueString() const override { return defaultValue ? "1" : "0"; }
    std::string GetTypeName() const override { return "bool"; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "BooleanParameter"; }
    Persistent* Clone() const override { return new BooleanParameter(*this); }

private:
    bool defaultValue = false;
    bool value = false;
};

class EnumOption : public Persistent {
public:
    EnumOption() = default;
    EnumOption(const std::string& v, const std::string& c, const std::string& d) : value(v), caption(c), description(d) {}

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "EnumOption"; }
    Persistent* Clone() const override { return new EnumOption(*this); }

    std::string value;
    std::string caption;
    std::string description;
};

class EnumerationParameter : public Parameter {
public:
    EnumerationParameter() = default;
    // A copy starts without options: its test's SetParameters adds them again.
    EnumerationParameter(const EnumerationParameter& other);
    EnumerationParameter& operator=(const EnumerationParameter& other);

    // Also drops the options, so that SetParameters, which runs on every run, does not pile up
    // duplicates: the options added after Init are the parameter's whole list.
    void Init(const std::string& name, const std::string& caption, const std::string& description,
              const std::string& defaultValue);
    void AddOption(const std::string& value, const std::string& caption, const std::string& description);
    void SetDefault(const std::string& value) { defaultValue = value; }
    std::string GetValue() const { return value; }
    const std::list<EnumOption>& GetOptions() const { return options; }

    XmlObject ToXml() const override;
    void SetValue(const std::string& text) override;
    std::string GetDefaultValueString() const override { return defaultValue; }
    std::string GetTypeName() const override { return "ENUM"; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "EnumerationParameter"; }
    Persistent* Clone() const override { return new EnumerationParameter(*this); }

private:
    std::string value;
    std::string defaultValue;
    std::list<EnumOption> options;
};

class StringParameter : public Parameter {
public:
    void Init(const std::string& name, const std::string& caption, const std::string& description,
              const std::string& defaultValue);
    void SetDefault(const std::string& value) { defaultValue = value; }
    std::string GetValue() const { return value; }

    void SetValue(const std::string& text) override { value = text.empty() ? defaultValue : text; }
    std::string GetDefaultValueString() const override { return defaultValue; }
    std::string GetTypeName() const override { return "string"; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "StringParameter"; }
    Persistent* Clone() const override { return new StringParameter(*this); }

private:
    std::string defaultValue;
    std::string value;
};
