#include "tc/memory/tests/spdlogtests.h"

#include <mutex>
#include <regex>
#include <sstream>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "tc/memory/spd/dimmspdcollector.h"
#include "tc/memory/tests/dimmtemperaturetest.h"
#include "tc/memory/tests/spdcountertests.h"
#include "vm/memory/dimmspd.h"

ZUN_REGISTER_PERSISTENT(BitErrorTest);
ZUN_REGISTER_PERSISTENT(SpdByteLoggingTest);
ZUN_REGISTER_PERSISTENT(SpdWriteTest);

namespace {

constexpr int lastBoard = 32;
constexpr std::uint32_t firstSignatureOffset = 0xBE, ddr4SignatureOffset = 0x18E, lastSpdOffset = 0x1FF;
constexpr std::int32_t mostBytes = 256;
const char* const invalidMemoryDevice = "Invalid Memory Device";
const char* const invalidOffset = "Invalid Offset Value.\n";
const char* const tooFewValues = "Inavlid number of parameters.Check the input values given";

std::mutex defaultOffsetMutex;
std::string defaultOffset = "0xBE";

// Correctable status, uncorrectable status, correctable count, uncorrectable count, by memory type.
struct LogBytes {
  std::uint16_t correctableStatus, uncorrectableStatus, correctableCount, uncorrectableCount;
};
LogBytes logBytesOf(std::uint8_t memoryType) {
  if (memoryType >= 12) return {436, 437, 438, 439};
  if (memoryType >= 9) return {218, 219, 220, 221};
  return {177, 178, 180, 181};
}

MemoryTestComponent* componentOrThrow() {
  MemoryTestComponent* component = GetMemoryTestComponent();
  if (!component) {
    debugPrint("memTestComp invalid\n");
    throw ZunError(invalidMemoryDevice, "", "");
  }
  return component;
}

std::uint32_t slotCount(const MemoryTestComponent& component) {
  return static_cast<std::uint32_t>(component.GetArraySize());
}

}  // namespace

void BitErrorTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void BitErrorTest::SetParameters() {
  caption = getLocalizedString("SPD Verify Test.");
  description = getLocalizedString("This test verifies SPD Bit errors that have been logged by the system.");
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = false;
  complete = singleThread = fieldTest = true;
}

bool BitErrorTest::DecodeErrorLog(const std::uint8_t* spd, std::string& detail, bool& correctable,
                                  bool& uncorrectable) {
  detail.clear();
  bool found = false;
  const LogBytes at = logBytesOf(spd[2]);
  // Status bytes count by their low two bits (1 or 2: the threshold exceeded); counts 0 and FFh are none.
  const struct {
    std::uint16_t offset;
    bool status;
    bool& kind;
    std::string piece;
    const char* noError;
  } fields[] = {
      {at.correctableStatus, true, correctable, getLocalizedString("Correctable error threshold exceeded"),
       "***No Correctable Threshold Errors/Field Not supported. CorrectableThresholdStatusValue: %x\n"},
      {at.correctableCount, false, correctable, formatString("Correctable threshold Count:%d", spd[at.correctableCount]),
       "***Correctable Threshold Error Count: %x\n"},
      {at.uncorrectableStatus, true, uncorrectable, getLocalizedString("Uncorrectable error threshold exceeded"),
       "***No Uncorrectable Threshold Errors/Field Not supported. UncorrectableThresholdStatusValue: %x\n"},
      {at.uncorrectableCount, false, uncorrectable,
       formatString("Uncorrectable Error Count:%d", spd[at.uncorrectableCount]), "***Uncorrectable Error Count: %x\n"},
  };
  for (const auto& field : fields) {
    const std::uint8_t value = field.status ? spd[field.offset] & 3 : spd[field.offset];
    const bool error = field.status ? (value == 1 || value == 2) : (value != 0 && value != 0xFF);
    if (!error) {
      debugPrint(field.noError, value);
      continue;
    }
    if (field.offset == at.correctableStatus) debugPrint("xxxxERROR: Found Correctable Threshold exceeded\n");
    found = field.kind = true;
    detail += (detail.empty() ? "" : ", ") + field.piece;
  }
  return found;
}

bool BitErrorTest::DoRun(XmlObject&) {
  std::string uncorrectableInfo = getLocalizedString("Uncorrectable Error Info");
  std::string correctableInfo = getLocalizedString("Correctable Error Info");
  int correctableDimms = 0, uncorrectableDimms = 0;
  bool passed = true;
  mpMemoryDevice = GetDeviceAs<TotalMemoryDevice>();
  mpMemTestComp = GetMemoryTestComponent();
  if (!mpMemoryDevice || !mpMemTestComp) return passed;
  const int dimmCount = mpMemoryDevice->GetDeviceCount();
  // Installed DIMMs whose SPD could not be read: a log never read shows no error either.
  std::string unread;
  int installed = 0, read = 0;
  std::vector<std::uint8_t> record(spdrecord::size);
  for (int board = 0; board <= lastBoard; ++board) {
    for (int k = 0; k < dimmCount; ++k) {
      if (mpMemoryDevice->GetDeviceCard(k) != board) continue;
      MemDevice* device = mpMemTestComp->GetRecord(static_cast<std::size_t>(k));
      if (!device) continue;
      const int dimm = device->dimmNumber;
      if (device->size != 0) ++installed;
      std::fill(record.begin(), record.end(), 0);
      std::string source;
      if (!mpMemoryDevice->ReadDimmSpd(board - 1, dimm, record.data(), *device, source) ||
          spdrecord::get(record.data(), spdrecord::validOffset) == 0) {
        if (device->size != 0) unread += formatString(" Card %d Dimm %d,", board, dimm);
        continue;
      }
      ++read;
      debugPrint("##### DIMM Location: Card %d, Dimm %d\n", board, dimm);
      std::string detail;
      bool correctable = false, uncorrectable = false;
      if (!DecodeErrorLog(record.data() + spdrecord::imageOffset, detail, correctable, uncorrectable)) continue;
      const std::string piece = formatString(" Card %d Dimm %d, ", board, dimm) + "Error - " + detail + ";";
      passed = false;
      if (correctable) {
        ++correctableDimms;
        correctableInfo += piece;
      }
      if (uncorrectable) {
        ++uncorrectableDimms;
        uncorrectableInfo += piece;
      }
    }
  }
  if (!passed) {
    if (uncorrectableDimms > 0) {
      std::string text = formatString("%d DIMMs failed for Uncorrectable Error, ", uncorrectableDimms);
      if (correctableDimms > 0) {
        text = formatString("%s%d DIMMs failed for Correctable Error, ", text.c_str(), correctableDimms);
        uncorrectableInfo += correctableInfo;
      }
      throw ZunError("Uncorrectable Error Detected", text + uncorrectableInfo, "");
    }
    throw ZunError("Correctable Error Detected",
                   formatString("%d DIMMs failed for Correctable Error, %s", correctableDimms, correctableInfo.c_str()),
                   "");
  }
  if (installed > 0 && read == 0)
    throw ZunError("Unable to read the DIMM SPD", formatString("%d DIMMs not read:", installed) + unread, "");
  return passed;
}

SpdByteLoggingTest::SpdByteLoggingTest(Device* device) : Test("spdByteLoggingTest", device) {
  caption = getLocalizedString("SPD Byte Logging Test");
  description = getLocalizedString("This test clears the DIMM SPD errors by writing the 0's to the DIMM SPD ROM signature.");
  setFlags();
}

void SpdByteLoggingTest::setFlags() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

void SpdByteLoggingTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool SpdByteLoggingTest::DoRun(XmlObject&) {
  SetRetries(0);
  MemoryTestComponent* component = componentOrThrow();
  const auto* device = GetDeviceAs<TotalMemoryDevice>();
  const std::uint32_t offset = device && device->ddr4 ? ddr4SignatureOffset : firstSignatureOffset;
  const std::uint8_t zeros[3] = {0, 0, 0};
  // The modules' writes retry for seconds: a cancel ends them, and the run, unjudged.
  const bool result = WriteSpdBytesChecked(slotCount(*component), offset, 3, zeros, [this] { return IsCanceled(); });
  debugPrint("Exiting SpdByteLoggingTest::DoRun\n");
  SetProgress(100, 100);
  return result;
}

namespace {

void noteDdr4(const Device* device) {
  const auto* memory = dynamic_cast<const TotalMemoryDevice*>(device);
  if (!memory || !memory->ddr4) return;
  std::lock_guard<std::mutex> lock(defaultOffsetMutex);
  defaultOffset = "0x18E";
}

}  // namespace

SpdWriteTest::SpdWriteTest(Device* device) : Test("spdWriteTest", device) {
  caption = getLocalizedString("SPD Write Test");
  description = getLocalizedString("This test writes the bytes to DIMM SPD ROM signature.");
  setFlags();
  noteDdr4(device);
}

void SpdWriteTest::setFlags() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

void SpdWriteTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string SpdWriteTest::DefaultOffset() {
  std::lock_guard<std::mutex> lock(defaultOffsetMutex);
  return defaultOffset;
}

std::string SpdWriteTest::ToXml() {
  XmlObject element(Test::ToXml());
  const auto add = [&](const char* name, const char* type, const char* title, const char* text, const char* min,
                       const char* max, const std::string& value) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setAttribute("name", name);
    parameter.setAttribute("type", type);
    parameter.setStringAttribute("caption", getLocalizedString(title));
    parameter.setStringAttribute("description", getLocalizedString(text));
    if (min) parameter.setAttribute("min", min);
    if (max) parameter.setAttribute("max", max);
    parameter.setStringAttribute("defaultValue", value);
    element.addChild(parameter);
  };
  add("offset", "string", "Offset", "Offset from where the bytes has to be written", "00", "1FF", DefaultOffset());
  add("numberofBytes", "int", "Number of Bytes", "Number of bytes to be written", "1", "256", "3");
  add("writeByteValue", "string", "Write Byte Values", "Byte Values to be written", nullptr, nullptr,
      "0x24 0x0E 0x11");
  return element.toString();
}

bool SpdWriteTest::DoRun(XmlObject& command) {
  SetRetries(0);
  MemoryTestComponent* component = componentOrThrow();
  // A test restored from the component's state never met its device's constructor call.
  noteDdr4(GetDevice());
  const std::string offsetText = command.getAttribute("offset", DefaultOffset());
  const std::int32_t offset = parselong(offsetText, 16);
  const bool isHex = std::regex_match(offsetText, std::regex("^0x[A-Fa-f0-9]+$"));
  const std::int32_t offsetMin = parselong("00", 16), offsetMax = parselong("1FF", 16);
  debugPrint("offset=%d\n", offset);
  debugPrint("isOffsetHex=%d\n", isHex ? 1 : 0);
  debugPrint("offsetMin=%d\n", offsetMin);
  debugPrint("offsetMax=%d\n", offsetMax);
  if (!isHex || offset < offsetMin || offset > offsetMax) {
    debugPrint("Invalid Offset Value.\n");
    throw ZunError(invalidOffset, "", "");
  }
  const std::int32_t count = parselong(command.getAttribute("numberofBytes", "3"), 10);
  debugPrint("numberofBytes=%d\n", count);
  // Refused before anything is written: more bytes than the catalog offers, or bytes past the SPD's end.
  if (count > mostBytes) throw ZunError(tooFewValues, formatString("numberofBytes=%d, at most %d", count, mostBytes), "");
  if (count > 0 && static_cast<std::uint32_t>(offset + count - 1) > lastSpdOffset)
    throw ZunError(invalidOffset, formatString("offset=0x%X, numberofBytes=%d: past 0x1FF", offset, count), "");
  std::istringstream values(command.getAttribute("writeByteValue", "0x24 0x0E 0x11"));
  std::vector<std::uint8_t> bytes;
  std::string token;
  while (static_cast<std::int32_t>(bytes.size()) < count && values >> token) {
    bytes.push_back(static_cast<std::uint8_t>(parselong(token, 16) & 0xFF));
    debugPrint("writeByteValue[ %d ]=%d\n", static_cast<int>(bytes.size() - 1), bytes.back());
  }
  if (count < 1 || static_cast<std::int32_t>(bytes.size()) < count) throw ZunError(tooFewValues, "", "");
  const bool result = WriteSpdBytesAllDimms(slotCount(*component), static_cast<std::uint32_t>(offset),
                                            static_cast<std::uint32_t>(count), bytes.data(),
                                            [this] { return IsCanceled(); });
  debugPrint("Exiting SpdWriteTest::DoRun\n");
  SetProgress(100, 100);
  return result;
}

void AddSpdErrorLogTests(TotalMemoryDevice& device, XmlObject& element, bool catalogRequested) {
  if (catalogRequested) {
    device.AddTestWithXml(MakeSpdCounterTest(&device), element);
    device.AddTestWithXml(new BitErrorTest(&device), element);
    device.AddTestWithXml(new DimmTemperatureTest(&device), element);
    device.AddTestWithXml(new SpdByteLoggingTest(&device), element);
    device.AddTestWithXml(new SpdWriteTest(&device), element);
    return;
  }
  device.AddTestWithXml(new BitErrorTest(&device), element);
  if (GetXmcGeneration() > 3) {
    debugPrint("Adding Kesh8 and next only tests\n");
    device.AddTestWithXml(new SpdByteLoggingTest(&device), element);
    device.AddTestWithXml(new SpdWriteTest(&device), element);
  } else {
    device.AddTestWithXml(MakeSpdCounterTest(&device), element);
  }
}
