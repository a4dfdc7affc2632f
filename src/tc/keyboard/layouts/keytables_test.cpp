/*
 * Checks the compiled tables against known rows, the live table and key lookup against one layout
 * written out in full, the values chosen by screen width at their borders, and both parsers
 * against damaged text. The live table is a global that the tests share and change, so each test
 * that uses it loads its own layout first. The parser tests start from the real data file or from
 * short texts made in place, and expect either a whole table or an empty one. Expected live
 * indexes follow the slot order of layout 0x00100000, so a change to that layout moves them.
 */
#include "tc/keyboard/layouts/keytables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The pointer leads into the library's own table and stays good for the whole run; null means that
// no layout has the identifier.
const KeyboardLayout* layoutById(std::uint32_t id) {
  for (const auto& layout : keyboardLayouts())
    if (layout.identifier == id) return &layout;
  return nullptr;
}

TEST(KeyTables, TellingLayoutsHaveTheirSlotsAndEndWithFailAndPass) {
  ASSERT_EQ(keyDefinitions().size(), 282u);
  ASSERT_EQ(keyboardLayouts().size(), 55u);
  EXPECT_EQ(keyboardLayouts().front().identifier, 0x00100000u);
  struct Row {
    std::uint32_t id;
    int slots, present;
  };
  // Where the two counts differ, the layout has absent slots: 0x90100000 uses 120 slots for 107
  // keys, so 13 are marked absent. The 125 slots of 0x90100005 come within one of the 126 a layout
  // can hold.
  for (const Row& row : {Row{0x00100000, 104, 104}, Row{0x10100000, 107, 107}, Row{0x90100000, 120, 107},
                         Row{0x00200000, 85, 85}, Row{0x10100005, 112, 112}, Row{0x90100005, 125, 112}}) {
    SCOPED_TRACE(row.id);
    const auto* layout = layoutById(row.id);
    ASSERT_NE(layout, nullptr);
    // The distance to the first slot with definition -1 is the number of slots used, absent ones
    // included.
    const auto end = std::find_if(std::begin(layout->slots), std::end(layout->slots),
                                  [](const LayoutSlot& s) { return s.definition == -1; });
    EXPECT_EQ(end - std::begin(layout->slots), row.slots);
    EXPECT_EQ(std::count_if(std::begin(layout->slots), end, [](const LayoutSlot& s) { return s.present != 0; }),
              row.present);
  }
  for (const auto& layout : keyboardLayouts()) {
    std::vector<int> present;
    for (const auto& slot : layout.slots) {
      if (slot.definition == -1) break;
      if (slot.present) present.push_back(slot.definition);
    }
    // This must stop the test, since size() - 2 would wrap round for a layout with fewer than two
    // present keys.
    ASSERT_GE(present.size(), 2u) << layout.identifier;
    // Definitions 280 and 281 are the FAIL and PASS keys. Only present slots are collected, so
    // absent ones between or after them do not matter.
    EXPECT_EQ(present[present.size() - 2], 280) << layout.identifier;
    EXPECT_EQ(present.back(), 281) << layout.identifier;
  }
}

TEST(KeyTables, TellingDefinitions) {
  struct Row {
    int index;
    const char* label;
    int scan, vk;
    unsigned extended, initial, sizeClass;
  };
  // Many of these rows differ from another in a single respect: 15 and 14 are both Print with
  // different scan codes, 17 and 36 share scan code 45, and 267 and 268 carry the codes of 106 and
  // 104 under the other label, without the extended flag.
  const Row rows[] = {
      {1, "Esc", 0x01, 27, 0, 0, 0},      {15, "Print", 0x01, 44, 0, 0, 0},   {14, "Print", 0x37, 44, 1, 0, 0},
      {17, "Pau", 0x45, 19, 0, 0, 0},     {36, "Num", 0x45, 144, 1, 0, 0},    {18, "", 0, 0, 0, 1, 5},
      {147, "", 0, 0, 0, 1, 5},           {196, "", 0, 0, 0, 1, 5},           {73, "Enter", 0x1C, 13, 0, 0, 1},
      {93, "", 0x1C, 13, 1, 0, 2},        {179, "", 0x1C, 13, 0, 0, 2},       {277, "", 0x1C, 13, 1, 0, 1},
      {97, "", 0x39, 32, 0, 0, 3},        {108, "", 0x39, 32, 0, 0, 1},       {104, "Win", 0x5B, 91, 1, 0, 0},
      {105, "Win", 0x5C, 92, 1, 0, 0},    {106, "App", 0x5D, 93, 1, 0, 0},    {267, "Win", 0x5D, 93, 0, 0, 0},
      {268, "App", 0x5B, 91, 0, 0, 0},    {134, "", 0x22, 255, 1, 0, 6},      {146, "", 0x1E, 255, 1, 0, 6},
      {138, "", 0x5F, 255, 1, 0, 6},      {274, "", 0x75, 255, 1, 0, 6},      {263, "", 0x65, 255, 0, 0, 6},
      {266, "", 0x6B, 255, 0, 0, 6},      {244, "Jpn", 0x7B, 255, 0, 0, 0},   {248, "Jpn", 0x29, 192, 0, 0, 0},
      {256, "Fn", 0x50, 40, 0, 0, 0},     {269, "Fn", 0x4F, 35, 0, 0, 0},     {270, "Fn", 0x2A, 40, 0, 0, 0},
      {275, "Fn", 0x46, 145, 0, 0, 0},    {278, "/", 0x71, 233, 1, 0, 0},     {279, "/", 0x73, 193, 1, 0, 0},
      {280, "FAIL", 0x78, 255, 0, 0, 0},  {281, "PASS", 0xFF, 255, 0, 0, 0},  {125, "\xD1", 0x27, 192, 0, 0, 0},
      {236, "\x92", 0x27, 192, 0, 0, 0},  {72, "\"", 0x28, 222, 0, 0, 0},     {250, "@", 0x1A, 192, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    // at() throws on an empty table, so damaged data shows up as a failed test and not as a read
    // outside the vector.
    const auto& key = keyDefinitions().at(static_cast<std::size_t>(row.index));
    EXPECT_EQ(key.label, row.label);
    // The numbers written in these three rows are not compared, so they say nothing about the data
    // file.
    if (row.index == 125 || row.index == 236 || row.index == 250) continue;  // labels only
    EXPECT_EQ(key.scanCode, row.scan);
    EXPECT_EQ(key.virtualKey, row.vk);
    EXPECT_EQ(key.extended, row.extended);
    EXPECT_EQ(key.initialPressCount, row.initial);
    EXPECT_EQ(key.sizeClass, row.sizeClass);
  }
}

// Layout 0x00100000 in slot order: row, column, label, scan code, virtual key, extended, class.
struct LiveRow {
  // The fields stand in the order of the initializers below; the initial press count is missing
  // because it follows from the size class.
  unsigned row, column;
  const char* label;
  unsigned scan, vk, extended, sizeClass;
};
// A row's position here is the key's index in liveKeys, which the lookup test relies on: the
// keypad "3" is row 90 and the extended down arrow row 98. Adding or moving a row means new
// indexes there as well.
const LiveRow usLayout[] = {
    {0, 0, "Esc", 0x01, 27, 0, 0},     {0, 2, "F1", 0x3B, 112, 0, 0},    {0, 3, "F2", 0x3C, 113, 0, 0},
    {0, 4, "F3", 0x3D, 114, 0, 0},     {0, 5, "F4", 0x3E, 115, 0, 0},    {0, 6, "F5", 0x3F, 116, 0, 0},
    {0, 7, "F6", 0x40, 117, 0, 0},     {0, 8, "F7", 0x41, 118, 0, 0},    {0, 9, "F8", 0x42, 119, 0, 0},
    {0, 10, "F9", 0x43, 120, 0, 0},    {0, 11, "F10", 0x44, 121, 0, 0},  {0, 12, "F11", 0x57, 122, 0, 0},
    {0, 13, "F12", 0x58, 123, 0, 0},   {0, 15, "Print", 0x01, 44, 0, 0}, {0, 16, "Scr", 0x46, 145, 0, 0},
    {0, 17, "Pau", 0x45, 19, 0, 0},    {0, 19, "", 0x00, 0, 0, 5},       {2, 0, "`", 0x29, 192, 0, 0},
    {2, 1, "1", 0x02, 49, 0, 0},       {2, 2, "2", 0x03, 50, 0, 0},      {2, 3, "3", 0x04, 51, 0, 0},
    {2, 4, "4", 0x05, 52, 0, 0},       {2, 5, "5", 0x06, 53, 0, 0},      {2, 6, "6", 0x07, 54, 0, 0},
    {2, 7, "7", 0x08, 55, 0, 0},       {2, 8, "8", 0x09, 56, 0, 0},      {2, 9, "9", 0x0A, 57, 0, 0},
    {2, 10, "0", 0x0B, 48, 0, 0},      {2, 11, "-", 0x0C, 189, 0, 0},    {2, 12, "=", 0x0D, 187, 0, 0},
    {2, 13, "<--", 0x0E, 8, 0, 0},     {2, 15, "Ins", 0x52, 45, 1, 0},   {2, 16, "Home", 0x47, 36, 1, 0},
    {2, 17, "PgUp", 0x49, 33, 1, 0},   {2, 19, "Num", 0x45, 144, 1, 0},  {2, 20, "/", 0x35, 111, 1, 0},
    {2, 21, "*", 0x37, 106, 0, 0},     {2, 22, "-", 0x4A, 109, 0, 0},    {3, 0, "->|", 0x0F, 9, 0, 0},
    {3, 1, "Q", 0x10, 81, 0, 0},       {3, 2, "W", 0x11, 87, 0, 0},      {3, 3, "E", 0x12, 69, 0, 0},
    {3, 4, "R", 0x13, 82, 0, 0},       {3, 5, "T", 0x14, 84, 0, 0},      {3, 6, "Y", 0x15, 89, 0, 0},
    {3, 7, "U", 0x16, 85, 0, 0},       {3, 8, "I", 0x17, 73, 0, 0},      {3, 9, "O", 0x18, 79, 0, 0},
    {3, 10, "P", 0x19, 80, 0, 0},      {3, 11, "[", 0x1A, 219, 0, 0},    {3, 12, "]", 0x1B, 221, 0, 0},
    {3, 13, "|", 0x2B, 220, 0, 0},     {3, 15, "Del", 0x53, 46, 1, 0},   {3, 16, "End", 0x4F, 35, 1, 0},
    {3, 17, "PgDn", 0x51, 34, 1, 0},   {3, 19, "7", 0x47, 36, 0, 0},     {3, 20, "8", 0x48, 38, 0, 0},
    {3, 21, "9", 0x49, 33, 0, 0},      {3, 22, "+", 0x4E, 107, 0, 2},    {4, 0, "Caps", 0x3A, 20, 0, 0},
    {4, 1, "A", 0x1E, 65, 0, 0},       {4, 2, "S", 0x1F, 83, 0, 0},      {4, 3, "D", 0x20, 68, 0, 0},
    {4, 4, "F", 0x21, 70, 0, 0},       {4, 5, "G", 0x22, 71, 0, 0},      {4, 6, "H", 0x23, 72, 0, 0},
    {4, 7, "J", 0x24, 74, 0, 0},       {4, 8, "K", 0x25, 75, 0, 0},      {4, 9, "L", 0x26, 76, 0, 0},
    {4, 10, ":", 0x27, 186, 0, 0},     {4, 11, "\"", 0x28, 222, 0, 0},   {4, 12, "Enter", 0x1C, 13, 0, 1},
    {4, 19, "4", 0x4B, 37, 0, 0},      {4, 20, "5", 0x4C, 12, 0, 0},     {4, 21, "6", 0x4D, 39, 0, 0},
    {5, 0, "Shft", 0x2A, 16, 0, 1},    {5, 2, "Z", 0x2C, 90, 0, 0},      {5, 3, "X", 0x2D, 88, 0, 0},
    {5, 4, "C", 0x2E, 67, 0, 0},       {5, 5, "V", 0x2F, 86, 0, 0},      {5, 6, "B", 0x30, 66, 0, 0},
    {5, 7, "N", 0x31, 78, 0, 0},       {5, 8, "M", 0x32, 77, 0, 0},      {5, 9, "<", 0x33, 188, 0, 0},
    {5, 10, ">", 0x34, 190, 0, 0},     {5, 11, "?", 0x35, 191, 0, 0},    {5, 12, "Shift", 0x36, 16, 0, 1},
    {5, 16, "", 0x48, 38, 1, 0},       {5, 19, "1", 0x4F, 35, 0, 0},     {5, 20, "2", 0x50, 40, 0, 0},
    {5, 21, "3", 0x51, 34, 0, 0},      {5, 22, "", 0x1C, 13, 1, 2},      {6, 0, "Ctrl", 0x1D, 17, 0, 1},
    {6, 3, "Alt", 0x38, 18, 0, 0},     {6, 4, "", 0x39, 32, 0, 3},       {6, 10, "Alt", 0x38, 18, 1, 0},
    {6, 12, "Ctrl", 0x1D, 17, 1, 1},   {6, 15, "", 0x4B, 37, 1, 0},      {6, 16, "", 0x50, 40, 1, 0},
    {6, 17, "", 0x4D, 39, 1, 0},       {6, 19, "0", 0x52, 45, 0, 1},     {6, 21, ".", 0x53, 46, 0, 0},
    {10, 17, "FAIL", 0x78, 255, 0, 0}, {10, 19, "PASS", 0xFF, 255, 0, 0},
};

TEST(KeyTables, TheSelectedLayoutBuildsEveryKeyThenTheEndEntry) {
  ASSERT_EQ(loadKeyboardLayout(0x00100000), 1);
  // The counts must agree before the loop, which indexes both tables with the same i.
  ASSERT_EQ(liveKeyCount, std::size(usLayout));
  for (std::size_t i = 0; i < std::size(usLayout); ++i) {
    const auto& want = usLayout[i];
    const auto& key = liveKeys[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(key.row, want.row);
    EXPECT_EQ(key.column, want.column);
    EXPECT_STREQ(key.label, want.label);
    EXPECT_EQ(key.scanCode, want.scan);
    EXPECT_EQ(key.virtualKey, want.vk);
    EXPECT_EQ(key.extended, want.extended);
    EXPECT_EQ(key.sizeClass, want.sizeClass);
    // In this layout the logo panel alone starts as pressed, with a count of 1.
    EXPECT_EQ(key.pressCount, want.sizeClass == keyLogo ? 1u : 0u);
  }
  const auto& end = liveKeys[liveKeyCount];
  // The fields are joined with OR, so the result is 0 only if each of them is 0. The press count
  // is checked apart because the end entry has 1 there.
  EXPECT_EQ(end.scanCode | end.virtualKey | end.row | end.column | end.extended | end.sizeClass, 0u);
  EXPECT_EQ(end.pressCount, 1u);
  EXPECT_STREQ(end.label, "");
}

TEST(KeyTables, LayoutsWithAbsentSlotsSkipThem) {
  ASSERT_EQ(loadKeyboardLayout(0x90100000), 1);
  // The layout uses 120 slots, and the 13 absent ones must leave no gap or entry behind.
  EXPECT_EQ(liveKeyCount, 107u);
  // The layout's present keys include none of the round class, so one appearing here would mean
  // that an absent slot was copied.
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) EXPECT_NE(liveKeys[i].sizeClass, keyRound) << i;
}

TEST(KeyTables, AnUnknownLayoutKeepsTheLiveTable) {
  ASSERT_EQ(loadKeyboardLayout(0x00200000), 1);
  ASSERT_EQ(liveKeyCount, 85u);
  // A mark that a rebuild would wipe out, as loading sets each count to its initial value. Finding
  // the 7 again proves that the table was left alone, which the key count by itself would not.
  liveKeys[3].pressCount = 7;
  EXPECT_EQ(loadKeyboardLayout(0x12345678), 0);
  EXPECT_EQ(liveKeyCount, 85u);
  EXPECT_EQ(liveKeys[3].pressCount, 7u);
}

TEST(KeyTables, FindKeyTellsKeysWithSharedCodesApart) {
  ASSERT_EQ(loadKeyboardLayout(0x00100000), 1);
  struct Case {
    const char* what;
    std::uint32_t scan, vk, extended;
    int want;
  };
  // Each want is an index into the layout written out above. Escape and Print Screen both have
  // scan code 01 and no extended flag, so only the virtual key can lead to 0 or 13. Scan code 2A
  // gives the down arrow at 98 with the extended flag; without it the left Shift at 75 is met
  // before the keypad "2" at 89.
  const Case cases[] = {
      {"Escape", 0x01, 27, 0, 0},
      {"Print Screen by its own scan code", 0x01, 44, 0, 13},
      {"Print Screen with any scan code", 0x37, 44, 1, 13},
      {"Print Screen with no scan code", 0x00, 44, 0, 13},
      {"extended 2A is the down arrow", 0x2A, 40, 1, 98},
      {"2A unextended is the left Shift", 0x2A, 16, 0, 75},
      {"Pause", 0x45, 19, 0, 15},
      {"Num Lock", 0x45, 144, 1, 34},
      {"keypad Enter", 0x1C, 13, 1, 91},
      {"Enter", 0x1C, 13, 0, 71},
      {"right Alt", 0x38, 18, 1, 95},
      {"a Windows key is not in the layout", 0x5B, 91, 1, -1},
      {"71h E9h stands for the keypad 3", 0x71, 0xE9, 0, 90},
      {"73h C1h stands for the keypad 3", 0x73, 0xC1, 1, 90},
      {"no key has the scan code", 0x60, 0, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(findKey(c.scan, c.vk, c.extended), c.want) << c.what;
  // findKey returns 90 as a fixed number, so this ties the number to the key it is meant to name
  // in this layout.
  EXPECT_STREQ(liveKeys[90].label, "3");
  // Emptying the table by hand shows that the fixed answer of 90 also needs at least one live key.
  // The count stays 0 afterwards, so a later test has to load a layout before it uses the table.
  liveKeyCount = 0;
  EXPECT_EQ(findKey(0x71, 0xE9, 0), -1) << "an empty table";
}

TEST(KeyTables, ResetKeepsTheLogoPanelPressed) {
  ASSERT_EQ(loadKeyboardLayout(0x00100000), 1);
  // The logo panel gets 3 as well, a value that neither its initial count of 1 nor a reset to 0
  // could give, so a kept count can be told from a rewritten one.
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) liveKeys[i].pressCount = 3;
  resetKeyPresses();
  for (std::uint32_t i = 0; i < liveKeyCount; ++i)
    EXPECT_EQ(liveKeys[i].pressCount, liveKeys[i].scanCode == 0 ? 3u : 0u) << i;
  // Makes sure the loop above met a key with scan code 0; without one the exception would go
  // untested.
  EXPECT_EQ(liveKeys[16].sizeClass, keyLogo);
}

TEST(KeyTables, BitmapsGridAndLabelOffsetFollowTheScreenWidth) {
  struct Case {
    int width;
    int normal, wide, tall, spaceBar, round, logo;
    int labelOffset, columnStep, rowStep;
  };
  // The widths lie on and just beside the borders. At 1010 the bitmaps and the label offset are
  // those of 800 while the grid already has steps of 43, because the grid changes at 1000 and the
  // others at 1024. Between 800 and 799 all three change together.
  const Case cases[] = {
      {1280, 820, 821, 822, 823, 835, 824, 10, 43, 43}, {1024, 820, 821, 822, 823, 835, 824, 10, 43, 43},
      {1010, 825, 826, 827, 828, 836, 829, 6, 43, 43},  {900, 825, 826, 827, 828, 836, 829, 6, 34, 31},
      {800, 825, 826, 827, 828, 836, 829, 6, 34, 31},   {799, 830, 831, 832, 833, 837, 834, 5, 26, 27},
      {640, 830, 831, 832, 833, 837, 834, 5, 26, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // A new object for each case, so a choice left by the width before cannot hide a missing one.
    KeyBitmaps bitmaps;
    chooseKeyBitmaps(c.width, bitmaps);
    // Ordered by size class, which puts the logo at 5 and the round key at 6, unlike the fields of
    // Case. The 0 fills class 4, which the loop skips.
    const int want[7] = {c.normal, c.wide, c.tall, c.spaceBar, 0, c.logo, c.round};
    for (int k : {0, 1, 2, 3, 5, 6}) {
      EXPECT_EQ(bitmaps.bitmap[k], want[k]) << k;
      EXPECT_EQ(bitmaps.size[k].width, keyBitmapSize(want[k]).width) << k;
      EXPECT_EQ(bitmaps.size[k].height, keyBitmapSize(want[k]).height) << k;
    }
    EXPECT_EQ(chooseLabelOffset(c.width), c.labelOffset);
    // Row and column differ so that swapping them would show: at width 640 the position is 26 * 3
    // + 5 = 83 and 27 * 2 + 20 = 74.
    const auto at = keyPosition(c.width, 2, 3);
    EXPECT_EQ(at.x, c.columnStep * 3 + 5);
    EXPECT_EQ(at.y, c.rowStep * 2 + 20);
  }
  // The loop compares keyBitmapSize with its own answers, so a few sizes are also checked against
  // plain numbers.
  EXPECT_EQ(keyBitmapSize(823).width, 261);
  EXPECT_EQ(keyBitmapSize(834).height, 30);
  // Under 640 pixels the previous choice stays.
  KeyBitmaps bitmaps;
  // With no earlier choice to keep, the bitmaps stay at their initial 0.
  chooseKeyBitmaps(639, bitmaps);
  EXPECT_EQ(bitmaps.bitmap[keyNormal], 0);
  chooseKeyBitmaps(800, bitmaps);
  // 320 matches no row, so the set chosen for 800 must still be there.
  chooseKeyBitmaps(320, bitmaps);
  EXPECT_EQ(bitmaps.bitmap[keyNormal], 825);
  EXPECT_EQ(bitmaps.size[keyWide].width, 69);
}

// Read as binary so that the line ends reach the parser unchanged. A file that cannot be opened
// gives an empty string.
std::string dataFile(const char* name) {
  std::ifstream in(std::string(TYPINGBENCH_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares the counts, labels and layout identifiers of the two sources; key codes and slots are
// not compared here.
TEST(KeyTables, CompiledTablesAreTheDataFiles) {
  std::vector<KeyDefinition> definitions;
  ASSERT_TRUE(parseKeyDefinitions(dataFile("keydefinitions.txt"), definitions));
  std::vector<KeyboardLayout> layouts;
  ASSERT_TRUE(parseKeyboardLayouts(dataFile("keyboardlayouts.txt"), layouts));
  // Equal sizes are required first, because the loop uses one index for both tables.
  ASSERT_EQ(definitions.size(), keyDefinitions().size());
  for (std::size_t i = 0; i < definitions.size(); ++i) EXPECT_EQ(definitions[i].label, keyDefinitions()[i].label);
  ASSERT_EQ(layouts.size(), keyboardLayouts().size());
  for (std::size_t i = 0; i < layouts.size(); ++i) EXPECT_EQ(layouts[i].identifier, keyboardLayouts()[i].identifier);
}

TEST(KeyTables, DamagedDefinitionsAreRefused) {
  const std::string good = dataFile("keydefinitions.txt");
  // Changes the first place where from occurs in a fresh copy of the good text. If the data file
  // no longer contains it, the expectation names the missing text before replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    auto text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"an index out of order", replaced("\n2 3B 112", "\n3 3B 112")},
      {"a line missing", replaced("2 3B 112 - 0 0 \"F1\"\n", "")},
      {"a line too many", good + "282 00 0 - 0 0 \"\"\n"},
      {"a scan code that is not hexadecimal", replaced("\n1 01 27", "\n1 0G 27")},
      {"a virtual key above 255", replaced("\n1 01 27", "\n1 01 270")},
      {"an extended flag that is neither E nor -", replaced("\n14 37 44 E", "\n14 37 44 X")},
      {"size class 4", replaced("\n1 01 27 - 0 0", "\n1 01 27 - 0 4")},
      {"an unquoted label", replaced("\"Esc\"", "Esc")},
      {"text after the label", replaced("\"Esc\"", "\"Esc\" x")},
      {"a broken escape", replaced("\"\\xD1\"", "\"\\xZ1\"")},
      {"an unclosed label", replaced("\"Esc\"", "\"Esc")},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // Starts with one entry, so an empty result proves that the parser cleared it.
    std::vector<KeyDefinition> out(1);
    EXPECT_FALSE(parseKeyDefinitions(c.text, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(KeyTables, DamagedLayoutsAreRefused) {
  // One slot more than fits: the 127th word arrives when 126 are used and is refused before it is
  // read.
  std::string longLayout = "layout 0x1\n";
  for (int i = 0; i < 127; ++i) longLayout += "1@0:0 ";
  longLayout += "\nend\n";
  // The largest layout that fits: 126 slots take indexes 0 to 125, and index 126 remains as the
  // end.
  std::string fullLayout = "layout 0x1\n";
  for (int i = 0; i < 126; ++i) fullLayout += "1@0:0 ";
  fullLayout += "\nend\n";
  struct Case {
    const char* what;
    std::string text;
    // Whether the text must be accepted.
    bool whole;
  };
  // The accepted cases stand first and lie at the limits: a full layout, one without slots and one
  // with an absent slot. "-1" is refused because the number reader takes no sign, so a text cannot
  // plant the -1 that marks the end of a layout.
  const Case cases[] = {
      {"126 slots and the end", fullLayout, true},
      {"an empty layout", "layout 0x2\nend\n", true},
      {"absent slots", "layout 0x2\n!134@8:0 280@10:17\nend\n", true},
      {"127 slots leave no room for the end", longLayout, false},
      {"no end", "layout 0x2\n1@0:0\n", false},
      {"a layout inside a layout", "layout 0x2\n1@0:0\nlayout 0x3\nend\n", false},
      {"slots outside a layout", "1@0:0\n", false},
      {"an end outside a layout", "end\n", false},
      {"a definition past the table", "layout 0x2\n282@0:0\nend\n", false},
      {"a negative definition", "layout 0x2\n-1@0:0\nend\n", false},
      {"no column", "layout 0x2\n1@0\nend\n", false},
      {"a row that is not a number", "layout 0x2\n1@x:0\nend\n", false},
      {"an identifier without 0x", "layout 100000\nend\n", false},
      {"an identifier over 32 bits", "layout 0x100000000\nend\n", false},
      {"a word after the identifier", "layout 0x2 x\nend\n", false},
  };
  for (const Case& c : cases) {
    std::vector<KeyboardLayout> out(1);
    EXPECT_EQ(parseKeyboardLayouts(c.text, out), c.whole) << c.what;
    // Each accepted text holds exactly one layout, even if that has no slots, so the result is
    // empty just when the text was refused.
    EXPECT_EQ(out.empty(), !c.whole) << c.what;
  }
}

}  // namespace
