/*
 * Runs the diagnosis of one power supply bay and records the outcome. DoRun opens the slot's
 * diagnosis channel, fills a 55-byte record with identity, runtime and register values, seals it
 * with two checksums, decodes it into events, and writes it back to the supply. The decoders read
 * fixed positions of that shared record, so it has to be filled before they run. Each run builds
 * two XML trees: the result for the caller, and a PS_INFO element for the event log and the
 * per-supply file. A ZunError inside the guarded sequence leads to one communication error report.
 */
#include "tc/sysman/power/powersupplydiagnosis.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/files/namedfile.h"
#include "tc/sysman/power/powerslotdevice.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/i2ccontroller.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(PowerSupplyDiagnosis);

namespace {

// Serves as the starting value of each PS_INFO attribute, as the result's first state, and as the
// serial in the caption when the device is no power slot.
constexpr const char* unavailable = "unavailable";
constexpr const char* resultsFile = "psResults.xml";
// Used both as the caption of the error thrown here and, localized, as the error the result shows
// for any failed exchange.
constexpr const char* communicationError = "Power supply communication error";

// These texts go untranslated into the event elements; shutdownEvent localizes them only where it
// adds an error to the result.
constexpr const char* overVoltage = "A power supply over voltage condition has been detected";
constexpr const char* overTemperature = "A power supply over temperature condition has been detected";
constexpr const char* overLoad = "A power supply over load condition has been detected";
constexpr const char* fanFailure = "A power supply fan failure has been detected";
constexpr const char* inputLoss =
    "Input loss from voltage source detected.  Ensure the power cable is connected and input voltage source is "
    "working properly.";
constexpr const char* generalPage = "boardbench.psGeneralFailure.htm";

// Presetting the whole attribute set means a run that breaks off early still logs a complete
// record, with the values it never reached reading "unavailable".
XmlObject newInfo() {
  XmlObject info;
  info.setName("PS_INFO");
  for (const char* name : {"device", "timeStamp", "currentState", "systemSerialNumber", "psSerialNumber",
                           "sparePartNumber", "runtimeMinutes", "factoryFlagSet", "shutdownRegisterValue",
                           "warningRegisterValue"})
    info.setAttribute(name, unavailable);
  // Replaces the preset for the one attribute that is known before the supply is contacted.
  info.setStringAttribute("timeStamp", formatDateTime(0));
  return info;
}

// The event log as it stands, or why the file cannot be used: it is then left as it is rather than
// replaced by a log that lost its earlier records (and a link in its place is never written through).
std::optional<ZunError> loadEventLog(XmlObject& log) {
  // Clears whatever the caller passed in, so the log holds only what the file supplies.
  log = XmlObject();
  try {
    loadNamedList(joinPath(resolveWriteDirectory(), resultsFile), log, "Improper XML file");
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyDiagnosis: %s is kept as it is: %s\n", resultsFile, error.text.c_str());
    return error;
  }
  // A list that came back without a name gets its root here, so events can be added and saved
  // under it.
  if (log.getName().empty()) log.setName("EVENT_LOG");
  // An empty return means the log may be extended and saved; with an error returned, both callers
  // skip the save.
  return std::nullopt;
}

// Decides whether a run is worth logging: only direct evidence of a shutdown, warning or
// communication event counts, so an uneventful run leaves no record.
bool hasEvent(const XmlObject& info) {
  for (const char* name : {"SHUTDOWN_EVENT", "WARNING_EVENT", "COMMUNICATION_ERROR_EVENT"})
    if (info.selectNode(name)) return true;
  return false;
}

// The result keeps its attributes and holds itself, as it was, as its only child.
void wrap(XmlObject& result) {
  // The copy has to be taken before the children are removed, or the messages gathered during the
  // run would be lost with them.
  XmlObject whole = result;
  result.removeAllChildren();
  result.addChild(whole);
}

// Taking each character as unsigned char matters: isalnum is undefined for negative values, which
// bytes above 127 would become where char is signed. Empty text is refused as well.
bool safeFileWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

}  // namespace

PowerSupplyDiagnosis::PowerSupplyDiagnosis(const std::string& diagnosisName, Device* onDevice)
    : SysManClass(diagnosisName, onDevice) {
  caption = getLocalizedString("Power Supply Diagnosis");
}

// The slot pointer and the failure flag are left out of the list, because DoRun sets both at the
// start of each run.
PowerSupplyDiagnosis::PowerSupplyDiagnosis(const PowerSupplyDiagnosis& other)
    : SysManClass(other),
      fruSize(other.fruSize),
      recordLength(other.recordLength),
      extendedRecord(other.extendedRecord),
      totalRuntime(other.totalRuntime) {}

// Reading must follow the writing order exactly: size, one-byte record length, runtime. The
// record's contents are not stored. The runtime passes through a signed type and is cast back,
// which keeps its 32 bits.
void PowerSupplyDiagnosis::Serialize(ptstream& stream, bool storing, int32_t version) {
  Diagnosis::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt32(fruSize);
    stream.output().writeByte(recordLength);
    stream.output().writeInt32(static_cast<int32_t>(totalRuntime));
  } else {
    fruSize = stream.input().readInt32();
    recordLength = stream.input().readByte();
    totalRuntime = static_cast<std::uint32_t>(stream.input().readInt32());
  }
}

// Both interfaces yield the same 29 bytes: three runtime bytes, then thirteen registers of two
// bytes, low byte first. The decoders therefore use the same positions for either kind of supply.
// With start 25, the second register lands at 25 + 3 + 2 = 30 and the third at 32.
void PowerSupplyDiagnosis::ReadRegisterData(std::size_t start) {
  if (!powerSlot) return;
  std::vector<std::uint8_t> bytes;
  if (powerSlot->GetInterface() == "i2c_uC") {
    std::uint8_t block[24] = {};
    powerSlot->ReadUC_Block(1, 0, block, sizeof block);
    // Only the first three of the 24 bytes read are kept; they are the accumulated runtime.
    bytes.assign(block, block + 3);
    std::uint8_t registers[26] = {};
    // The order of this list fixes each register's place in the record. The buffer holds two bytes
    // for each of the 13 entries, so adding or moving an entry shifts what the decoders and the
    // stored record see.
    powerSlot->ReadUC_RegisterList({0x01, 0x02, 0x03, 0x10, 0x11, 0x20, 0x21, 0x42, 0x44, 0x40, 0x17, 0x23, 0x30},
                                   registers, sizeof registers);
    bytes.insert(bytes.end(), registers, registers + sizeof registers);
  } else {
    // Here the runtime comes one byte per event log register, and only the second byte of each
    // reply carries it.
    for (std::uint8_t index : {25, 26, 27}) {
      std::uint8_t reply[2] = {};
      powerSlot->ReadUC_EventLogRegister(index, reply);
      bytes.push_back(reply[1]);
    }
    // The counterpart of the list in the other branch, in matching order: the second entry is the
    // shutdown register and the third the warning register.
    for (std::uint8_t offset : {0x02, 0x04, 0x06, 0x08, 0x0A, 0x0E, 0x10, 0x1A, 0x1C, 0x1E, 0x34, 0x36, 0x3A}) {
      std::uint8_t reply[2] = {};
      powerSlot->ReadUC_Register(offset, reply);
      bytes.push_back(reply[0]);
      bytes.push_back(reply[1]);
    }
  }
  // Bounded on both sides, so the copy never grows the record. From 25, the 29 bytes fill 25 to
  // 53, and byte 54 keeps its zero.
  for (std::size_t i = 0; i < bytes.size() && start + i < extendedRecord.size(); ++i) extendedRecord[start + i] = bytes[i];
}

// The flag is what later stops DoRun from overwriting both states with "passed"; setting the
// attributes alone would not be enough.
void PowerSupplyDiagnosis::markFailed(XmlObject& result, XmlObject& info) {
  failed = true;
  result.setAttribute("currentState", "failed");
  info.setAttribute("currentState", "failed");
}

// The two switches are independent: warning selects which attributes the event carries, while
// addWarning selects whether the result receives a warning or an error with its help page. A null
// page is treated as empty text.
void PowerSupplyDiagnosis::shutdownEvent(XmlObject& result, XmlObject& info, const char* message, const char* page,
                                         const std::string& bit, bool warning, bool addWarning) {
  XmlObject event;
  event.setName("SHUTDOWN_EVENT");
  if (warning) {
    event.setStringAttribute("warningMessage", message);
  } else {
    event.setStringAttribute("errorMessage", message);
    event.setStringAttribute("rraMessage", page ? page : "");
  }
  event.setStringAttribute("bitSet", bit);
  info.addChild(event);
  if (addWarning) {
    AddWarning(result, message, "");
    return;
  }
  AddError(result, getLocalizedString(message), "");
  AddFormattedTextFile(result, page ? page : "");
}

// Reads bytes 30 and 31 of the record, so ReadRegisterData(25) must have run. The microcontroller
// interface reports one numeric code, whereas the other reports independent bits, several of which
// may yield events at once.
void PowerSupplyDiagnosis::DecodeShutdownRegister(XmlObject& result, XmlObject& info) {
  const std::uint8_t low = extendedRecord[30], high = extendedRecord[31];
  if (powerSlot && powerSlot->GetInterface() == "i2c_uC") {
    if (high > 15) markFailed(result, info);
    if (low == 0) return;
    // Only the low five bits form the code, and bitSet shows it in hexadecimal: 0x2E gives code
    // 14, a fan failure with bitSet "e". A low byte of 0x20 is not zero but has code 0, so it ends
    // in the last branch.
    const int code = low & 0x1F;
    const std::string bit = formatString("%x", code);
    if (code == 1 || code == 2) shutdownEvent(result, info, overVoltage, "boardbench.psOverVoltage.htm", bit, false);
    else if (code >= 3 && code <= 6) shutdownEvent(result, info, overTemperature, "boardbench.psOverTemp.htm", bit, false);
    else if (code >= 7 && code <= 10) shutdownEvent(result, info, overLoad, "boardbench.psOverCurrent.htm", bit, false);
    else if (code == 11) shutdownEvent(result, info, inputLoss, nullptr, bit, true);
    else if (code == 12) shutdownEvent(result, info, "A power supply input voltage frequency event detected.", nullptr, bit, true);
    else if (code == 13) shutdownEvent(result, info, "A power supply input over voltage event detected.", nullptr, bit, true);
    else if (code == 14) shutdownEvent(result, info, fanFailure, "boardbench.psFanFailure.htm", bit, false);
    else if (code == 15) shutdownEvent(result, info, "An internal power supply event detected.", generalPage, bit, false);
    else if (code == 31) shutdownEvent(result, info, "An unknow power supply shutdown event detected.", generalPage, bit, false);
    else shutdownEvent(result, info, "An unknown power supply event detected.", generalPage, bit, false);
    return;
  }
  // Input loss alone (0x10) is no fault of the supply and leaves the verdict open. Together with
  // another bit it fails: 0x12 marks the failure and yields both an over voltage event and an
  // input loss warning.
  if (low != 0 && low != 0x10) markFailed(result, info);
  if (low == 0) return;
  // An exact comparison, not a bit test: the general failure is reported only when no other bit
  // explains it.
  if (low == 0x01) shutdownEvent(result, info, "A power supply failure condition has been detected", generalPage, "0", false);
  if (low & 0x02) shutdownEvent(result, info, overVoltage, "boardbench.psOverVoltage.htm", "1", false);
  if (low & 0x04) shutdownEvent(result, info, overLoad, "boardbench.psOverCurrent.htm", "2", false);
  if (low & 0x08) shutdownEvent(result, info, overTemperature, "boardbench.psOverTemp.htm", "3", false);
  if (low & 0x10) shutdownEvent(result, info, inputLoss, nullptr, "4", true, true);
  // Both bits must be set for a fan failure. The value 0x41 thus gives this event alone, without
  // the general one.
  if ((low & 0x41) == 0x41) shutdownEvent(result, info, fanFailure, "boardbench.psFanFailure.htm", "6", false);
}

// Adds events to PS_INFO only; the result parameter is unnamed and the verdict is untouched, so a
// supply with warnings can still pass.
void PowerSupplyDiagnosis::DecodeWarningRegister(XmlObject&, XmlObject& info) {
  const std::uint8_t low = extendedRecord[32], high = extendedRecord[33];
  auto warn = [&](const char* message, const char* bit) {
    XmlObject event;
    event.setName("WARNING_EVENT");
    event.setStringAttribute("warningMessage", message);
    event.setStringAttribute("bitSet", bit);
    info.addChild(event);
  };
  if (powerSlot && powerSlot->GetInterface() == "i2c_uC") {
    // Bit 0 of the high byte is bit 8 of the 16-bit register, hence the "8".
    if (high & 0x01) warn(fanFailure, "8");
    if (low & 0x40) warn("Warning: V12 output current is higher than 100% of max spec", "6");
  }
  const char* texts[] = {"Warning: Input voltage exceeds register max level",
                         "Warning: Input voltage lower than register min level",
                         "Warning: Output voltage exceeds register max level",
                         "Warning: Output voltage lower than register min level",
                         "Warning: Inlet temperature exceeds register max level",
                         "Warning: Internal temperature exceeds register max level"};
  const char* bits[] = {"0", "1", "2", "3", "4", "5"};
  // These six bits are checked for both interfaces. A low byte of 0x05 gives two events, bit 0 for
  // high input voltage and bit 2 for high output voltage.
  for (int i = 0; i < 6; ++i)
    if (low & (1 << i)) warn(texts[i], bits[i]);
}

void PowerSupplyDiagnosis::WriteExtendedFRU_Data() {
  if (!powerSlot) return;
  if (powerSlot->GetInterface() == "i2c_uC")
    powerSlot->WriteUC_FruBytes(fruRecordOffset, extendedRecord);
  else
    powerSlot->WriteSequentialFRU_Bytes(fruRecordOffset, extendedRecord);
}

// The preset zero is the answer whenever nothing is copied, as ReadFruBytes does for an image that
// could not be verified; DoRun then reports the flag as "No".
std::uint8_t PowerSupplyDiagnosis::GetFactoryFlag() {
  std::vector<std::uint8_t> flag(1, 0);
  if (!powerSlot) return 0;
  if (powerSlot->GetInterface() == "i2c_uC")
    powerSlot->ReadUC_FruBytes(factoryFlagOffset, 1, flag);
  else
    powerSlot->ReadFruBytes(factoryFlagOffset, 1, flag);
  return flag[0];
}

void PowerSupplyDiagnosis::WriteResultFiles(XmlObject& info, XmlObject& result) {
  // A file of these there but unusable is named in the result; the supply's verdict is not its to change.
  XmlObject log;
  if (const std::optional<ZunError> problem = loadEventLog(log)) {
    AddWarning(result, problem->caption, problem->text);
  } else {
    // Without an event the log is still saved, but gains no record.
    if (hasEvent(info)) log.addChild(info);
    log.saveToFile(joinPath(resolveWriteDirectory(), resultsFile));
  }
  XmlObject document;
  try {
    loadNamedList("idResult.xml", document, "Improper XML file");
  } catch (const ZunError& error) {
    AddWarning(result, error.caption, error.text);
    document = XmlObject();
  }
  // Without an identification to extend, the file still has one root.
  if (document.getName().empty()) document.setName("idResult");
  // The identification is extended in memory and saved under the supply's own name below, so
  // idResult.xml itself is not rewritten here.
  document.addChild(info);
  XmlObject fru;
  fru.setName("FRU_DATA");
  fru.setAttribute("decAddress", "200-255");
  std::string hex;
  for (std::uint8_t value : extendedRecord) hex += formatString("%02X ", value);
  // The flag byte follows the record's 55 bytes, which makes 56 values for the range 200 to 255.
  // Reading it may use the diagnosis channel, so this method has to run before the channel closes.
  hex += formatString("%02X", GetFactoryFlag());
  fru.setStringAttribute("hexData", hex);
  document.addChild(fru);
  // A serial of "AB-12" gives psInfo.AB-12.xml, while one with a slash falls back to the device's
  // name. The localized "Unavailable" is compared separately because it could pass as a plain
  // word, and supplies without a serial would then share one file.
  const std::string serial = powerSlot ? powerSlot->GetSerialNumber() : std::string();
  // The serial is the supply's own text: only letters, digits and hyphens name a file.
  const std::string word =
      serial != getLocalizedString("Unavailable") && safeFileWord(serial) ? serial : device->GetName();
  document.saveToFile(joinPath(resolveWriteDirectory(), "psInfo." + word + ".xml"));
}

bool PowerSupplyDiagnosis::DoRun(XmlObject&, XmlObject& result) {
  result.setAttribute("currentState", unavailable);
  XmlObject info = newInfo();
  // Reset for each run, so an earlier failure does not carry over into this verdict.
  failed = false;
  // Null when the device is not a power slot; the throw below then sends that case through the
  // same report as a failed exchange.
  powerSlot = dynamic_cast<PowerSlotDevice*>(device);
  auto serialCaption = [](const std::string& serial) {
    return formatLocalized("Power Supply Serial Number: %s", serial.c_str());
  };
  // Mend: held from the channel's opening to its closing on either path, so that the run's exchanges
  // never meet another process's on the channel.
  std::optional<WindowsNamedSemaphore> channelLock;
  try {
    if (!powerSlot) {
      result.setStringAttribute("caption", serialCaption(unavailable));
      throw ZunError(communicationError, "", "");
    }
    info.setStringAttribute("device", formatString("Power Supply %u", static_cast<unsigned>(powerSlot->GetSlotIndex() + 1)));
    powerSlot->Initialize();
    channelLock.emplace(dwek::channelLockName, dwek::channelLockTimeoutSeconds, true);
    powerSlot->OpenDiagnosisChannel();
    // The layout fixes the record at 55 bytes; the stored length is only kept, so a damaged one never
    // shortens the record under its registers nor lengthens the FRU write past offset 255 into the image.
    extendedRecord.assign(recordSize, 0);
    extendedRecord[0] = 0x01;
    extendedRecord[1] = 0x02;
    extendedRecord[2] = 0x31;
    // The machine id is stored as text in bytes 5 to 8, padded to four hex digits: 0x2ab becomes
    // "02ab".
    std::string machine = formatString("%04x", static_cast<unsigned>(dvmGetMachineId()));
    for (std::size_t i = 0; i < 4 && i < machine.size(); ++i) extendedRecord[5 + i] = static_cast<std::uint8_t>(machine[i]);
    const std::string systemSerial =
        GetSmbiosXml().getValue("structure[@type='1']/property[@name='serialNumber']/@value", "");
    // Bytes 9 to 24 hold the serial, and the registers start at 25. A serial longer than 16
    // characters is left out of the record entirely rather than cut, but still appears in full in
    // PS_INFO.
    if (systemSerial.size() <= 16)
      for (std::size_t i = 0; i < systemSerial.size(); ++i) extendedRecord[9 + i] = static_cast<std::uint8_t>(systemSerial[i]);
    info.setStringAttribute("systemSerialNumber", systemSerial);
    ReadRegisterData(25);
    info.setStringAttribute("shutdownRegisterValue", formatString("0x%02x", extendedRecord[30]));
    info.setStringAttribute("warningRegisterValue", formatString("0x%02x", extendedRecord[32]));
    // The first checksum covers bytes 5 to 54 and must follow every write to them. The second
    // covers bytes 0 to 3, including the first checksum, so this order is fixed. If the body sums
    // to 0x10, byte 3 becomes 0xF0; the header 01 02 31 F0 then sums to 0x24 modulo 256, and byte
    // 4 becomes 0xDC.
    std::uint8_t sum = 0;
    for (std::size_t i = 5; i < extendedRecord.size(); ++i) sum = static_cast<std::uint8_t>(sum + extendedRecord[i]);
    extendedRecord[3] = static_cast<std::uint8_t>(0 - sum);
    sum = 0;
    for (std::size_t i = 0; i < 4; ++i) sum = static_cast<std::uint8_t>(sum + extendedRecord[i]);
    extendedRecord[4] = static_cast<std::uint8_t>(0 - sum);
    // Three bytes, lowest first, counting minutes: 40 0B 00 is 64 + 11 * 256 = 2880 minutes,
    // reported as 2 days. Part days are dropped.
    totalRuntime = extendedRecord[25] + extendedRecord[26] * 256u + extendedRecord[27] * 65536u;
    AddInfo(result, formatLocalized("Accumulated power-on time for this power supply: %u days", totalRuntime / 1440));
    info.setStringAttribute("runtimeMinutes", formatString("%u", totalRuntime));
    info.setAttribute("factoryFlagSet", GetFactoryFlag() == 'P' ? "Yes" : "No");
    // Both setters must run before the getters below, which only return the stored text.
    powerSlot->SetSerialNumber();
    powerSlot->SetSparePartNumber();
    info.setStringAttribute("psSerialNumber", powerSlot->GetSerialNumber());
    info.setStringAttribute("sparePartNumber", powerSlot->GetSparePartNumber());
    result.setStringAttribute("caption", serialCaption(powerSlot->GetSerialNumber()));
    DecodeShutdownRegister(result, info);
    DecodeWarningRegister(result, info);
    // Comes before the verdict, so a write that throws ends in the communication error report and
    // not in "passed".
    WriteExtendedFRU_Data();
    if (!failed) {
      result.setAttribute("currentState", "passed");
      info.setAttribute("currentState", "passed");
      AddFormattedTextFile(result, "boardbench.pspass.htm");
    }
    WriteResultFiles(info, result);
    powerSlot->CloseDiagnosisChannel();
    channelLock.reset();
  } catch (const ZunError& error) {
    debugPrint("PowerSupplyDiagnosis: %s\n", error.caption.c_str());
    if (powerSlot) {
      // Closing is tried even if the run failed before the channel opened. Its own error is only
      // logged, so the report below is still produced.
      try {
        powerSlot->CloseDiagnosisChannel();
      } catch (const ZunError& closing) {
        debugPrint("PowerSupplyDiagnosis: the channel did not close: %s\n", closing.caption.c_str());
      }
      // Released only after the closing attempt, keeping other processes off the channel until
      // then.
      channelLock.reset();
      result.setStringAttribute("caption", serialCaption(powerSlot->GetSerialNumber()));
    }
    result.setAttribute("currentState", "failed");
    info.setAttribute("currentState", "failed");
    AddError(result, getLocalizedString(communicationError), "");
    AddFormattedTextFile(result, "boardbench.psCommError.htm");
    // This path records the failure in the event log only; no psInfo file is written.
    XmlObject log;
    if (const std::optional<ZunError> problem = loadEventLog(log)) {
      AddWarning(result, problem->caption, problem->text);
    } else {
      XmlObject event;
      event.setName("COMMUNICATION_ERROR_EVENT");
      event.setStringAttribute("errorMessage", communicationError);
      event.setStringAttribute("rraMessage", "Re-run the test, System re-boot may be required");
      info.addChild(event);
      log.addChild(info);
      log.saveToFile(joinPath(resolveWriteDirectory(), resultsFile));
    }
  }
  // Done last on both paths, so the nested copy contains the final state, caption and messages.
  wrap(result);
  return !failed;
}
