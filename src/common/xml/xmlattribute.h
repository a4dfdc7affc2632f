// One attribute of the configuration XML model: a name and a value. Names compare ignoring case.
#pragma once

#include <cstdint>
#include <string>

#include "common/streams/persistent.h"

class XmlAttribute : public Persistent {
 public:
  XmlAttribute() = default;
  XmlAttribute(std::string attributeName, std::string attributeValue)
      : name(std::move(attributeName)), value(std::move(attributeValue)) {}

  XmlAttribute(const XmlAttribute&) = default;
  XmlAttribute(XmlAttribute&&) noexcept = default;
  XmlAttribute& operator=(const XmlAttribute&) = default;
  XmlAttribute& operator=(XmlAttribute&&) noexcept = default;
  ~XmlAttribute() override;
  int32_t GetStreamVersion() const override;
  // Name, then value.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override;
  Persistent* Clone() const override;

  const std::string& getName() const { return name; }
  const std::string& getValue() const { return value; }
  void setValue(const std::string& newValue) { value = newValue; }

  // Base 16: lower-case hexadecimal without prefix; base 8: octal; any other base: decimal.
  void setIntValue(int32_t number, int base = 10);
  // Up to six significant digits, the shorter of fixed and exponent form.
  void setDoubleValue(double number);

  bool hasSameName(const XmlAttribute& other) const;
  bool nameLess(const XmlAttribute& other) const;

  std::string name;
  std::string value;
};
