#include "tc/storage/tests/enclosures/nvramtests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iomanip>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/backplanes/picbackplane.h"
#include "tc/storage/tests/enclosures/nvramimage.h"

ZUN_REGISTER_PERSISTENT(PICBackplaneNVRAMTest);
ZUN_REGISTER_PERSISTENT(NVRAMTest);

namespace {

constexpr char configurationError[] = "PIC Backplane Configuration Error";

[[noreturn]] void mismatch(const char* title, const std::string& expected, const std::string& actual) {
  debugPrint("%s: actual=%s, expected=%s\n", title, actual.c_str(), expected.c_str());
  throw ZunError(configurationError, std::string(title) + ":Expected=" + expected + ",Actual=" + actual, "");
}

// The byte that makes the range (the checksum's own byte left out) add up to 0.
std::uint8_t expectedChecksum(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t last,
                              std::size_t checksumAt) {
  unsigned sum = 0;
  for (std::size_t i = first; i <= last; ++i)
    if (i != checksumAt) sum += bytes[i];
  return static_cast<std::uint8_t>(0x100 - sum % 0x100);
}

// The revision packing of the AutoRev and CLD bytes.
std::uint8_t packedRevision(std::uint8_t b) {
  return static_cast<std::uint8_t>((b >> 5) << 3 | (b >> 7) << 2 | b >> 6);
}

std::string hex(std::uint8_t value) { return formatString("%x", value); }

// A failed read leaves no bytes; a short one would be read past its end.
void requireData(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= PICBackplaneNVRAMTest::checkedSize) return;
  debugPrint("PIC backplane NVRAM data: %u bytes\n", static_cast<unsigned>(bytes.size()));
  throw ZunError("NVRAM Data Not Available", "", "");
}

}  // namespace

PICBackplaneNVRAMTest::PICBackplaneNVRAMTest(Device* device) : Test("picBackplaneNVRAMTest", device) {
  caption = getLocalizedString("PIC Backplane Configuration Test");
  description = getLocalizedString("Reads PIC backplane NVRAM and verifies configuration settings");
}

void PICBackplaneNVRAMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void PICBackplaneNVRAMTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  picbackplane::streamBytes(stream, storing, nvram);
}

bool PICBackplaneNVRAMTest::DoRun(XmlObject&) {
  auto* backplane = GetDeviceAs<PIC_Backplane>();
  try {
    if (!backplane) throw ZunError("no PIC backplane", "", "");
    nvram = backplane->GetNvramData();
  } catch (...) {
    debugPrint("GetNVRAMData() failure");
    throw ZunError("NVRAM Data Not Available", "", "");
  }
  requireData(nvram);
  PerformBIFChecksum();
  PerformBIFRevision();
  PerformBIFPicId();
  PerformCLDChecksum();
  PerformCLDRevision();
  return true;
}

std::uint8_t PICBackplaneNVRAMTest::GetManufacturingAutorev() const {
  if (nvram.empty()) return 0;
  VKNvramParser parser(nvram.data(), static_cast<int>(nvram.size()));
  std::uint8_t buffer[256] = {};
  std::uint16_t length = sizeof buffer;
  if (!parser.GetTagData(0, 14, 0, buffer, length, 0) || length == 0) {
    debugPrint("PICBackplaneNVRAMTest: no AutoRev record\n");
    return 0;
  }
  return packedRevision(buffer[0]);
}

void PICBackplaneNVRAMTest::PerformBIFChecksum() const {
  requireData(nvram);
  const std::uint8_t expected = expectedChecksum(nvram, 101, 116, 114);
  if (nvram[114] != expected) mismatch("BIF Checksum Mismatch", hex(expected), hex(nvram[114]));
}

void PICBackplaneNVRAMTest::PerformCLDChecksum() const {
  requireData(nvram);
  const std::uint8_t expected = expectedChecksum(nvram, 115, 132, 117);
  if (nvram[117] != expected) mismatch("CLD Checksum Mismatch", hex(expected), hex(nvram[117]));
}

void PICBackplaneNVRAMTest::PerformBIFRevision() const {
  requireData(nvram);
  const std::uint8_t a = nvram[115];
  const auto revision = static_cast<std::uint8_t>((a >> 4) << 3 | (a >> 6) << 2 | a >> 5);
  const std::uint8_t autorev = GetManufacturingAutorev();
  if (autorev != revision) mismatch("BIF Revision Mismatch", hex(revision), hex(autorev));
}

void PICBackplaneNVRAMTest::PerformCLDRevision() const {
  requireData(nvram);
  const std::uint8_t revision = packedRevision(nvram[119]);
  const std::uint8_t autorev = GetManufacturingAutorev();
  if (autorev != revision) mismatch("CLD Revision Mismatch", hex(revision), hex(autorev));
}

void PICBackplaneNVRAMTest::PerformBIFPicId() const {
  requireData(nvram);
  const std::string board = std::to_string(nvram[116]);
  const std::string cld = std::to_string(nvram[120]);
  if (board != cld) mismatch("BIF PIC ID Mismatch", cld, board);
}

// ---- NVRAMTest ----

namespace {

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count, const char* format) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += formatString(format, bytes[i]);
  return text;
}

bool isBatteryPart(std::uint8_t code) {
  return code == NvramPart::battery1Nvram || code == NvramPart::battery2Nvram || code == NvramPart::battery3Nvram;
}

// The wellness writes put back the first half of the area: the copy whose checksum they recompute.
constexpr std::size_t wellnessHalf = 128;

bool writesStatus(std::uint8_t code) {
  for (std::uint8_t c : {129, 1, 2, 3, 4, 16, 32, 48, 64, 65})
    if (c == code) return true;
  return false;
}

// A status letter to write: the first character, upper case, one of S, P, F; 0 otherwise.
char statusLetter(const std::string& value) {
  const char c = value.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  return c == 'S' || c == 'P' || c == 'F' ? c : 0;
}

// The start of the station's three letters in the buffer, searched from byte 12 on 255 positions.
std::size_t findStation(const std::vector<std::uint8_t>& buffer, std::size_t size, const char* station) {
  for (std::size_t at = 12; at < 12 + 255 && at + 3 < size; ++at)
    if (std::equal(station, station + 3, buffer.begin() + static_cast<std::ptrdiff_t>(at))) return at;
  return std::string::npos;
}

// The station's status in the wellness log of the buffer's first 256 bytes.
char wellnessStatus(const std::vector<std::uint8_t>& buffer, const char* station) {
  char status = 0;
  if (!wellnesslog::StatusInImage(buffer.data(), buffer.size(), station, status))
    throw ZunError("No Wellness Log found", "", "");
  return status;
}

}  // namespace

NVRAMTest::NVRAMTest(const std::string& name, const std::string& testCaption, const std::string& testDescription,
                     QaciDevice* device, std::uint8_t code)
    : Test(name, device), controller(device), partCode(code) {
  caption = testCaption;
  description = testDescription;
  interactive = true;
}

NVRAMTest::NVRAMTest(const NVRAMTest& other)
    : Test(other),
      controller(other.controller),
      partCode(other.partCode),
      m_BuffSize(other.m_BuffSize),
      checksumStart(other.checksumStart),
      enclosureIndex(other.enclosureIndex) {}

void NVRAMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void NVRAMTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeBackReference(controller);
    out.writeByte(partCode);
    out.writeInt16(static_cast<std::int16_t>(checksumStart));
    out.writeInt16(enclosureIndex);
    return;
  }
  iptstream& in = stream.input();
  in.readBackReference(controller);
  partCode = in.readByte();
  checksumStart = in.readUInt16();
  enclosureIndex = in.readInt16();
}

void NVRAMTest::SetParameters() {
  auto flag = [this](BooleanParameter& p, const char* name, const char* c, const char* d) {
    p.Init(name, getLocalizedString(c), getLocalizedString(d), false);
    AddParameter(&p);
  };
  auto text = [this](StringParameter& p, const char* name, const char* c, const char* d) {
    p.Init(name, getLocalizedString(c), getLocalizedString(d), "");
    AddParameter(&p);
  };
  if (partCode == NvramPart::fbwcNvram) {
    text(fbwcConfigBits, "FBWCConfigBits", "FBWC Config bits (exact match)", "Contents of FBWC Config bits");
  } else {
    flag(verChecksum, "verChecksum", "Verify checksum",
         "Calculates the checksum of upper half of the NVRAM and verifies that it is correct");
    text(assemblyCode, "assemblyCode", "Assembly Code", "Specify assembly code value for comparison");
    text(autoRev, "autoRev", "Auto Rev", "Specify auto rev value for comparison");
    if (isBatteryPart(partCode)) {
      text(fbtCode, "FBTCode", "FBT Code", "Specify FBT Code value for comparison");
      text(picCode, "PICCode", "PIC Code", "Specify PIC Code value for comparison");
      text(testStatus, "TestStatus", "Test Status", "Specify Test Status value for comparison");
    } else if (writesStatus(partCode)) {
      text(writeFbtCode, "WriteFbtCode", "FBT Status value", "FBT Status value (S/P/F) to be written to the Wellness Log");
      text(writeSysCode, "WriteSysCode", "SYS Status value", "SYS Status value (S/P/F) to be written to the Wellness Log");
      if (partCode == NvramPart::mfgNvram) {
        flag(verPhySetting, "VerPhySetting", "Verify Phy Setting", "Verify Phy Setting");
        text(phySettingFile, "VerPhySettingFn", "Phy Setting File Name", "Phy Setting File Name");
      }
    }
  }
  flag(display, "display", "Display NVRAM", "Displays NVRAM content in hex");
}

bool NVRAMTest::ChangesDevice(const XmlObject&) const {
  return !writeFbtCode.GetValue().empty() || !writeSysCode.GetValue().empty();
}

void NVRAMTest::Sleep(std::uint32_t milliseconds) { platform::sleepMs(milliseconds); }

void NVRAMTest::Show(const std::string& text) { PromptButtons(text, getLocalizedString("OK")); }

void NVRAMTest::readPart(std::uint8_t* into, std::uint16_t& length) const {
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  part.ReadNVRAM(into, length);
}

bool NVRAMTest::DoRun(XmlObject&) {
  buffer.assign(bufferSize, 0);
  m_BuffSize = bufferSize;
  readPart(buffer.data(), m_BuffSize);
  if (m_BuffSize > buffer.size()) m_BuffSize = static_cast<std::uint16_t>(buffer.size());
  if (display.GetValue()) {
    DisplayNvram();
    return true;
  }
  if (partCode == NvramPart::fbwcNvram) {
    VerifyFbwcConfigBits();
    return true;
  }
  if (verChecksum.GetValue()) VerifyChecksum();
  if (!assemblyCode.GetValue().empty()) VerifyAssemblyCode();
  if (!autoRev.GetValue().empty()) VerifyAutoRev();
  if (!fbtCode.GetValue().empty()) VerifyFbtCode();
  if (!picCode.GetValue().empty()) VerifyPicCode();
  if (!testStatus.GetValue().empty()) VerifyTestStatus();
  if (!writeFbtCode.GetValue().empty()) WriteFbtStatus();
  if (!writeSysCode.GetValue().empty()) WriteSysStatus();
  if (verPhySetting.GetValue()) PerformVerifyPhySetting();
  return true;
}

void NVRAMTest::DisplayNvram() {
  // The dump goes to the write directory's file through the one safe open (no link followed, the
  // owner's alone), as the enclosures' own dumps do.
  Show(nvramimage::appendDump(buffer.data(), m_BuffSize));
}

void NVRAMTest::VerifyFbwcConfigBits() {
  readPart(buffer.data(), m_BuffSize);
  const std::size_t count = std::min<std::size_t>(16, m_BuffSize);
  const std::string actual = hexBytes(buffer.data(), count, "%02X ");
  std::string expected = upper(fbwcConfigBits.GetValue());
  while (!expected.empty() && expected.back() == ' ') expected.pop_back();
  if (expected.empty()) return;
  // Only whole bytes match: the pattern starts at a byte's first digit and ends at a byte's last.
  for (std::size_t at = 0; at + expected.size() <= actual.size(); at += 3)
    if (actual.compare(at, expected.size(), expected) == 0 &&
        (at + expected.size() == actual.size() || actual[at + expected.size()] == ' '))
      return;
  throw ZunError("FBWC Config bits failure", "Pattern not found in FBWC Config bits", "");
}

void NVRAMTest::VerifyChecksum() const {
  if (std::all_of(buffer.begin(), buffer.begin() + m_BuffSize, [](std::uint8_t b) { return b == 0; }))
    throw ZunError("NVRAM has all zeros", "", "");
  // A battery read gives the area's upper half: its 128 bytes are the range.
  const std::size_t start = isBatteryPart(partCode) ? 0 : checksumStart;
  unsigned sum = 0;
  for (std::size_t i = start; i < m_BuffSize; ++i) sum += buffer[i];
  if (sum % 256 != 0)
    throw ZunError("Invalid checksum", formatString("Actual checksum %02X, it should be 0x00", sum % 256), "");
}

void NVRAMTest::VerifyAssemblyCode() const {
  VKNvramParser parser(buffer.data(), m_BuffSize);
  std::uint8_t record[256] = {};
  std::uint16_t length = sizeof record;
  if (!parser.GetTagData(1, 13, 61, record, length, 0) || length < 5) throw ZunError("No assembly code was found", "", "");
  const std::string actual(reinterpret_cast<const char*>(record) + 1, 4);
  if (actual != assemblyCode.GetValue())
    throw ZunError("Assembly code mismatch",
                   formatString("actual=%s, expected=%s", actual.c_str(), assemblyCode.GetValue().c_str()), "");
}

void NVRAMTest::VerifyAutoRev() const {
  VKNvramParser parser(buffer.data(), m_BuffSize);
  std::uint8_t record[256] = {};
  std::uint16_t length = sizeof record;
  if (!parser.GetTagData(0, 14, 0, record, length, 0) || length < 3) throw ZunError("No autorev found", "", "");
  const std::string actual = hexBytes(record, 3, "%02X");
  if (actual != autoRev.GetValue())
    throw ZunError("Auto rev mismatch", formatString("expected=%s, actual=%s", autoRev.GetValue().c_str(), actual.c_str()),
                   "");
}

std::string NVRAMTest::byteText(std::size_t offset) const {
  return offset < m_BuffSize ? formatString("%02X", buffer[offset]) : std::string();
}

namespace {
void compareCode(const std::string& expected, const std::string& actual, const char* caption) {
  if (actual != expected)
    throw ZunError(caption, formatString("expected=%s, actual=%s", expected.c_str(), actual.c_str()), "");
}
}  // namespace

void NVRAMTest::VerifyFbtCode() const { compareCode(fbtCode.GetValue(), byteText(113), "FBT Code mismatch"); }
void NVRAMTest::VerifyPicCode() const { compareCode(picCode.GetValue(), byteText(114), "PIC Code mismatch"); }
void NVRAMTest::VerifyTestStatus() const {
  compareCode(testStatus.GetValue(), byteText(115), "Test Status mismatch");
}

void NVRAMTest::WriteFbtStatus() {
  const char status = statusLetter(writeFbtCode.GetValue());
  if (!status) throw ZunError("Invalid FBT code", "", "");
  if (wellnessStatus(buffer, "ICT") != 'P') throw ZunError("Invalid FBT code", "", "");
  const std::size_t at = findStation(buffer, m_BuffSize, "FBT");
  if (at == std::string::npos) throw ZunError("No FBT header was found", "", "");
  if (status != 'S' && buffer[at + 3] != 'S') throw ZunError("Invalid FBT code", "", "");
  buffer[at + 3] = static_cast<std::uint8_t>(status);
  writeAndVerify("Write FBT Code", at + 3);
}

void NVRAMTest::WriteSysStatus() {
  const char status = statusLetter(writeSysCode.GetValue());
  if (!status) throw ZunError("Invalid SYS code", "", "");
  const char fbt = wellnessStatus(buffer, "FBT");
  const std::size_t at = findStation(buffer, m_BuffSize, "SYS");
  if (at == std::string::npos) throw ZunError("No SYS header was found", "", "");
  if (status != 'S' && fbt != 'P') throw ZunError("Invalid SYS code", "", "");
  buffer[at + 3] = static_cast<std::uint8_t>(status);
  writeAndVerify("Write SYS Code", at + 3);
}

void NVRAMTest::writeAndVerify(const char* caption, std::size_t changed) {
  // Only the first half is written: a letter past it (an entry of the second copy, found when the
  // first holds none) would be lost while the read-back of the unchanged half still matched; and with
  // the first copy not valid the log is read from the second, which the write never reaches.
  VKNvramParser image(buffer.data(), 256);
  if (changed >= wellnessHalf || image.GetCopyOffset() != 0) {
    debugPrint("NVRAMTest: the status letter at %zu is not in the valid first copy that is written\n", changed);
    throw ZunError(caption, "Writing was unsuccessful", "");
  }
  image.UpdateFirstCopyChecksum();
  const std::vector<std::uint8_t> written(image.GetImage(), image.GetImage() + wellnessHalf);
  NvramPart part(controller, partCode);
  part.SetEnclosureIndex(enclosureIndex);
  part.WriteNVRAM(written.data(), static_cast<std::uint16_t>(wellnessHalf));
  Sleep(writeSettleMs);
  std::vector<std::uint8_t> readBack(bufferSize, 0);
  std::uint16_t length = m_BuffSize;
  readPart(readBack.data(), length);
  if (!std::equal(written.begin(), written.end(), readBack.begin())) throw ZunError(caption, "Writing was unsuccessful", "");
}

void NVRAMTest::PerformVerifyPhySetting() const {
  const std::string name = phySettingFile.GetValue();
  std::string expected, actual;
  bool read = false;
  // Input files come from the programs' directory: a plain file name only.
  const bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                     name != "." && name != "..";
  // Only a regular file opens: a FIFO at the name would hold the test in its open for ever.
  if (plain && platform::regularFileSize("./" + name) >= 0) {
    std::ifstream file("./" + name);
    std::string word;
    if (file && file >> std::setw(129) >> word) {
      expected = upper(word);
      read = true;
    }
  }
  if (read) {
    VKNvramParser parser(buffer.data(), m_BuffSize);
    std::uint8_t record[256] = {};
    std::uint16_t length = sizeof record;
    if (parser.GetTagData(1, 13, 61, record, length, 50) && length == 50) actual = hexBytes(record, 50, "%02X");
  }
  if (read && !actual.empty() && actual == expected) return;
  std::size_t location = 0;
  if (read && !actual.empty()) {
    std::size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    location = i / 2;
  }
  throw ZunError("No Phy Setting was found",
                 formatString("Mismatched location %d, Expected=%s, Actual=%s", static_cast<int>(location),
                              expected.c_str(), actual.c_str()),
                 "");
}
