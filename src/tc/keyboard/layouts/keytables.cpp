/*
 * Turns two embedded texts into tables, builds the live key table from them and answers how large
 * a key is and where it goes. A text passes through the line reader, the word splitter and the
 * field checks into a local vector, which reaches the caller only when the whole text is sound.
 * loadKeyboardLayout joins a layout's slots with the definitions they index and fills the global
 * liveKeys; findKey and resetKeyPresses work on that global, so they find no keys until a layout
 * is loaded. The functions that take a screen width use none of this state.
 */
#include "tc/keyboard/layouts/keytables.h"

#include <charconv>
#include <cstring>

#include "tc/keyboard/layouts/keyboarddata.h"

KeyState liveKeys[layoutSlots];
std::uint32_t liveKeyCount = 0;

namespace {

// The text's lines without comments and blank lines, one at a time.
class Lines {
public:
  explicit Lines(std::string_view text) : text_(text) {}
  // A trailing carriage return is cut before the blank test, so CRLF text reads the same. A '#'
  // marks a comment only in the first column.
  bool next(std::string_view& line) {
    while (!text_.empty()) {
      const auto end = text_.find('\n');
      line = text_.substr(0, end);
      text_ = end == std::string_view::npos ? std::string_view() : text_.substr(end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty() && line.front() != '#') return true;
    }
    return false;
  }

private:
  std::string_view text_;
};

// Cuts the next word off the front of line and leaves the rest for the next call; an empty result
// means the line is used up. Only spaces separate words, so a tab stays part of one.
std::string_view word(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const auto w = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return w;
}

// A whole unsigned number of the text, at most the limit.
bool number(std::string_view text, std::uint32_t limit, std::uint32_t& value, int base = 10) {
  if (text.empty()) return false;
  // from_chars takes no minus sign for an unsigned type and stops at the first foreign character,
  // so "-1" fails at once and hexadecimal "0G" fails because end is not the end of the text. A
  // number over the limit is refused too, but value has been written by then.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "TEXT" with \" \\ and \xNN, and nothing after it.
bool quoted(std::string_view text, std::string& out) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string_view::npos || text[start] != '"') return false;
  out.clear();
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    const char c = text[i];
    // The first unescaped quote must be the last character: "Esc" passes, "Esc" x does not.
    if (c == '"') return i + 1 == text.size();
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '"' || text[i] == '\\') {
      out += text[i];
    } else if (text[i] == 'x' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      // Two digits make one byte: \xD1 gives 13 * 16 + 1 = 209.
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

// Each word call consumes its field, so the checks must stay in the order of the columns. On
// failure key may be partly filled, and the caller drops it.
bool definitionLine(std::string_view line, std::uint32_t index, KeyDefinition& key) {
  std::uint32_t n = 0, scan = 0, vk = 0, initial = 0, sizeClass = 0;
  if (!number(word(line), keyDefinitionCount - 1, n) || n != index) return false;
  if (!number(word(line), 0xFF, scan, 16) || !number(word(line), 0xFF, vk)) return false;
  const auto extended = word(line);
  if (extended != "E" && extended != "-") return false;
  // Classes run from 0 to keyRound (6), and 4 is no size class.
  if (!number(word(line), 1, initial) || !number(word(line), keyRound, sizeClass) || sizeClass == 4) return false;
  key.scanCode = static_cast<std::int32_t>(scan);
  key.virtualKey = static_cast<std::int32_t>(vk);
  key.extended = extended == "E" ? 1 : 0;
  key.initialPressCount = initial;
  key.sizeClass = sizeClass;
  return quoted(line, key.label);
}

// "[!]DEF@ROW:COLUMN".
bool slotWord(std::string_view w, LayoutSlot& slot) {
  // "!134@8:0" gives present 0, definition 134, row 8 and column 0. A failed word can leave the
  // slot half written; the caller then discards all the layouts.
  slot.present = 1;
  if (!w.empty() && w.front() == '!') {
    slot.present = 0;
    w.remove_prefix(1);
  }
  const auto at = w.find('@');
  const auto colon = w.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon < at) return false;
  std::uint32_t definition = 0;
  if (!number(w.substr(0, at), keyDefinitionCount - 1, definition)) return false;
  slot.definition = static_cast<std::int32_t>(definition);
  return number(w.substr(at + 1, colon - at - 1), 0xFF, slot.row) && number(w.substr(colon + 1), 0xFF, slot.column);
}

template <typename T>
const std::vector<T>& loadedOnce(bool (*parse)(std::string_view, std::vector<T>&), const char* text) {
  // There is one table per element type T, not per text: the first call's text fills it for good.
  // The parser's result can be ignored because a failed parse leaves parsed empty.
  static const std::vector<T> table = [&] {
    std::vector<T> parsed;
    parse(text, parsed);
    return parsed;
  }();
  return table;
}

}  // namespace

bool parseKeyDefinitions(std::string_view text, std::vector<KeyDefinition>& out) {
  out.clear();
  std::vector<KeyDefinition> keys;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (keys.size() == keyDefinitionCount) return false;
    KeyDefinition key;
    // The index expected is the count read so far, so a repeated, skipped or swapped index is
    // refused on its own line.
    if (!definitionLine(line, static_cast<std::uint32_t>(keys.size()), key)) return false;
    keys.push_back(std::move(key));
  }
  if (keys.size() != keyDefinitionCount) return false;
  out = std::move(keys);
  return true;
}

// Tracks whether a layout is open and how many of its slots are used. Text without any layout is
// accepted and gives an empty table.
bool parseKeyboardLayouts(std::string_view text, std::vector<KeyboardLayout>& out) {
  out.clear();
  std::vector<KeyboardLayout> layouts;
  bool open = false;
  int used = 0;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const auto first = word(line);
    if (first == "layout") {
      const auto id = word(line);
      std::uint32_t identifier = 0;
      // At least one digit must follow "0x", and a ninth significant digit, as in 0x100000000,
      // overflows and is refused.
      if (open || id.size() < 3 || id.substr(0, 2) != "0x" || !number(id.substr(2), 0xFFFFFFFFu, identifier, 16) ||
          !word(line).empty())
        return false;
      layouts.emplace_back().identifier = identifier;
      open = true;
      used = 0;
    } else if (first == "end") {
      // The end slot and the slots after it are all the end mark.
      if (!open || !word(line).empty()) return false;
      open = false;
    } else {
      if (!open) return false;
      for (auto w = first; !w.empty(); w = word(line)) {
        // Slots may spread over several lines, as used runs on until the next layout. The last
        // slot, index 126, is never filled, so its definition stays -1 and ends even a full
        // layout.
        if (used == layoutSlots - 1 || !slotWord(w, layouts.back().slots[used])) return false;
        ++used;
      }
    }
  }
  if (open) return false;
  out = std::move(layouts);
  return true;
}

const std::vector<KeyDefinition>& keyDefinitions() { return loadedOnce(parseKeyDefinitions, keyDefinitionsText); }

const std::vector<KeyboardLayout>& keyboardLayouts() {
  // A layout is only as good as the definitions it names.
  if (keyDefinitions().empty()) {
    static const std::vector<KeyboardLayout> none;
    return none;
  }
  return loadedOnce(parseKeyboardLayouts, keyboardLayoutsText);
}

int loadKeyboardLayout(std::uint32_t identifier) {
  const auto& definitions = keyDefinitions();
  for (const auto& layout : keyboardLayouts()) {
    if (layout.identifier != identifier) continue;
    std::uint32_t count = 0;
    for (const auto& slot : layout.slots) {
      // Every parsed layout has this slot, so the end entry is always written. Entries behind it
      // may still hold keys of a longer layout loaded earlier.
      if (slot.definition == -1) {
        liveKeys[count] = KeyState{};
        liveKeys[count].pressCount = 1;
        break;
      }
      // An absent slot takes no entry, so a key's live index can be lower than its slot index.
      if (slot.present == 0) continue;
      const auto& key = definitions[static_cast<std::size_t>(slot.definition)];
      // The label is a pointer into the definitions table, which lives as long as the program and
      // is not changed after loading.
      liveKeys[count++] = KeyState{static_cast<std::uint32_t>(key.scanCode), static_cast<std::uint32_t>(key.virtualKey),
                                   slot.row, slot.column, key.label.c_str(), key.extended, key.initialPressCount,
                                   key.sizeClass};
    }
    liveKeyCount = count;
    return 1;
  }
  return 0;
}

// A key with scan code 0 keeps whatever count it has; it is not set back to its initial count.
void resetKeyPresses() {
  for (std::uint32_t i = 0; i < liveKeyCount; ++i)
    if (liveKeys[i].scanCode != 0) liveKeys[i].pressCount = 0;
}

int findKey(std::uint32_t scanCode, std::uint32_t virtualKey, std::uint32_t extended) {
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) {
    const auto& key = liveKeys[i];
    // Print Screen is known by its virtual key alone, whatever scan code or extended flag came
    // with it.
    if (virtualKey == 44 && key.virtualKey == 44) return static_cast<int>(i);
    // The two keys beside the keypad report codes of their own and stand for the keypad's "3".
    if ((scanCode == 0x71 && virtualKey == 0xE9) || (scanCode == 0x73 && virtualKey == 0xC1)) return 90;
    // Scan code 2A also stands for a key with virtual key 40, the down arrow. The extended flag
    // still has to match, and the first match in table order wins.
    const bool sameCode = key.scanCode == scanCode || (scanCode == 0x2A && key.virtualKey == 40);
    // Escape and Print Screen share a scan code.
    const bool escapeOrPrint = (virtualKey == 44 && key.virtualKey == 27) || (virtualKey == 27 && key.virtualKey == 44);
    // Apart from the cases above the virtual key is not compared, so a keypad key is found whether
    // Num Lock is on or off.
    if (key.extended == extended && sameCode && !escapeOrPrint) return static_cast<int>(i);
  }
  return -1;
}

int chooseLabelOffset(int screenWidth) {
  if (screenWidth >= 1024) return 10;
  return screenWidth < 800 ? 5 : 6;
}

KeySize keyBitmapSize(int resource) {
  struct Bitmap {
    int resource;
    KeySize size;
  };
  // Each size class has three neighbouring entries, from the largest bitmap set to the smallest.
  static constexpr Bitmap bitmaps[] = {
      {820, {47, 46}}, {825, {35, 31}}, {830, {28, 28}}, {821, {90, 46}},  {826, {69, 31}},  {831, {54, 28}},
      {822, {47, 89}}, {827, {35, 62}}, {832, {28, 55}}, {823, {261, 46}}, {828, {206, 31}}, {833, {159, 28}},
      {835, {47, 43}}, {836, {35, 31}}, {837, {28, 28}}, {824, {200, 41}}, {829, {142, 37}}, {834, {106, 30}},
  };
  for (const auto& b : bitmaps)
    if (b.resource == resource) return b.size;
  return {};
}

void chooseKeyBitmaps(int screenWidth, KeyBitmaps& bitmaps) {
  struct Row {
    int minimumWidth;
    int normal, wide, tall, spaceBar, round, logo;
  };
  // Widest first, because the first row that fits is taken: 1010 passes over 1024 and gets the row
  // for 800.
  static constexpr Row rows[] = {
      {1024, 820, 821, 822, 823, 835, 824}, {800, 825, 826, 827, 828, 836, 829}, {640, 830, 831, 832, 833, 837, 834}};
  // Stored even when no row fits, so under 640 the width changes while the bitmaps stay.
  bitmaps.screenWidth = screenWidth;
  for (const auto& row : rows) {
    if (row.minimumWidth > screenWidth) continue;
    bitmaps.bitmap[keyNormal] = row.normal;
    bitmaps.bitmap[keyWide] = row.wide;
    bitmaps.bitmap[keyTall] = row.tall;
    bitmaps.bitmap[keySpaceBar] = row.spaceBar;
    bitmaps.bitmap[keyRound] = row.round;
    bitmaps.bitmap[keyLogo] = row.logo;
    // Class 4 has no bitmap, so its entries are left alone.
    for (const auto c : {keyNormal, keyWide, keyTall, keySpaceBar, keyLogo, keyRound})
      bitmaps.size[c] = keyBitmapSize(bitmaps.bitmap[c]);
    return;
  }
}

// The wide grid starts at 1000, not at the 1024 of the largest bitmaps. At width 800, row 2 and
// column 3 give x = 34 * 3 + 5 = 107 and y = 31 * 2 + 20 = 82.
KeyPosition keyPosition(int screenWidth, std::uint32_t row, std::uint32_t column) {
  int columnStep = 34, rowStep = 31;
  if (screenWidth >= 1000) {
    columnStep = rowStep = 43;
  } else if (screenWidth < 800) {
    columnStep = 26;
    rowStep = 27;
  }
  return {columnStep * static_cast<int>(column) + 5, rowStep * static_cast<int>(row) + 20};
}
