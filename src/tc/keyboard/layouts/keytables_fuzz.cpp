// The key definitions and layouts readers over any text: whole tables or nothing, every layout ending
// within its slots, every slot naming a definition of the table.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tc/keyboard/layouts/keytables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<KeyDefinition> definitions;
  if (parseKeyDefinitions(text, definitions) ? definitions.size() != keyDefinitionCount : !definitions.empty())
    __builtin_trap();
  std::vector<KeyboardLayout> layouts;
  const bool whole = parseKeyboardLayouts(text, layouts);
  if (!whole && !layouts.empty()) __builtin_trap();
  for (const auto& layout : layouts) {
    int end = -1;
    for (int i = 0; i < layoutSlots && end < 0; ++i) {
      const auto d = layout.slots[i].definition;
      if (d == -1) end = i;
      else if (d < 0 || d >= keyDefinitionCount) __builtin_trap();
    }
    if (end < 0) __builtin_trap();
  }
  return 0;
}
