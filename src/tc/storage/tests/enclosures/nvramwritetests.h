// The manufacturing writes of an enclosure part's NVRAM through its array controller.
// `WriteNvramResourceTest` changes one record (chassis serial number, product id or zoning flag) of the
// midplane, backplane or I/O part behind each of the first one to four array controllers: the value
// checked, the record replaced, the checksum recomputed, the image written and read back. Its expected
// value "flashpart" programs the part from ./nvramcontent.txt instead. `FlashPart` programs a part whole
// from the image file named after it (bp1.hex, mps1.hex ...). An image file holds 6-character cells, each
// beginning with a byte in hexadecimal ("0x4A, "). Images are shown and confirmed before they are
// written; a cancelled, refused or failed write fails.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class QaciDevice;

namespace nvramimagefile {
// The image the text of a file of `size` bytes gives: size / 6 bytes. Throws parselong's error for a cell
// that does not begin with a whole number, and refuses an image past 65535 bytes.
std::vector<std::uint8_t> Parse(const std::string& text, std::size_t size);
// Reads the whole file under a lock: false when it cannot be opened.
bool ReadLocked(const std::string& path, std::string& text, std::size_t& size);
// Shows the image (also appended to the write directory's nvramdump.txt), asks for confirmation and
// writes it to the part; throws when cancelled or when the part's read-back differs.
void Program(Test& test, QaciDevice* controller, std::uint8_t partCode, std::int16_t enclosureIndex,
             const std::vector<std::uint8_t>& image);
}  // namespace nvramimagefile

class WriteNvramResourceTest : public Test {
 public:
  static constexpr std::size_t valueSize = 1024;

  WriteNvramResourceTest() : WriteNvramResourceTest("", "", "", nullptr, 255) {}
  WriteNvramResourceTest(const std::string& name, const std::string& caption, const std::string& description,
                         QaciDevice* controller, std::uint8_t partCode);
  WriteNvramResourceTest(const WriteNvramResourceTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "WriteNvramResourceTest"; }
  Persistent* Clone() const override { return new WriteNvramResourceTest(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // It rewrites the parts' NVRAM: one writer per controller's enclosure at a time.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::vector<Device*> ChangedDevices() override;
  virtual void SetEnclosureIndex(std::int16_t index) { enclosureIndex = index; }
  // False when ./nvramcontent.txt cannot be opened.
  virtual bool ProgramNvramFromFile();
  void SetNvramPart();

  std::uint8_t GetPartCode() const { return partCode; }
  std::int16_t GetEnclosureIndex() const { return enclosureIndex; }
  std::uint16_t GetValueLength() const { return valueLength; }
  const std::string& GetEnteredValue() const { return value; }

 private:
  std::size_t wantedControllers() const;
  void selectRecord();
  bool readRecord();
  void pass();
  void checkValue();
  void writeResource();
  void verifyResource();

  QaciDevice* controller = nullptr;
  std::uint8_t partCode = 255;
  EnumerationParameter resType, nvramType, options, numberOfControllers;
  BooleanParameter caseSensitive;
  StringParameter expectedValue, expectedLength;
  std::vector<std::uint8_t> image;
  std::uint16_t m_BuffSize = 0;
  std::int16_t checksumStart = 128;
  std::int16_t enclosureIndex = -1;
  std::uint8_t tag = 0, subtag = 0, isLarge = 1;
  bool zoning = false;
  std::string promptText, value;
  std::array<std::uint8_t, valueSize> valueBuffer{};
  std::uint16_t valueLength = valueSize;
  // The data length of the record the pass found: no write may run past it into the next record.
  std::uint16_t recordLength = 0;
};

class FlashPart : public Test {
 public:
  FlashPart() : FlashPart(nullptr) {}
  explicit FlashPart(QaciDevice* controller);
  FlashPart(const FlashPart& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "FlashPart"; }
  Persistent* Clone() const override { return new FlashPart(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // It rewrites the parts' NVRAM: one writer per controller's enclosure at a time.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  virtual void SetEnclosureIndex(std::int16_t index) { enclosureIndex = index; }

  std::uint8_t GetPartCode() const { return partCode; }
  const std::string& GetFileName() const { return fileName; }
  std::int16_t GetEnclosureIndex() const { return enclosureIndex; }

 private:
  QaciDevice* controller = nullptr;
  std::uint8_t partCode = 255;
  EnumerationParameter nvramName;
  std::int16_t checksumStart = 128;
  std::int16_t enclosureIndex = -1;
  std::string fileName, fileText;
  std::uint32_t fileSize = 0;
};
