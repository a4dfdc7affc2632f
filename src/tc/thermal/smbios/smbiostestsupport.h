// Helpers of the component's SMBIOS tests: formatted areas from hex text, a structure's properties as
// one line of text, and the trace lines a call writes.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/smbios/smbiosmodel.h"

namespace thermaltest {

inline std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  std::istringstream in(hex);
  unsigned value = 0;
  while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

struct ValueText : boost::static_visitor<std::string> {
  std::string operator()(std::uint8_t v) const { return std::to_string(unsigned(v)); }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(const std::string& v) const { return "'" + v + "'"; }
  std::string operator()(const SMBIOS_Handle& v) const { return "h" + std::to_string(v.getValue()); }
  template <typename T>
  std::string operator()(T v) const {
    return std::to_string(v);
  }
};

// "name=value" for each property, in order, separated by blanks; texts quoted, handles as h<number>.
inline std::string properties(const SMBIOS_Structure& structure) {
  std::string text;
  for (auto p = structure.propertiesBegin(); p != structure.propertiesEnd(); ++p) {
    if (!text.empty()) text += ' ';
    text += p->getName() + "=" + boost::apply_visitor(ValueText(), p->getValue());
  }
  return text;
}

// What the call writes to the trace tier.
template <typename F>
std::string traceOf(F&& call) {
  std::ostringstream out;
  dbg::setDestination(dbg::traceTier, &out);
  try {
    call();
  } catch (...) {
    dbg::setDestination(dbg::traceTier, nullptr);
    throw;
  }
  dbg::setDestination(dbg::traceTier, nullptr);
  return out.str();
}

// Event key, category and the message's key and arguments as text: "42/1 137(17,2.8,partNumber)".
inline std::string eventText(const EventStatus& event) {
  std::string text = std::to_string(event.getKey()) + "/" + std::to_string(event.getCategory());
  for (const UserMessage& message : event.getMessages()) {
    text += " " + std::to_string(message.getKey()) + "(";
    bool first = true;
    for (const UserMessageArgument& argument : message.getArguments()) {
      if (!first) text += ",";
      first = false;
      if (argument.getTag() == UserMessageArgument::unsignedCharTag) text += std::to_string(argument.asUnsignedChar());
      else if (argument.getTag() == UserMessageArgument::stringTag) text += argument.asString();
      else text += "?";
    }
    text += ")";
  }
  return text;
}

inline std::string eventsText(const std::vector<EventStatus>& events) {
  std::string text;
  for (const EventStatus& e : events) text += (text.empty() ? "" : "; ") + eventText(e);
  return text;
}

}  // namespace thermaltest
