// The data behind the full keyboard test's picture: the key definitions and the keyboard layouts (data
// files compiled into the library and read once), the live key table built from one layout, the lookup
// of a keyboard message's key, and the key bitmaps, sizes and grid chosen by the screen's width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct KeyDefinition {
  std::int32_t scanCode = 0;
  std::int32_t virtualKey = 0;
  std::string label;  // Windows-1252 bytes
  std::uint32_t extended = 0;
  std::uint32_t initialPressCount = 0;
  std::uint32_t sizeClass = 0;
};

// Size classes of a key.
enum KeySizeClass : std::uint32_t { keyNormal = 0, keyWide = 1, keyTall = 2, keySpaceBar = 3, keyLogo = 5, keyRound = 6 };

struct LayoutSlot {
  std::int32_t definition = -1;  // -1 ends the layout
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::uint8_t present = 0;
};

inline constexpr int layoutSlots = 127;
inline constexpr int keyDefinitionCount = 282;

struct KeyboardLayout {
  std::uint32_t identifier = 0;
  LayoutSlot slots[layoutSlots];
};

struct KeyState {
  std::uint32_t scanCode = 0;
  std::uint32_t virtualKey = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  const char* label = "";
  std::uint32_t extended = 0;
  std::uint32_t pressCount = 0;
  std::uint32_t sizeClass = 0;
};

// The live key table: one entry per present key of the loaded layout, then the end entry.
extern KeyState liveKeys[layoutSlots];
extern std::uint32_t liveKeyCount;

// The definitions file: one line per index in order, "INDEX SCAN(hex) VK E|- INITIAL CLASS "LABEL"".
// False (and nothing kept) unless every index 0-281 appears once, in order, with sound fields.
bool parseKeyDefinitions(std::string_view text, std::vector<KeyDefinition>& out);
// The layouts file: "layout 0xID", slot lines of [!]DEF@ROW:COLUMN, "end". False (and nothing kept) for a
// layout without its end, with more than 126 slots, a definition outside the table, or damaged text.
bool parseKeyboardLayouts(std::string_view text, std::vector<KeyboardLayout>& out);

// The library's own tables, read from its data files on first use; empty when they were damaged.
const std::vector<KeyDefinition>& keyDefinitions();
const std::vector<KeyboardLayout>& keyboardLayouts();

// 1 when a layout has the identifier (the live table then holds its keys), else 0 and the table is kept.
int loadKeyboardLayout(std::uint32_t identifier);
// Every key not yet pressed, except the logo panels (scan code 0), which always count as pressed.
void resetKeyPresses();
// The index of the live key a keyboard message names, or -1.
int findKey(std::uint32_t scanCode, std::uint32_t virtualKey, std::uint32_t extended);

// The offset of a key's label from its window's left and top edges.
int chooseLabelOffset(int screenWidth);

struct KeySize {
  int width = 0;
  int height = 0;
};
// The bitmap resource and the window size of each size class, for the screen width chosen.
struct KeyBitmaps {
  int screenWidth = 0;
  int bitmap[7] = {};
  KeySize size[7] = {};
};
// The bitmap set for the screen width; a screen under 640 pixels keeps the previous choice.
void chooseKeyBitmaps(int screenWidth, KeyBitmaps& bitmaps);
// The size in pixels of one of the library's key bitmaps, {0, 0} for another identifier.
KeySize keyBitmapSize(int resource);

// Where a key window goes in the main window, by the width chooseKeyBitmaps kept.
struct KeyPosition {
  int x = 0;
  int y = 0;
};
KeyPosition keyPosition(int screenWidth, std::uint32_t row, std::uint32_t column);
