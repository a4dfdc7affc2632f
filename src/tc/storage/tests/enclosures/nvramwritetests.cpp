#include "tc/storage/tests/enclosures/nvramwritetests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/enclosures/qacibackplane.h"

ZUN_REGISTER_PERSISTENT(WriteNvramResourceTest);
ZUN_REGISTER_PERSISTENT(FlashPart);

// ---- image files ----

std::vector<std::uint8_t> nvramimagefile::Parse(const std::string& text, std::size_t size) {
  const std::size_t cells = size / 6;
  // The image length is 16 bits: a longer file would be written wrapped.
  if (cells > 0xFFFF)
    throw ZunError("Image file too large", formatString("%zu bytes; at most 65535 can be written", cells), "");
  std::vector<std::uint8_t> image(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::string cell = 6 * i < text.size() ? text.substr(6 * i, 4) : std::string();
    const std::int32_t byte = parselong(cell, 16);
    if (byte < 0 || byte > 0xFF)
      throw ZunError("Invalid image file", formatString("cell %zu: %s is not a byte", i, cell.c_str()), "");
    image[i] = static_cast<std::uint8_t>(byte);
  }
  return image;
}

bool nvramimagefile::ReadLocked(const std::string& path, std::string& text, std::size_t& size) {
  text.clear();
  size = 0;
  // Only a regular file is an image: a FIFO at the name would hold the run in its open for ever, and a
  // directory "opens" with a length no buffer can take.
  if (platform::regularFileSize(path) < 0) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  lockWholeFile(fileno(file));
  std::fseek(file, 0, SEEK_END);
  const long end = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  size = end > 0 ? static_cast<std::size_t>(end) : 0;
  std::vector<char> bytes(size + 1, 0);
  size = std::fread(bytes.data(), 1, size, file);
  unlockWholeFile(fileno(file));
  std::fclose(file);
  text = bytes.data();
  return true;
}

void nvramimagefile::Program(Test& test, QaciDevice* controller, std::uint8_t partCode, std::int16_t enclosureIndex,
                             const std::vector<std::uint8_t>& image) {
  std::string shown;
  for (std::uint8_t b : image) shown += formatString("%02X ", b);
  // Written files go to the write directory, through the one safe open: a link planted there is never
  // followed, and the file is its owner's alone. One that cannot be written is no failure.
  platform::writeFile(joinPath(GetWriteDirectory(), "nvramdump.txt"), shown + "\n\n\n", platform::WriteOpen::append);
  test.PromptButtons(shown, getLocalizedString("OK"));
  // A run canceled at a question gets an empty answer, which reads as "OK": that is no consent, and no
  // refusal either. The part is left unwritten and the run stops unjudged.
  if (test.IsCanceled()) return;
  const OptionList choices = {getLocalizedString("OK"), getLocalizedString("Cancel")};
  const int answer = test.PromptForNumber(getLocalizedString("Are you sure you want to program this part?"), choices,
                                          "button", "500", "200", "");
  if (test.IsCanceled()) return;
  if (answer != 0) throw ZunError("Programming cancelled", "The part was not programmed", "");
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  const std::string failed = formatString("%zu bytes were not written to part %u", image.size(), unsigned{partCode});
  if (!part.WriteNVRAM(image.data(), static_cast<std::uint16_t>(image.size())))
    throw ZunError("Failed to program the part", failed, "");
  // The part's own answer to the write is not reported: its read-back shows whether it took it.
  std::vector<std::uint8_t> readBack(1024, 0);
  std::uint16_t length = static_cast<std::uint16_t>(readBack.size());
  NvramPart check(controller, partCode);
  check.SetEnclosureIndex(enclosureIndex);
  if (!check.ReadNVRAM(readBack.data(), length) || length < image.size() ||
      !std::equal(image.begin(), image.end(), readBack.begin()))
    throw ZunError("Failed to program the part", failed, "");
}

// ---- WriteNvramResourceTest ----

namespace {

constexpr char serialCaption[] = "Failed to verify chassis serial number";
constexpr char zoningCaption[] = "Zoning Flag verification error";

void addOptions(EnumerationParameter& p, std::initializer_list<std::pair<const char*, const char*>> choices) {
  for (const auto& [v, c] : choices) p.AddOption(v, getLocalizedString(c), getLocalizedString(c));
}

// The leading decimal digits; none: 0.
unsigned leadingNumber(const std::string& text) {
  unsigned n = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The array controllers of the component, in the order of its device set.
std::vector<QaciDevice*> componentControllers(TestComponent& component) {
  std::vector<QaciDevice*> controllers;
  for (Device* d : component.GetDevices())
    if (auto* q = dynamic_cast<QaciDevice*>(d)) controllers.push_back(q);
  return controllers;
}

}  // namespace

WriteNvramResourceTest::WriteNvramResourceTest(const std::string& name, const std::string& testCaption,
                                               const std::string& testDescription, QaciDevice* device,
                                               std::uint8_t code)
    : Test(name, device), controller(device), partCode(code) {
  caption = testCaption;
  description = testDescription;
  interactive = true;
}

WriteNvramResourceTest::WriteNvramResourceTest(const WriteNvramResourceTest& other)
    : Test(other),
      controller(other.controller),
      partCode(other.partCode),
      checksumStart(other.checksumStart),
      enclosureIndex(other.enclosureIndex),
      valueBuffer(other.valueBuffer),
      valueLength(other.valueLength) {}

void WriteNvramResourceTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void WriteNvramResourceTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(controller);
    out.writeByte(partCode);
    out.writeInt16(checksumStart);
    out.writeInt16(enclosureIndex);
    out.writeInt16(static_cast<std::int16_t>(valueLength));
    out.writeUInt64(valueBuffer.size());
    for (std::uint8_t b : valueBuffer) out.writeByte(b);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(controller);
  partCode = in.readByte();
  checksumStart = in.readInt16();
  enclosureIndex = in.readInt16();
  valueLength = in.readUInt16();
  const std::uint64_t count = in.readUInt64();
  valueBuffer.fill(0);
  // Bytes past the buffer are read and dropped.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t b = in.readByte();
    if (i < valueBuffer.size()) valueBuffer[i] = b;
  }
}

void WriteNvramResourceTest::SetParameters() {
  auto tr = [](const char* t) { return getLocalizedString(t); };
  resType.Init("resType", tr("Resource type"), tr("Resource type"), "resType");
  addOptions(resType, {{"productID", "Product ID"}, {"SerialNumber", "Serial Number"}, {"ZoningFlag", "Zoning Flag"}});
  AddParameter(&resType);
  nvramType.Init("nvramType", tr("NVRAM type"), tr("NVRAM type"), "nvramType");
  addOptions(nvramType, {{"IO_Module_NVRAM", "IO Module NVRAM"},
                         {"Midplane_NVRAM", "Midplane NVRAM"},
                         {"Backplane_NVRAM", "Backplane NVRAM"},
                         {"MP_BP_NVRAM", "Midplane-Backplane NVRAM"}});
  AddParameter(&nvramType);
  numberOfControllers.Init("numberOfControllers", tr("Number of controllers"), tr("Number of controllers"),
                           "numberOfControllers");
  addOptions(numberOfControllers, {{"oneController", "One Controller"},
                                   {"twoControllers", "Two Controllers"},
                                   {"threeControllers", "Three Controllers"},
                                   {"fourControllers", "Four Controllers"}});
  AddParameter(&numberOfControllers);
  options.Init("chassisSerNumOptions", tr("Options"), tr("Write and Verify or just Verify Chassis Serial Number"),
               "WriteAndVerify");
  options.AddOption("WriteAndVerify", tr("Write and Verify"), tr("Write and Verify Serial Number"));
  options.AddOption("Verify", tr("Verify"), tr("Verify Serial Number"));
  options.AddOption("NoPrompt", tr("No Prompt"), tr("Run the test without prompting the user"));
  options.AddOption("erase", tr("Erase resource"), tr("Erases the selected resource from the NVRAM"));
  AddParameter(&options);
  expectedValue.Init("expectedValue", tr("expected value"), tr("Specify expected value"), "");
  AddParameter(&expectedValue);
  expectedLength.Init("expectedLength", tr("NVRAM total number of bytes:"),
                      tr("NVRAM total number of bytes to read/write in hex."), "");
  AddParameter(&expectedLength);
  caseSensitive.Init("CaseSensitive", tr("Case Sensitive"), tr("Case Sensitive"), false);
  AddParameter(&caseSensitive);
}

void WriteNvramResourceTest::selectRecord() {
  const std::string type = resType.GetValue();
  zoning = type == "ZoningFlag";
  subtag = 0;
  if (type == "productID") {
    isLarge = 1, tag = 16;
    promptText = getLocalizedString("Please enter the product id");
  } else if (zoning) {
    isLarge = 0, tag = VKNvramParser::subtagTag, subtag = VKNvramParser::zoningSubtag;
    promptText = getLocalizedString("Please Enter Zoning Flag");
  } else {
    isLarge = 1, tag = 14;
    promptText = getLocalizedString("Please Enter Chassis Serial Number");
  }
}

void WriteNvramResourceTest::SetNvramPart() {
  m_BuffSize = 1024;
  image.assign(m_BuffSize, 0);
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  part.ReadNVRAM(image.data(), m_BuffSize);
  if (m_BuffSize > image.size()) m_BuffSize = static_cast<std::uint16_t>(image.size());
}

// The selected record of the image into the value buffer, `valueLength` its capacity in, its length out.
bool WriteNvramResourceTest::readRecord() {
  VKNvramParser parser(image.data(), m_BuffSize);
  return zoning ? parser.GetZoningTagData(isLarge, tag, subtag, valueBuffer.data(), valueLength, 0)
                : parser.GetTagData(isLarge, tag, subtag, valueBuffer.data(), valueLength, 0);
}

std::size_t WriteNvramResourceTest::wantedControllers() const {
  const std::string count = numberOfControllers.GetValue();
  return count == "oneController"      ? 1
         : count == "twoControllers"   ? 2
         : count == "threeControllers" ? 3
         : count == "fourControllers"  ? 4
                                       : 0;
}

// The parts behind every controller it writes through are also that controller's enclosure's: that
// enclosure's device is held too, so that its own NVRAM writers in another job wait their turn.
std::vector<Device*> WriteNvramResourceTest::ChangedDevices() {
  std::vector<Device*> changed = Test::ChangedDevices();
  if (!currentTestComponent) return changed;
  std::vector<QaciDevice*> controllers = componentControllers(*currentTestComponent);
  controllers.resize(std::min(controllers.size(), wantedControllers()));
  for (Device* d : currentTestComponent->GetDevices()) {
    auto* enclosure = dynamic_cast<QaciBackPlane*>(d);
    if (!enclosure || d == GetDevice() ||
        enclosure->GetEnclosureIndex() != static_cast<std::uint16_t>(enclosureIndex) ||
        std::find(controllers.begin(), controllers.end(), enclosure->GetController()) == controllers.end())
      continue;
    changed.push_back(d);
  }
  return changed;
}

bool WriteNvramResourceTest::DoRun(XmlObject&) {
  const std::size_t wanted = wantedControllers();
  TestComponent* component = currentTestComponent;
  if (!component) throw ZunError("QACI Controller is null", "Why is this null", "");
  const std::vector<QaciDevice*> controllers = componentControllers(*component);
  // Fewer controllers than asked for would leave parts unwritten behind a pass.
  if (controllers.size() < wanted)
    throw ZunError("Not enough array controllers",
                   formatString("%zu requested, %zu found", wanted, controllers.size()), "");
  selectRecord();
  const std::string option = options.GetValue();
  if (zoning && !expectedValue.GetValue().empty()) {
    value = expectedValue.GetValue();
  } else if (option != "NoPrompt" && option != "erase") {
    value = Prompt(promptText, {}, "text", "500", "200", "");
    // A run canceled at the question gets an empty answer, which is no value to write.
    if (IsCanceled()) return false;
    if (caseSensitive.GetValue() && resType.GetValue() == "SerialNumber" &&
        value.find_first_not_of("-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
      throw ZunError(serialCaption, formatString("Serial Number contains lower case letters: expected=%s", value.c_str()),
                     "");
  } else if (option == "erase") {
    value = "0000000000";
  }
  const std::string type = nvramType.GetValue();
  std::vector<std::uint8_t> parts = {16};
  if (type == "Backplane_NVRAM") parts = {1};
  if (type == "IO_Module_NVRAM") parts = {32};
  if (type == "MP_BP_NVRAM") parts = {16, 1};
  for (std::size_t i = 0; i < wanted; ++i) {
    // The parts are reached through it; the run stays its device's, whose name its result carries.
    controller = controllers[i];
    for (std::uint8_t code : parts) {
      partCode = code;
      if (expectedValue.GetValue() == "flashpart") {
        if (!ProgramNvramFromFile()) return false;
        continue;
      }
      pass();
    }
  }
  return true;
}

void WriteNvramResourceTest::pass() {
  SetNvramPart();
  valueLength = valueSize;
  if (!readRecord()) throw ZunError("Did not find resource tag", formatString(" [%s]", resType.GetValue().c_str()), "");
  recordLength = valueLength;
  valueBuffer.fill(0);
  std::memcpy(valueBuffer.data(), value.data(), std::min(value.size(), valueBuffer.size()));
  checkValue();
  const std::string option = options.GetValue();
  if (option == "WriteAndVerify" || option == "erase") writeResource();
  if (option != "NoPrompt") verifyResource();
  image.clear();
  m_BuffSize = 0;
}

void WriteNvramResourceTest::checkValue() {
  const std::string expected = expectedValue.GetValue();
  const std::string type = resType.GetValue();
  if (type == "SerialNumber" && !expected.empty()) {
    const std::string code = value.substr(0, 3);
    bool found = false;
    for (std::size_t k = 0; k <= expected.size() / 4 && !found; ++k) found = expected.substr(4 * k, 3) == code;
    if (!found)
      throw ZunError(serialCaption,
                     formatString("Config code mismatch -- actual=%s, expected=%s", code.c_str(), expected.c_str()), "");
  }
  if (type == "productID" && !expected.empty() && expected != value)
    throw ZunError("Product id verification error",
                   formatString("ProductID mismatch -- expected=%s , actual=%s", expected.c_str(), value.c_str()), "");
  if (zoning) {
    unsigned flag = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    if (flag >= '0') flag -= '0';
    if (flag > 9 || (!expected.empty() && expected != value))
      throw ZunError(zoningCaption,
                     formatString("Zoning Flag must be between (0 and 9) -- expected=%s , actual=%s", expected.c_str(),
                                  value.c_str()),
                     "");
    valueBuffer.fill(0);
    valueBuffer[0] = static_cast<std::uint8_t>(flag);
    valueLength = 1;
  }
}

void WriteNvramResourceTest::writeResource() {
  const unsigned length = leadingNumber(expectedLength.GetValue());
  const std::size_t entered = strnlen(reinterpret_cast<const char*>(valueBuffer.data()), valueBuffer.size());
  if (entered != length) throw ZunError(serialCaption, formatString("value must be %u bytes length:\n", length), "");
  // A zoning record without its data byte would take the flag over the header of the record after it.
  if (valueLength > recordLength) throw ZunError("Software error", "could not set resource value", "");
  VKNvramParser parser(image.data(), m_BuffSize);
  const bool set = zoning ? parser.SetZoningTagData(isLarge, tag, subtag, valueBuffer.data(), valueLength)
                          : parser.SetTagData(isLarge, tag, subtag, valueBuffer.data(), valueLength);
  if (!set) throw ZunError("Software error", "could not set resource value", "");
  if (!parser.UpdateChecksums()) throw ZunError("Software error", "recalculation of checksum failed", "");
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  // A write the part does not take would otherwise pass on the read-back of the old value.
  if (!part.WriteNVRAM(parser.GetImage(), parser.GetLength()))
    throw ZunError("Failed to write NVRAM", formatString("part %u did not take the image", unsigned{partCode}), "");
}

void WriteNvramResourceTest::verifyResource() {
  std::fill(image.begin(), image.end(), 0);
  valueBuffer.fill(0);
  m_BuffSize = static_cast<std::uint16_t>(image.size());
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  part.ReadNVRAM(image.data(), m_BuffSize);
  if (m_BuffSize > image.size()) m_BuffSize = static_cast<std::uint16_t>(image.size());
  // A read-back that finds nothing verified nothing.
  if (!readRecord()) throw ZunError("Did not find resource tag", formatString(" [%s]", resType.GetValue().c_str()), "");
  if (zoning) {
    const std::string readBack(1, static_cast<char>(valueBuffer[0] + '0'));
    if (value != readBack)
      throw ZunError(zoningCaption,
                     formatString("Expected value=%s, actual value=%s", value.c_str(), readBack.c_str()), "");
    return;
  }
  const std::string readBack(reinterpret_cast<const char*>(valueBuffer.data()),
                             strnlen(reinterpret_cast<const char*>(valueBuffer.data()), valueBuffer.size()));
  if (value != readBack)
    throw ZunError(serialCaption, formatString("Expected value=%s, actual value=%s", value.c_str(), readBack.c_str()),
                   "");
}

bool WriteNvramResourceTest::ProgramNvramFromFile() {
  std::string text;
  std::size_t size = 0;
  if (!nvramimagefile::ReadLocked("./nvramcontent.txt", text, size)) return false;
  if (size == 0) return true;
  const std::vector<std::uint8_t> bytes = nvramimagefile::Parse(text, size);
  m_BuffSize = static_cast<std::uint16_t>(bytes.size());
  nvramimagefile::Program(*this, controller, partCode, enclosureIndex, bytes);
  // Canceled at its questions, nothing was written: no further part is asked about.
  return !IsCanceled();
}

// ---- FlashPart ----

namespace {

struct PartFile {
  const char* name;
  std::uint8_t code;
  const char* file;
};
constexpr PartFile partFiles[] = {{"bp1Nvram", 1, "bp1.hex"},       {"bp2Nvram", 2, "bp2.hex"},
                                  {"mpNvram", 16, "mp.hex"},        {"mpSlot1Nvram", 17, "mps1.hex"},
                                  {"mpSlot2Nvram", 18, "mps2.hex"}, {"mpEnclNvram", 19, "mpem.hex"},
                                  {"ioNvram", 32, "io.hex"}};

}  // namespace

FlashPart::FlashPart(QaciDevice* device) : Test("flashPart", device), controller(device) {
  caption = "Flash a part";
  description = "Programs a nvram with the content specified in a file";
  interactive = true;
}

FlashPart::FlashPart(const FlashPart& other)
    : Test(other),
      controller(other.controller),
      partCode(other.partCode),
      checksumStart(other.checksumStart),
      enclosureIndex(other.enclosureIndex) {}

void FlashPart::Assign(const Persistent& other) { assignSameClass(this, other); }

void FlashPart::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(controller);
  else
    stream.input().readBackReference(controller);
}

void FlashPart::SetParameters() {
  nvramName.Init("nvramName", "Nvram name", "Select name of the nvram", "nvramName");
  const char* const captions[] = {"Backplane(1) nvram",
                                  "Backplane(2) nvram",
                                  "Midplane nvram",
                                  "Midplane slot (1) phy setting nvram",
                                  "Midplane slot (2) phy setting nvram",
                                  "Midplane enclosure management nvram",
                                  "I/O nvram"};
  for (std::size_t i = 0; i < std::size(partFiles); ++i) nvramName.AddOption(partFiles[i].name, captions[i], captions[i]);
  AddParameter(&nvramName);
}

bool FlashPart::DoRun(XmlObject&) {
  partCode = 255;
  fileName.clear();
  for (const PartFile& p : partFiles)
    if (nvramName.GetValue() == p.name) partCode = p.code, fileName = p.file;
  std::size_t size = 0;
  if (fileName.empty() || !nvramimagefile::ReadLocked(fileName, fileText, size)) return false;
  fileSize = static_cast<std::uint32_t>(size);
  if (size == 0) return false;
  const std::vector<std::uint8_t> image = nvramimagefile::Parse(fileText, size);
  nvramimagefile::Program(*this, controller, partCode, enclosureIndex, image);
  return !IsCanceled();
}
