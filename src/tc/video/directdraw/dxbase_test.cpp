/*
 * Drives the on-screen test toolkit on a machine described in XML instead of real hardware, and
 * checks results through the files, windows and pixels left behind. A test opens a Screen first,
 * because the machine supplies the display and the directory where calibration stores and captures
 * land. The early tests check the store, checksum, key, font and BMP parts separately. The last
 * one joins them: a window paints, sums the screen, captures itself and ends, and the capture must
 * reproduce the checksum. Controller identities and paint counters are globals, so the tests that
 * use them set or clear them.
 */
#include "tc/video/directdraw/dxbase.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/video/display_settings.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "tc/framework/utilities/scaledfont.h"
#include "testsupport.h"

namespace {

using namespace platform::gdi;

// A machine with a screen and one adapter whose desktop is 1024 x 768 x 32, with a dead mode.
struct Screen {
  // The extra text is spliced into the adapter element after its last attribute, so it has to be
  // further attributes with a leading space. The dead mode also stands in the mode list: it counts
  // as offered and fails only when it is set.
  explicit Screen(const std::string& adapterExtra = "")
      : machine("<machine><screen width='1024' height='768'/><video><adapter bus='5' device='0' function='0' description='VGA one' primary='1'"
                " modes='1024x768x32@60 640x480x8@60 800x600x16@60 1366x768x24@60' deadMode='800x600x16@60'" +
                    adapterExtra + "/></video></machine>",
                "") {
    platform::resetWindowsForTests();
  }
  // The body runs before the machine member is destroyed, so windows are cleared while their
  // display still exists. The constructor does the same once the machine is built, which keeps a
  // window left by a failed test out of the next one.
  ~Screen() { platform::resetWindowsForTests(); }
  videotest::VideoMachine machine;
  // The machine's write directory.
  std::string file(const std::string& name) const { return videoWorkFile(name); }
};

// Depth and size are fixed to the desktop's, so records made here differ only in controller, test
// and checksum.
TestDataRec key(std::uint32_t controller, std::uint32_t test, std::uint32_t checksum = 0) {
  TestDataRec r;
  r.ControllerId = controller, r.TestId = test, r.BitsPerPixel = 32, r.Width = 1024, r.Height = 768;
  r.ChecksumValue = checksum;
  return r;
}

// Parses the file directly rather than through ReadCalibrationRecord, so a test sees record order
// and duplicates that a lookup hides. A file that cannot be read gives an empty list.
std::vector<TestDataRec> stored(const Screen& screen) {
  std::string bytes;
  std::vector<TestDataRec> records;
  if (platform::readFile(screen.file(calibrationStoreFile), bytes)) parseCalibrationStore(bytes, records);
  return records;
}

TEST(CalibrationStore, RecordsAreWrittenInPlaceOrAppendedAndTheFirstOfAKeyCounts) {
  Screen screen;
  EXPECT_FALSE(ReadCalibrationRecord(key(1, 0x20)));
  // An empty store gets its first record at offset 0.
  testsupport::writeTextFile(screen.file(calibrationStoreFile), "");
  ASSERT_TRUE(WriteCalibrationRecord(key(1, 0x20), 0xAAAA));
  ASSERT_EQ(stored(screen).size(), 1u);
  ASSERT_TRUE(WriteCalibrationRecord(key(1, 0x44), 0xBBBB));
  // Repeats the first key after another record has been appended. Replacing in place keeps two
  // records with 0xCCCC at index 0; appending would give three.
  ASSERT_TRUE(WriteCalibrationRecord(key(1, 0x20), 0xCCCC));
  std::vector<TestDataRec> records = stored(screen);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ChecksumValue, 0xCCCCu);
  EXPECT_EQ(records[1].TestId, 0x44u);
  EXPECT_EQ(ReadCalibrationRecord(key(1, 0x44)), 0xBBBBu);
  EXPECT_FALSE(ReadCalibrationRecord(key(2, 0x44)));
  // Two records of one key: lookups and calibration take the first.
  records.push_back(key(3, 0x20, 5));
  // Writing through WriteCalibrationRecord would replace the first record of this key, so the
  // duplicate is built by hand and the file written whole.
  records.push_back(key(3, 0x20, 6));
  testsupport::writeTextFile(screen.file(calibrationStoreFile), calibrationStoreBytes(records));
  EXPECT_EQ(ReadCalibrationRecord(key(3, 0x20)), 5u);
  // Changes the 5 to 7 and leaves the later duplicate at 6, so the count stays four.
  ASSERT_TRUE(WriteCalibrationRecord(key(3, 0x20), 7));
  records = stored(screen);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].ChecksumValue, 7u);
  EXPECT_EQ(records[3].ChecksumValue, 6u);
}

// A damaged store keeps the whole records before the damage, names the damage, and a calibration
// writes it anew, whole; a link in its place is neither followed nor written through.
TEST(CalibrationStore, ADamagedStoreKeepsTheRecordsBeforeTheDamageAndACalibrationRewritesItWhole) {
  Screen screen;
  // One record is 32 bytes, so cutting it to 31 leaves no whole record, while one added byte makes
  // 33 and leaves the record readable.
  const std::string whole = calibrationStoreBytes({key(1, 0x20, 9)});
  const std::string outside = screen.file("outside.dat");
  testsupport::writeTextFile(outside, whole);
  const struct {
    const char* what;
    std::string bytes;  // empty: a link to another store
    std::optional<std::uint32_t> read;
    // Compared as a prefix of the reported damage, so the oversized case can leave out the text
    // after the bracket.
    const char* damage;
    // The oversized store is cut to the records that fit the size limit. Its first record has the
    // calibrated key and is replaced, so the count does not grow.
    std::size_t recordsAfter;
  } cases[] = {
      {"one record cut short", whole.substr(0, 31), std::nullopt,
       "JX_VIDEO.DAT is damaged (31 bytes, not whole 32-byte records): its 0 records before the damage were read", 1},
      {"one stray byte", whole + std::string(1, '\x5A'), 9u,
       "JX_VIDEO.DAT is damaged (33 bytes, not whole 32-byte records): its 1 record before the damage was read", 1},
      {"larger than any calibration makes", whole + std::string(maxCalibrationStoreBytes, '\0'), 9u,
       "JX_VIDEO.DAT is damaged (", maxCalibrationStoreBytes / calibrationRecordSize},
      {"a link", "", std::nullopt, "JX_VIDEO.DAT is damaged (a link, which is not followed): none of its records was read", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string store = screen.file(calibrationStoreFile);
    // The previous case leaves a repaired store behind, and symlink fails if the name already
    // exists.
    platform::removeFile(store);
    if (c.bytes.empty()) ASSERT_EQ(::symlink(outside.c_str(), store.c_str()), 0);
    else testsupport::writeTextFile(store, c.bytes);
    // In the link case the target does hold this key with checksum 9, so an empty result shows
    // that the link was not followed.
    EXPECT_EQ(ReadCalibrationRecord(key(1, 0x20)), c.read);
    EXPECT_EQ(CalibrationStoreDamage().rfind(c.damage, 0), 0u) << CalibrationStoreDamage();
    ASSERT_TRUE(WriteCalibrationRecord(key(1, 0x20), 1));
    // Asked before the next lookup, so it is the calibration itself that clears the damage text.
    EXPECT_EQ(CalibrationStoreDamage(), "");
    EXPECT_EQ(ReadCalibrationRecord(key(1, 0x20)), 1u);
    EXPECT_EQ(stored(screen).size(), c.recordsAfter);
    EXPECT_FALSE(platform::isSymbolicLink(store));
  }
  std::string after;
  ASSERT_TRUE(platform::readFile(outside, after));
  EXPECT_EQ(after, whole) << "the link's target is not written";
}

TEST(ScreenChecksum, SumsThePixelsInsideTheOuterTenthAndComparesWithTheStoreOrZero) {
  Screen screen;
  const DeviceContext dc = createDisplayContext();
  ASSERT_NE(dc, 0u);
  // At 1024 x 768 the area is columns 102 to 921 and rows 76 to 691.
  struct Case {
    // A tenth is cut to a whole number: 1024 / 10 gives 102 and 768 / 10 gives 76, so the area
    // ends before column 1024 - 102 = 922 and row 768 - 76 = 692. The points lie just inside and
    // just outside those edges.
    int x, y;
    bool counted;
  } cases[] = {{102, 76, true}, {101, 76, false}, {102, 75, false}, {921, 691, true}, {922, 691, false}, {921, 692, false}};
  for (const Case& c : cases) {
    fillRect(dc, Rect{0, 0, 1024, 768}, getStockObject(blackBrush));
    // Red 1, green 2 and blue 3 sum to 3 x 65536 + 2 x 256 + 1 = 0x030201. Three different values
    // would expose swapped channels, and the black fill before it adds nothing.
    setPixel(dc, c.x, c.y, rgb(1, 2, 3));
    EXPECT_EQ(ComputeScreenChecksum(), c.counted ? 0x030201u : 0u) << c.x << "," << c.y;
  }
  // Blue x 65536 + green x 256 + red, wrapping.
  fillRect(dc, Rect{0, 0, 1024, 768}, getStockObject(whiteBrush));
  // The area is 820 x 616 = 505120 white pixels. The product exceeds 32 bits, and unsigned
  // arithmetic wraps it to 0x1FF84AE0, just as the running sum has to.
  EXPECT_EQ(ComputeScreenChecksum(), static_cast<std::uint32_t>(820u * 616u * 0xFFFFFFu));
  deleteContext(dc);

  // The tested device's key; no record compares with 0, so an uncalibrated screen fails.
  currentControllerIdentity = 0x1B7F0533;
  currentSubsystemIdentity = 0x3381103C;
  // Starts at 1 so that the 0 checked below must have been written by the call.
  std::uint32_t expected = 1;
  EXPECT_FALSE(CompareScreenChecksum(bltTestId, 0x1234, false, &expected));
  EXPECT_EQ(expected, 0u);
  EXPECT_TRUE(CompareScreenChecksum(bltTestId, 0x1234, true, &expected));
  EXPECT_EQ(stored(screen).front().ControllerId, 0x1B7F0533u);
  EXPECT_TRUE(CompareScreenChecksum(bltTestId, 0x1234, false, &expected));
  EXPECT_FALSE(CompareScreenChecksum(bltTestId, 0x1235, false, &expected));
  // The failed comparison reports the stored checksum, not the 0x1235 it was given.
  EXPECT_EQ(expected, 0x1234u);
  // These identities are globals that outlive the test, so they are cleared for the tests that
  // follow.
  currentControllerIdentity = currentSubsystemIdentity = 0;
}

// A marked board gets 0xF000 ORed into its key: 0x10DE002C becomes 0x10DEF02C. The neighbouring
// rows change the subsystem by one, 0x0019 to 0x0018 or 0x0641 to 0x0642, and must keep the plain
// identity. An identity of 0 stays 0 even with a marked subsystem.
TEST(ScreenChecksum, ControllerKeysMarkThreeBoardsOnly) {
  struct Case {
    std::uint32_t identity, subsystem, key;
  } cases[] = {
      {0x10DE002C, 0x00001545, 0x10DEF02C}, {0x10DE0110, 0x00191545, 0x10DEF110}, {0x10DE0110, 0x00181545, 0x10DE0110},
      {0x102B0525, 0x0641102B, 0x102BF525}, {0x102B0525, 0x0642102B, 0x102B0525}, {0x1B7F0533, 0, 0x1B7F0533},
      {0, 0x00191545, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ControllerIdFromDeviceIdentity(c.identity, c.subsystem), c.key) << std::hex << c.identity;
}

// A window for the key checks.
std::intptr_t quietProcedure(platform::WindowHandle, platform::WindowMessage message, std::uintptr_t, std::intptr_t) {
  // The tests hand keys straight to the check functions, so destruction is the one message that
  // matters here.
  if (message == platform::WindowMessage::destroy) platform::postQuitMessage(0);
  return 0;
}

// Stands for a freshly opened window, hence the reset of the key checks. It does not destroy its
// window; a test closes one that is still open before the next case reuses the name.
struct KeyWindow {
  KeyWindow() {
    platform::registerWindowClass("Keys", quietProcedure);
    window = platform::createWindow("Keys", "Keys", 0, 0, 10, 10);
    ResetKeyChecks();
  }
  // A failed creation gives handle 0, which could equal the result of a failed search, so 0 is
  // excluded explicitly.
  bool open() const { return platform::findWindow("Keys") == window && window != 0; }
  platform::WindowHandle window = 0;
};

TEST(KeyChecks, ANumberPassesByEitherDigitKeyAndEachWindowToleratesOneInvalidKey) {
  Screen screen;
  struct Case {
    // The wanted number is 7, typed as 0x37 on the digit row or 0x67 on the keypad. In this table
    // 0x35 and 0x70 end the window at once, whereas 0x10 and 0x65 are forgiven as a first key, and
    // a wrong key after them fails.
    std::vector<std::uintptr_t> keys;
    bool verdict;
    bool endedAtLast;  // the window ended with the last key, not before
  } cases[] = {
      {{0x37}, true, true},        {{0x67}, true, true},        {{0x35}, false, true},       {{0x70}, false, true},
      {{0x10, 0x37}, true, true},  {{0x10, 0x10}, false, true}, {{0x65, 0x67}, true, true}, {{0x65, 0x41}, false, true},
      {{0x10, 0x35}, false, true},
  };
  for (const Case& c : cases) {
    // Each case is a fresh window, after the invalid keys of the ones before.
    KeyWindow w;
    ASSERT_TRUE(w.open());
    bool verdict = false;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      verdict = CheckNumberKey(c.keys[i], w.window, 7);
      // Before the last key the window must still be open, which proves that the first invalid key
      // was tolerated.
      if (i + 1 < c.keys.size()) {
        EXPECT_TRUE(w.open()) << "key " << i << " of case " << std::hex << c.keys[0];
      }
    }
    EXPECT_EQ(verdict, c.verdict) << std::hex << c.keys[0];
    EXPECT_EQ(!w.open(), c.endedAtLast) << std::hex << c.keys[0];
    if (w.open()) platform::destroyWindow(w.window);
  }
}

TEST(KeyChecks, ThreeNumbersAreMatchedInAnyOrderWithinSixPresses) {
  Screen screen;
  // The repeated 3 has to be pressed twice. Six presses of 3 match only two of the numbers, so the
  // sixth ends the window with a failure.
  const int numbers[3] = {3, 3, 5};
  struct Case {
    std::vector<std::uintptr_t> keys;
    bool verdict;
    // In the row with 0x41 the invalid key is forgiven, but only 3 and 5 have matched after three
    // presses, so the window waits for the second 3.
    std::size_t endsAfter;  // keys taken before the window ended (0: still open)
  } cases[] = {
      {{0x33, 0x35, 0x33}, true, 3},
      {{0x63, 0x65, 0x63}, true, 3},
      {{0x33, 0x33, 0x33, 0x33, 0x33, 0x33}, false, 6},
      {{0x33, 0x41, 0x35}, false, 0},
      {{0x33, 0x70}, false, 2},
  };
  for (const Case& c : cases) {
    KeyWindow w;
    bool verdict = false;
    std::size_t taken = 0;
    for (std::uintptr_t key : c.keys) {
      if (!w.open()) break;
      verdict = GetInteractiveResponse(key, w.window, numbers);
      ++taken;
    }
    EXPECT_EQ(verdict, c.verdict) << c.keys.size();
    EXPECT_EQ(w.open() ? 0u : taken, c.endsAfter) << c.keys.size();
    if (w.open()) platform::destroyWindow(w.window);
  }
}

TEST(ScaledFont, PointsBecomePixelsAtTheDevicesResolutionAndAWidthFollowsTheFacesAverage) {
  Screen screen;
  const DeviceContext dc = createDisplayContext();
  struct Case {
    // Sizes are in tenths of a point: 200 is 20 points, 20 x 96 / 72 = 26.7, so 27 pixels. The
    // fixed font's cell is 8 high, and the nearest multiple of 8 is 24; for 40 points, 53 pixels
    // gives 56.
    int deciHeight, deciWidth;
    unsigned attributes;
    int height, averageWidth, weight;  // of the font selected, in the fixed font's whole-number scales
  } cases[] = {
      {200, 0, 1, 24, 18, 700},   // 20 points at 96 pixels per inch: 27 pixels, three times the cell
      {400, 0, 0, 56, 42, 400},   // 40 points: 53 pixels
      {200, 100, 0, 24, 12, 400}, // half as wide as high: the width is half the face's average
      {0, 0, 0, 8, 6, 400},
  };
  for (const Case& c : cases) {
    const int saved = saveContext(dc);
    const Object font = CreateScaledFont(dc, "Times New Roman", c.deciHeight, c.deciWidth, c.attributes, true);
    ASSERT_NE(font, 0u);
    // It restores what it saved, and no more.
    EXPECT_TRUE(restoreContext(dc, saved));
    // With the test's own saved state restored, nothing may be left to restore; a success here
    // would mean CreateScaledFont had left a saved state behind.
    EXPECT_FALSE(restoreContext(dc, -1));
    const Object before = selectObject(dc, font);
    TextMetrics m;
    ASSERT_TRUE(getTextMetrics(dc, m));
    EXPECT_EQ(m.height, c.height) << c.deciHeight << "/" << c.deciWidth;
    EXPECT_EQ(m.averageCharWidth, c.averageWidth) << c.deciHeight << "/" << c.deciWidth;
    EXPECT_EQ(m.weight, c.weight);
    // The earlier font goes back first, so the new one is no longer selected when it is deleted.
    selectObject(dc, before);
    EXPECT_TRUE(deleteObject(font));
  }
  EXPECT_EQ(CreateScaledFont(0, "Times New Roman", 200, 0, 0, true), 0u);
  deleteContext(dc);
}

TEST(BitmapFile, RowsArePaddedToFourBytesAndTheHeadersSayTheSizes) {
  platform::Bitmap picture;
  picture.width = 1366, picture.height = 2, picture.bitsPerPixel = 24;
  // A row is 1366 x 3 = 4098 bytes, padded to 4100. The picture holds its rows already padded, so
  // the file is 2 x 4100 = 8200 bytes of pixels after 54 bytes of headers.
  picture.pixels.assign(4100 * 2, 0x5A);
  const std::string bytes = BitmapFileBytes(picture);
  ASSERT_EQ(bytes.size(), 54u + 8200u);
  // BMP fields are little-endian. The bytes go through unsigned char because a plain char may be
  // signed and would spread its sign bit over the higher bytes.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
  };
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 54u + 8200u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(18), 1366u);
  EXPECT_EQ(u32(22), 2u);
  // The depth is a 16-bit field; the mask drops the start of the compression field that follows
  // it.
  EXPECT_EQ(u32(28) & 0xFFFF, 24u);
  EXPECT_EQ(u32(34), 8200u);
  platform::Bitmap back;
  ASSERT_TRUE(platform::parseBitmapFile(bytes, back));
  EXPECT_EQ(back.width, 1366);
  EXPECT_EQ(back.pixels, picture.pixels);
}

// A window that paints a bar and takes the checksum in its private message, then ends.
std::uint32_t windowChecksum = 0;
int paints = 0;
std::intptr_t checksumProcedure(platform::WindowHandle window, platform::WindowMessage message, std::uintptr_t,
                                std::intptr_t) {
  switch (message) {
    case platform::WindowMessage::paint: {
      ++paints;
      Rect client;
      const DeviceContext dc = beginPaint(window, &client);
      fillRect(dc, client, getStockObject(blackBrush));
      const Object red = createSolidBrush(rgb(255, 0, 0));
      // Fills a single pixel, since right and bottom are exclusive. On a 640 x 480 window it is at
      // (320, 240), well inside the area the checksum counts.
      fillRect(dc, Rect{client.right / 2, client.bottom / 2, client.right / 2 + 1, client.bottom / 2 + 1}, red);
      endPaint(window, dc);
      deleteObject(red);
      // Posted after endPaint, so the checksum and captures run from the message loop on a
      // finished picture.
      platform::postWindowMessage(window, platform::WindowMessage::user, 0, 0);
      return 0;
    }
    case platform::WindowMessage::user:
      windowChecksum = ComputeScreenChecksum();
      // Both captures must come before the window is destroyed. The depth is part of the file
      // name, so the two do not overwrite each other.
      CaptureScreen(window, 32, 640, 480, "checktest");
      CaptureScreen(window, 8, 640, 480, "checktest");
      platform::destroyWindow(window);
      return 0;
    case platform::WindowMessage::destroy: platform::postQuitMessage(0); return 0;
    default: return 0;
  }
}

TEST(DXBase, TheWindowRunsInTheModeUntilItEndsAndTheDisplayGetsItsModeBack) {
  Screen screen;
  DXBase base;
  ASSERT_NE(base.GetDDrawState(), nullptr);
  // The dead mode is counted too, since it is in the adapter's list.
  EXPECT_EQ(base.GetModeCount(), 4);
  EXPECT_TRUE(base.IsModeSupported(640, 480, 8));
  EXPECT_FALSE(base.IsModeSupported(640, 480, 16));
  paints = 0;
  windowChecksum = 0;
  DDrawState* state = base.InitDDWindow(base.GetDDrawState(), "Check Test", checksumProcedure, 640, 480, 8);
  EXPECT_EQ(state->result, 0);
  EXPECT_EQ(paints, 1);
  // Red 255 keeps its top three bits, 0xE0 = 224. With one lit pixel and red weighing 1, that is
  // the whole checksum.
  EXPECT_EQ(windowChecksum, 0xE0u);  // red as 8 bits keep it
  EXPECT_EQ(state->directDraw, nullptr);
  EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "1024x768x32@60");
  const std::vector<std::string> changes = platform::displayModeChanges();
  // One change into the test mode and one back to the desktop.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NE(changes[0].find("mode 0 640x480x8@60"), std::string::npos);
  // The capture of the 640 x 480 window.
  std::string bmp;
  ASSERT_TRUE(platform::readFile(screen.file("checktest640x480x32.bmp"), bmp, platform::ReadLimits{}));
  // The 32-bit request is written at 24 bits, and 640 x 3 = 1920 is already a multiple of 4, so
  // there is no padding.
  EXPECT_EQ(bmp.size(), 54u + 640u * 3u * 480u);
  // At the mode's depth: 8 bits a pixel through the 256 colours the display keeps, which give the
  // screen's checksum back.
  ASSERT_TRUE(platform::readFile(screen.file("checktest640x480x8.bmp"), bmp, platform::ReadLimits{}));
  // The colour table takes 256 entries of 4 bytes, 1024 in all, between the headers and the
  // one-byte pixels.
  ASSERT_EQ(bmp.size(), 54u + 1024u + 640u * 480u);
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp[at])); };
  EXPECT_EQ(byte(28), 8u);
  EXPECT_EQ(byte(10) | byte(11) << 8, 54u + 1024u);
  std::uint32_t sum = 0;
  for (int y = 48; y < 480 - 48; ++y)
    for (int x = 64; x < 640 - 64; ++x) {
      // Rows are stored bottom-up, so screen row y is file row 479 - y. The pixel byte is an index
      // into the colour table, whose entries hold blue, green and red in that order. The loops
      // skip a tenth per side, 48 rows and 64 columns, as the screen checksum does.
      const std::size_t entry = 54 + 4 * byte(54 + 1024 + static_cast<std::size_t>(479 - y) * 640 + x);
      sum += byte(entry) << 16 | byte(entry + 1) << 8 | byte(entry + 2);
    }
  EXPECT_EQ(sum, windowChecksum);
  EXPECT_EQ(platform::cursorDisplayCount(platform::currentWriteDirectory()), 0);

  // A dead mode: no loop, the window gone, the code kept; width 0: nothing at all.
  paints = 0;
  state = base.InitDDWindow(base.GetDDrawState(), "Check Test", checksumProcedure, 800, 600, 16);
  EXPECT_EQ(state->result, directdraw::errorInvalidMode);
  EXPECT_EQ(paints, 0);
  // A quit message left over from the destroyed window would end the next window's loop before it
  // painted.
  EXPECT_FALSE(platform::quitPosted());
  state = base.InitDDWindow(base.GetDDrawState(), "Check Test", checksumProcedure, 0, 0, 0);
  EXPECT_EQ(paints, 0);
  // Still the two changes of the first run: neither the refused mode nor the zero-width call added
  // one.
  EXPECT_EQ(platform::displayModeChanges().size(), 2u);
  // The next window still runs.
  state = base.InitDDWindow(base.GetDDrawState(), "Check Test", checksumProcedure, 1366, 768, 24);
  // The state object is the one that held the invalid-mode code, so the new run must overwrite its
  // result.
  EXPECT_EQ(state->result, 0);
  EXPECT_EQ(paints, 1);
}

}  // namespace
