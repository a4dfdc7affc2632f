// The property rows of the component's devices: a text row only when the text is not empty, an ID row
// only when the number is not 0 (four upper-case hexadecimal digits, a technical detail).
#pragma once

#include <cstdint>
#include <string>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"

namespace videoproperty {

inline constexpr int techDetail = 3;
inline constexpr int hexData = 4;

inline void text(XmlObject& xml, const char* name, const char* caption, const std::string& value, int flag = 0,
                 bool translate = true) {
  if (value.empty()) return;
  addProperty(xml, name, translate ? getLocalizedString(caption) : std::string(caption), value, flag);
}

inline void id(XmlObject& xml, const char* name, const char* caption, std::uint16_t value) {
  if (value == 0) return;
  addProperty(xml, name, getLocalizedString(caption), formatString("%04X", unsigned{value}), techDetail);
}

}  // namespace videoproperty
