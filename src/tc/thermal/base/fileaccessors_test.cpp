/*
 * Checks the text and the binary accessor against real files in a temporary directory. Both are
 * pointed at the same path to show that neither alters a byte, and ranges are read at, across and
 * past the end of a file. The failure cases turn the open error into one string of direction, name
 * and message. The last test covers permissions, symbolic links and the size limit.
 */
#include "tc/thermal/base/fileaccessors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tc/thermal/err/accesserrors.h"
#include "platform/os/env.h"
#include "testsupport.h"

namespace {

class FileAccessorTest : public testing::Test {
 protected:
  testsupport::TempDir dir_{"thermalfiles"};
};

// The error a failed open gives, as "<direction> <file name> <message>".
std::string openErrorOf(const std::function<void()>& call) {
  // Only FileOpenError is turned into text; an exception of another type passes through and fails
  // the calling test. The direction prints as a number, 0 for a read and 1 for a write in the
  // expectations below.
  try {
    call();
  } catch (const err::FileOpenError& e) {
    return std::to_string(e.getDirection()) + " " + e.getFilename() + " " + e.getMessage();
  }
  return "no error";
}

TEST_F(FileAccessorTest, BothKindsMoveTheFileByteForByte) {
  using namespace std::string_literals;
  // The s suffix makes a std::string of the literal's full length, so the text keeps its embedded
  // zero byte and what follows; built from a plain char pointer it would end at that zero.
  const std::string text = "line one\nline two\r\nend\r\n\0 tail"s;
  const std::string path = dir_.file("data");
  TextFileAccessor textFile(path);
  BinaryFileAccessor binaryFile(path, BinaryFileAccessor::UNBUFFERED);
  EXPECT_EQ(textFile.getFileName(), path);
  EXPECT_EQ(binaryFile.getFileName(), path);

  textFile.writeContents(text);
  EXPECT_EQ(testsupport::readTextFile(path), text);
  EXPECT_EQ(textFile.readContents(), text);
  EXPECT_EQ(binaryFile.readContents(), std::vector<std::uint8_t>(text.begin(), text.end()));

  // Carriage return, line feed, zero and 0xFF are the bytes that a text-mode conversion or a C
  // string would change or cut.
  const std::vector<std::uint8_t> bytes{0x0D, 0x0A, 0x00, 0xFF, 0x0A};
  binaryFile.writeContents(bytes);
  EXPECT_EQ(binaryFile.readContents(), bytes);
  EXPECT_EQ(textFile.readContents(), std::string(bytes.begin(), bytes.end()));

  textFile.writeContents("");
  EXPECT_EQ(testsupport::readTextFile(path), "");
  // Bytes are written first so that the empty write has something to remove: it must leave an
  // existing file of length 0, not the old contents and not a missing file.
  binaryFile.writeContents(bytes);
  binaryFile.writeContents({});
  EXPECT_TRUE(binaryFile.readContents().empty());
  EXPECT_TRUE(textFile.exists());
  EXPECT_TRUE(binaryFile.exists());
}

TEST_F(FileAccessorTest, ReadsARangeOfBytes) {
  const std::string path = dir_.file("twelve");
  testsupport::writeTextFile(path, "0123456789ab");
  BinaryFileAccessor file(path, BinaryFileAccessor::BUFFERED);
  // The file holds 12 bytes. Offset 10 with count 4 is cut to 12 - 10 = 2 bytes, "ab"; offset 12
  // is exactly the end and gives nothing. The rows with UINT64_MAX would wrap around if offset and
  // count were simply added.
  const struct {
    std::uint64_t offset;
    std::uint64_t count;
    std::string bytes;
  } cases[] = {{0, 4, "0123"}, {10, 4, "ab"}, {11, 1, "b"}, {12, 1, ""}, {20, 4, ""}, {0, 100, "0123456789ab"},
               // A count far past the file is only as much as the file has: nothing of its size is set aside.
               {0, std::uint64_t{1} << 40, "0123456789ab"}, {10, UINT64_MAX, "ab"}, {UINT64_MAX, UINT64_MAX, ""}};
  for (const auto& c : cases) {
    const auto got = file.readBytes(c.offset, c.count);
    EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes) << c.offset << "+" << c.count;
  }
  BinaryFileAccessor missing(dir_.file("missing"), BinaryFileAccessor::BUFFERED);
  try {
    // The file does not exist, so getting invalid_argument and not an open error proves that the
    // count is checked before the file is touched.
    missing.readBytes(0, 0);
    ADD_FAILURE() << "count 0 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "BinaryFileAccessor::readBytes(): numberOfBytes specified is 0");
  }
  EXPECT_EQ(openErrorOf([&] { missing.readBytes(0, 4); }),
            "0 " + dir_.file("missing") + " No such file or directory");
}

TEST_F(FileAccessorTest, AFileThatCannotBeOpenedIsAFileOpenError) {
  const std::string missing = dir_.file("missing");
  const std::string nowhere = dir_.file("no/such/dir/file");
  TextFileAccessor missingText(missing), nowhereText(nowhere);
  BinaryFileAccessor missingBinary(missing, 0), nowhereBinary(nowhere, 0);
  // The second path lacks its directories as well, which makes the write fail too: a missing file
  // alone would simply be created.
  const struct {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { missingText.readContents(); }, "0 " + missing + " No such file or directory"},
      {[&] { missingBinary.readContents(); }, "0 " + missing + " No such file or directory"},
      {[&] { nowhereText.writeContents("x"); }, "1 " + nowhere + " No such file or directory"},
      {[&] { nowhereBinary.writeContents({1}); }, "1 " + nowhere + " No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(openErrorOf(c.call), c.error);
  EXPECT_FALSE(missingText.exists());
  EXPECT_FALSE(missingBinary.exists());
  // A directory is no file to read.
  EXPECT_FALSE(TextFileAccessor(dir_.path).exists());
  try {
    missingText.readContents();
  } catch (const err::Exception& e) {
    // The same error seen through its base class still carries its event key and the name of the
    // method that threw, which comes from __PRETTY_FUNCTION__.
    EXPECT_EQ(e.toStatusEvent().getKey(), 194u);
    EXPECT_NE(std::string(e.getThrower()).find("TextFileAccessor::readContents"), std::string::npos);
  }
}

// The shared file rule: what is written is the owner's alone, a link planted at the name is neither
// followed nor replaced through, and a file past the own-file limit is refused with its size.
TEST_F(FileAccessorTest, FilesAreWrittenOwnerOnlyAndReadWithinTheLimitAndNeverThroughALink) {
  const std::string written = dir_.file("saved.dat");
  TextFileAccessor(written).writeContents("<discoveredDevices/>");
  // The mask drops the file type bits; what remains must be exactly read and write for the owner,
  // 0600.
  EXPECT_EQ(std::filesystem::status(written).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string target = dir_.file("target");
  testsupport::writeTextFile(target, "secret");
  const std::string link = dir_.file("link");
  std::filesystem::create_symlink(target, link);
  TextFileAccessor linkedText(link);
  BinaryFileAccessor linkedBinary(link, 0);
  // The whole read and the range read refuse links by separate checks, so each is called. The
  // message must name the link and give away nothing of the target's contents.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { linkedText.readContents(); }, [&] { linkedBinary.readContents(); },
           [&] { linkedBinary.readBytes(0, 4); }}) {
    const std::string error = openErrorOf(call);
    EXPECT_EQ(error.rfind("0 " + link + " ", 0), 0u) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
  // Writing ends in a rename over the given name, which acts on the link itself, so the file it
  // pointed to keeps its text.
  linkedText.writeContents("over");
  EXPECT_EQ(testsupport::readTextFile(target), "secret");

  testsupport::EnvVarGuard limit("OSTRELOWNFILELIMIT");
  platform::setEnvironmentVariable("OSTRELOWNFILELIMIT", "1");
  const std::string large = dir_.file("large.dat");
  // 3 << 20 is 3145728 bytes, three times the limit of 1048576 that the setting "1" stands for;
  // both numbers appear in the message.
  testsupport::writeTextFile(large, std::string(3u << 20, 'x'));
  const std::string error = openErrorOf([&] { TextFileAccessor(large).readContents(); });
  EXPECT_NE(error.find("3145728 bytes, larger than its size limit of 1048576 bytes"), std::string::npos) << error;
  EXPECT_NE(error.find("OSTRELOWNFILELIMIT"), std::string::npos) << error;
}

}  // namespace
