// The management-processor tests' base: the tokenizer over small script texts, the fixed-width hex
// texts, the bounded comparison, the tagged device image and what the state file keeps.
#include "tc/framework/xmc/xmctest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "tc/framework/component/device.h"
#include "tc/framework/xmc/xmcclass.h"

namespace {

// A text as a read-only C stream.
struct TextFile {
  explicit TextFile(const std::string& text) : bytes(text) {
    file = fmemopen(bytes.data(), bytes.size(), "r");
  }
  ~TextFile() {
    if (file) std::fclose(file);
  }
  std::string bytes;
  std::FILE* file;
};

enum class Reader { token, word };

std::vector<std::string> tokens(const std::string& text, Reader reader) {
  XMCTest test;
  TextFile in(text);
  std::vector<std::string> found;
  char buffer[64];
  for (int i = 0; i < 20; ++i) {
    std::memset(buffer, 'x', sizeof buffer);
    const bool more = reader == Reader::token ? test.GetToken(in.file, buffer) : test.GetWord(in.file, buffer);
    if (!more) {
      EXPECT_EQ(buffer[0], '\0');
      break;
    }
    found.emplace_back(buffer);
  }
  return found;
}

TEST(XMCTestTokens, ScriptTextsSplitAsTheirReadersSay) {
  const std::string forty(40, 'w');
  const struct {
    const char* name;
    std::string text;
    Reader reader;
    std::vector<std::string> expected;
  } cases[] = {
      {"key=value line", "name=value ; word", Reader::token, {"name=value", ";", "word"}},
      {"long word in two", forty, Reader::token, {forty.substr(0, 30), forty.substr(30)}},
      {"comment to the line's end", "ab!cd\nef", Reader::token, {"ab", "ef"}},
      {"delimiters are tokens", "(a){b}\r\n", Reader::token, {"(", "a", ")", "{", "b", "}"}},
      // A byte FFh reads as the end of the file.
      {"FFh reads as the end", "\xff" "cd", Reader::token, {}},
      {"nothing but a comment", "  ! all of it", Reader::token, {}},
      {"words keep their blanks", "a b.c", Reader::word, {"a b", ".", "c"}},
      {"a word is fifty characters", std::string(55, 'q'), Reader::word, {std::string(50, 'q'), "qqqqq"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text, c.reader), c.expected) << c.name;
}

TEST(XMCTestTokens, TheEchoingReaderCopiesEveryCharacterOnceAndDropsTheClosingBracket) {
  XMCTest test;
  TextFile in("[Section] key\r\n! note\nvalue;x");
  char* copied = nullptr;
  std::size_t copiedSize = 0;
  std::FILE* out = open_memstream(&copied, &copiedSize);
  ASSERT_NE(out, nullptr);
  std::vector<std::string> found;
  char buffer[31];
  while (test.GetTokenEcho(in.file, out, buffer)) found.emplace_back(buffer);
  std::fclose(out);
  std::unique_ptr<char, decltype(&std::free)> owned(copied, &std::free);
  EXPECT_EQ(found, (std::vector<std::string>{"[Section", "key", "value", ";", "x"}));
  EXPECT_EQ(std::string(copied, copiedSize), in.bytes);
}

TEST(XMCTestText, BoundedComparisonAndUpperCase) {
  const struct {
    const char* a;
    const char* b;
    std::size_t n;
    int expected;
  } cases[] = {
      {"ABC", "abd", 2, 0}, {"AB", "abc", 5, -1}, {"abc", "ABD", 3, 'c' - 'd'}, {"abcd", "ab", 9, 2}, {"x", "y", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(XMCTest::CompareNoCase(c.a, c.b, c.n), c.expected) << c.a << " " << c.b;
  char text[] = "mixed Case 9";
  EXPECT_STREQ(XMCTest::toUpperInPlace(text), "MIXED CASE 9");
  EXPECT_EQ(XMCTest::toUpperInPlace(nullptr), nullptr);
}

std::vector<std::uint8_t> image(std::initializer_list<std::uint8_t> start, std::uint8_t fill = 0x78) {
  std::vector<std::uint8_t> bytes(256, fill);
  std::copy(start.begin(), start.end(), bytes.begin());
  return bytes;
}

TEST(XMCTestImage, RecordsAreFoundByTheirTagKinds) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint8_t tag;
    int result;
    std::uint8_t offset;
    std::uint16_t length;
  } cases[] = {
      {"long record first", image({0x82, 0x04, 0x00, 1, 2, 3, 4}), 0x82, 0, 3, 4},
      {"after a long record", image({0x82, 0x02, 0x00, 1, 2, 0x12, 9, 9}), 0x10, 0, 6, 2},
      {"tag in the second byte", image({0x11, 7, 0x6A, 0x25, 5, 6}), 0x25, 0, 4, 2},
      {"its own end record", image({0x11, 7, 0x79}), 0x79, 0, 2, 0},
      {"a foreign end record ends the walk", image({0x11, 7, 0x78, 0x20}), 0x20, 1, 0, 0},
      {"walked off the image", image({}, 0x10), 0x20, 1, 0, 0},
      {"a long length past the image", image({0x82, 0xFF, 0x00, 0x90}), 0x90, 1, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint8_t offset = 0;
    std::uint16_t length = 0;
    EXPECT_EQ(XMCTest::FindImageRecord(c.bytes.data(), c.tag, offset, length), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(offset, c.offset) << c.name;
      EXPECT_EQ(length, c.length) << c.name;
    }
  }
  // A record whose data would start at 255 is not there.
  std::vector<std::uint8_t> last = image({}, 0x00);
  for (std::size_t i = 0; i < 254; ++i) last[i] = 0x08;  // short records of tag 08h and no data
  last[254] = 0x10;
  std::uint8_t offset = 0;
  std::uint16_t length = 0;
  EXPECT_EQ(XMCTest::FindImageRecord(last.data(), 0x10, offset, length), 1);
}

// A device with the processor's register face over a byte table.
class ImageDevice : public Device, public XMCclass {
 public:
  ImageDevice() = default;
  explicit ImageDevice(std::vector<std::uint8_t> bytes) : Device("image", false), bytes(std::move(bytes)) {}
  ImageDevice(const ImageDevice&) = default;
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override {
    Device::Serialize(stream, storing, version);
  }
  void Assign(const Persistent& other) override { assignSameClass(this, other); }
  void Assign(const PersistentByProxy&) override {}
  const char* GetClassName() const override { return "ImageDevice"; }
  ImageDevice* Clone() const override { return new ImageDevice(*this); }
  void DoID(XmlObject&, bool) override {}
  std::uint8_t ReadRegister(std::uint8_t offset) override { return offset < bytes.size() ? bytes[offset] : 0xFF; }
  void WriteRegister(std::uint8_t, std::uint8_t) override {}
  void ReadBlock16(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) override {}
  void ReadBlock128(std::uint8_t, std::uint8_t, bool, std::uint8_t*) override {}
  void WriteBlock(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*) override {}
  void WriteRead(std::uint8_t, std::uint8_t, std::uint8_t*, const std::uint8_t*, std::uint8_t, std::uint8_t) override {}
  void SendManufacturingBlock(const std::uint8_t*) override {}
  void OpenChannel() override {}
  void SendPacket(const std::uint8_t*, std::uint8_t*) override {}
  void ClearRequest() override {}
  void CloseChannel() override {}

 private:
  std::vector<std::uint8_t> bytes;
};

TEST(XMCTestImage, TheHeaderWantsKindAndSize) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint16_t minimum;
    bool invalid;
  };
  const Case cases[] = {{{0x0A, 0x01, 0x00}, 0x100, false},
                        {{0x0A, 0x00, 0xFF}, 0x100, true},
                        {{0x0B, 0x01, 0x00}, 0x100, true},
                        {{0x0A, 0x01, 0x00}, 0, false}};
  for (const Case& c : cases) {
    ImageDevice device(c.bytes);
    XMCTest test("XMCTest", &device);
    EXPECT_EQ(test.IsImageHeaderInvalid(c.minimum), c.invalid);
  }
}

TEST(XMCTestState, ThePushedBackCharacterIsKeptAndOtherClassesAreNotAssigned) {
  XMCTest test("XMCTest", nullptr);
  TextFile in("ab;");
  char buffer[31];
  ASSERT_TRUE(test.GetToken(in.file, buffer));
  ASSERT_EQ(test.HasPushedBackChar(), 1);
  optstream out;
  out.writeObjectPointer(&test);
  iptstream stream(out.buffer(), iptstream::memory);
  Persistent* object = nullptr;
  stream.readObjectPointer(object);
  std::unique_ptr<Persistent> owned(object);
  auto* back = dynamic_cast<XMCTest*>(object);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->GetClassName(), "XMCTest");
  EXPECT_EQ(back->GetName(), "XMCTest");
  EXPECT_EQ(back->GetPushedBackChar(), ';');
  EXPECT_EQ(back->HasPushedBackChar(), 1);
  // The restored test reads the waiting character first.
  TextFile rest("");
  ASSERT_TRUE(back->GetToken(rest.file, buffer));
  EXPECT_STREQ(buffer, ";");

  XMCTest fresh;
  const ImageDevice other(std::vector<std::uint8_t>{});
  fresh.Assign(static_cast<const Persistent&>(other));
  EXPECT_EQ(fresh.HasPushedBackChar(), 0);
  fresh.Assign(test);
  EXPECT_EQ(fresh.GetPushedBackChar(), ';');
  std::unique_ptr<Persistent> clone(test.Clone());
  EXPECT_EQ(static_cast<XMCTest*>(clone.get())->HasPushedBackChar(), 1);
  std::unique_ptr<Persistent> made(findPersistentClass("XMCTest")());
  EXPECT_EQ(static_cast<XMCTest*>(made.get())->HasPushedBackChar(), 0);
}

}  // namespace
