/*
 * Reads a tape drive's parameters into XML, moves and ejects its tape, and holds the operator's
 * eject test. A report starts in ReportDriveParameters, which needs an open handle; it waits for
 * the drive, fetches one parameter record and walks the constant sections table, adding one XML
 * property per row. The default block size from that record is kept in the ScsiTape and saved with
 * it. Error codes become words through one table, for the XML or for the debug log. The eject test
 * works through the ScsiDevice interface and uses neither the handle nor the report.
 */
#include "tc/storage/tapes/scsitape.h"

#include <cstdio>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/scsi/scsicontroller.h"

namespace scsitape {
namespace {

// errorText searches this list from the top, so a code listed twice would give its first entry.
// addErrorProperty passes both texts to getLocalizedString, so rewording an entry also changes the
// text that is looked up for translation.
const ErrorText errorTexts[] = {
    {19, "Write Protect", "The media is write protected."},
    {50, "Function Not Supported", "The tape driver does not support a requested function."},
    {1100, "End Of Media Reached", "The end-of-tape marker was reached during an operation."},
    {1101, "Filemark Detected", "A filemark was reached during an operation."},
    {1102, "Beginning Of Media Reached", "An attempt to access data before the beginning-of-medium marker failed."},
    {1103, "Setmark Detected", "A setmark was reached during an operation."},
    {1104, "No Data Detected", "The end-of-data marker was reached during an operation."},
    {1105, "Partition Failure", "The tape could not be partitioned."},
    {1106, "Invalid Block Length", "The block size is incorrect on a new tape in a multivolume partition."},
    {1107, "Device Not Partitioned", "The partition information could not be found when a tape was being loaded."},
    {1108, "Unable to lock ejection mechanism failed.", "An attempt to lock the media failed."},
    {1109, "Unable To Unload Media", "An attempt to unload the tape failed."},
    {1110, "Media Changed", "The tape that was in the drive has been replaced or removed."},
    {1111, "Bus Reset", "A reset condition was detected on the bus."},
    {1112, "No Media In Drive", "There is no media in the drive."},
    {1165, "Drive Requires Cleaning", "The tape drive reports that it requires cleaning."},
};

// Names the part of the drive record that a row shows. Low and High test the row's mask against
// FeaturesLow or FeaturesHigh; the other values stand for a field of their own and ignore the
// mask, which the table sets to 0. A new value needs its case in addRow: the switch has no
// default, so the row would be left out.
enum class Source { Low, High, Ecc, Compression, Padding, Setmarks, Default, Eot, MaxBlock, MaxPart, MinBlock };

// name goes into the XML as it stands, while caption passes through getLocalizedString first.
struct Row {
  const char* name;
  const char* caption;
  Source source;
  std::uint32_t mask;
};

// rows does not own its elements. The list refers to an array that lives as long as the sections
// constant it is written in; a Section built as a local and returned from a function would leave
// rows dangling.
struct Section {
  const char* key;
  const char* title;
  std::initializer_list<Row> rows;
};

// The order here is the order in the report, for the sections and for the rows in them. Section
// keys and row names are not translated, so whatever looks up an entry by name depends on the
// exact spelling, with its capitals and hyphens.
const Section sections[] = {
    {"xoScsiTape_GDP", "General Drive Parameters :",
     {{"DriveEnableDisable", "Drive Enable / Disable", Source::High, 0x80000001},
      {"ImmediateLoadUnload", "Immediate Load / Unload", Source::High, 0x80000020},
      {"ImmediateLockUnlock", "Immediate Lock / Unlock", Source::High, 0x80000080},
      {"ImmediateRewind", "Immediate Rewind", Source::High, 0x80000008},
      {"ImmediateSpacing", "Immediate Spacing", Source::High, 0x80800000},
      {"MaximumCapacityReporting", "Maximum Capacity Reporting", Source::Low, 0x00000100},
      {"RemainingCapacityReporting", "Remaining Capacity Reporting", Source::Low, 0x00000200},
      {"RequestsCleaning", "Requests Cleaning", Source::Low, 0x02000000},
      {"ReversePositioning", "Reverse Positioning", Source::High, 0x80400000},
      {"SettableEOMWarning", "Settable EOM Warning", Source::Low, 0x00400000},
      {"TapeDriveDefBlock", "Default Block Size", Source::Default, 0},
      {"TapeDriveEOTSize", "EOT Warning Zone Size", Source::Eot, 0},
      {"TapeDriveMaxBlock", "Maximum Block Size", Source::MaxBlock, 0},
      {"TapeDriveMaxpart", "Maximum Partition Count", Source::MaxPart, 0},
      {"TapeDriveMinBlock", "Minimum Block Size", Source::MinBlock, 0},
      {"Write-ProtectError", "Write-Protect Error", Source::Low, 0x00001000}}},
    {"xoScsiTape_BPS", "Blocking and Partitioning Support :",
     {{"DeviceAbsoluteBlock", "Device Absolute Block", Source::Low, 0x00100000},
      {"AbsoluteBlockImmediate", "Absolute Block Immediate", Source::High, 0x80002000},
      {"AbsoluteBlockAddress", "Absolute Block Address", Source::High, 0x80001000},
      {"RelativeBlockMove", "Relative Block Move", Source::High, 0x80020000},
      {"SettableBlockSize", "Settable Block Size", Source::High, 0x80000010},
      {"VariableLengthBlockSupport", "Variable Length Block Support", Source::Low, 0x00000800},
      {"FixedDataPartitions", "Fixed Data Partitions", Source::Low, 0x00000001},
      {"Initiator-definedpartitions", "Initiator-defined partitions", Source::Low, 0x00000004},
      {"SelectDataPartitions", "Select Data Partitions", Source::Low, 0x00000002},
      {"PartitionEODMove", "Partition EOD Move", Source::High, 0x80010000},
      {"DeviceLogicalBlock", "Device Logical Block", Source::Low, 0x00200000},
      {"LogicalBlockImmediate", "Logical Block Immediate", Source::High, 0x80008000},
      {"LogicalBlockAddress", "Logical Block Address", Source::High, 0x80004000}}},
    {"xoScsiTape_DCEC", "Data Compression and Error Correction :",
     {{"TapeDriveCompression", "Data Compression Enabled", Source::Compression, 0},
      {"BOPCompressionSettable", "BOP Compression Settable", Source::Low, 0x04000000},
      {"DataCompressionHardware", "Data Compression Hardware", Source::Low, 0x00020000},
      {"CompressionEnableDisable", "Compression Enable / Disable", Source::High, 0x80000200},
      {"ErrorCorrectionHardware", "Error Correction Enabled", Source::Low, 0x00010000},
      {"TapeDriveECC", "Error Correction Enabled", Source::Ecc, 0},
      {"ECCEnableDisable", "ECC Enable / Disable", Source::High, 0x80000100}}},
    {"xoScsiTape_EETPS", "Eject, Erase, Tension and Padding Support :",
     {{"EjectsTape", "Ejects Tape", Source::Low, 0x01000000},
      {"EjectEnableDisable", "Eject Enable / Disable", Source::High, 0x80000004},
      {"ErasePartitionOnly", "Erase Partition Only", Source::Low, 0x00000040},
      {"LongEraseAvailable", "Long Erase Available", Source::Low, 0x00000020},
      {"ShortEraseAvailable", "Short Erase Available", Source::Low, 0x00000010},
      {"ImmediateEraseAvailable", "Immediate Erase Available", Source::Low, 0x00000080},
      {"TensioningSupport", "Tensioning Support", Source::High, 0x80000002},
      {"ImmediateTensioning", "Immediate Tensioning", Source::High, 0x80000040},
      {"TapeDrivePadding", "Data Padding Enabled", Source::Padding, 0},
      {"DataPaddingSupported", "Data Padding Supported", Source::Low, 0x00040000},
      {"PaddingEnableDisable", "Padding Enable / Disable", Source::High, 0x80000400}}},
    {"xoScsiTape_FSS", "Filemark and Setmark Support :",
     {{"MovebyFilemark", "Move by Filemark", Source::High, 0x80040000},
      {"MoveSequentialFilemarks", "Move Sequential Filemarks", Source::High, 0x80080000},
      {"WritesFilemarks", "Writes Filemarks", Source::High, 0x82000000},
      {"WritesLongFilemarks", "Writes Long Filemarks", Source::High, 0x88000000},
      {"WritesShortFileMarks", "Writes Short FileMarks", Source::High, 0x84000000},
      {"ImmediateFilemarkWriting", "Immediate Filemark Writing", Source::High, 0x90000000},
      {"ReportsSetmarks", "Reports Setmarks", Source::Low, 0x00080000},
      {"TapeDriveRSM", "Setmark Reporting Enabled", Source::Setmarks, 0},
      {"MoveSequentialSetmarks", "Move Sequential Setmarks", Source::High, 0x80200000},
      {"SetmarkReportingEnableDisable", "Setmark Reporting Enable / Disable", Source::High, 0x80000800},
      {"MovebySetmark", "Move by Setmark", Source::High, 0x80100000},
      {"WritesSetmarks", "Writes Setmarks", Source::High, 0x81000000}}},
};

// A nonzero result of a mask test has already become true by the time it arrives here.
std::string yesNo(bool value) { return getLocalizedString(value ? "Yes" : "No"); }

// Adds one property to section: Yes or No for feature bits and flags, a number for the sizes and
// the partition count. A FeaturesLow of 00001800h, for example, gives Yes for Write-Protect Error
// (00001000h) and Variable Length Block Support (00000800h), but No for Long Erase Available
// (00000020h).
void addRow(XmlObject& section, const Row& row, const platform::TapeDriveParameters& record) {
  std::string caption = getLocalizedString(row.caption);
  auto number = [&](std::uint32_t value) { addULongProperty(section, row.name, caption, value, 0); };
  switch (row.source) {
    // The whole constant, marker bit included, is the test.
    case Source::Low: addProperty(section, row.name, caption, yesNo(record.FeaturesLow & row.mask), 0); break;
    case Source::High: addProperty(section, row.name, caption, yesNo(record.FeaturesHigh & row.mask), 0); break;
    case Source::Ecc: addProperty(section, row.name, caption, yesNo(record.ECC), 0); break;
    case Source::Compression: addProperty(section, row.name, caption, yesNo(record.Compression), 0); break;
    case Source::Padding: addProperty(section, row.name, caption, yesNo(record.DataPadding), 0); break;
    case Source::Setmarks: addProperty(section, row.name, caption, yesNo(record.ReportSetmarks), 0); break;
    case Source::Default: number(record.DefaultBlockSize); break;
    case Source::Eot: number(record.EOTWarningZoneSize); break;
    case Source::MaxBlock: number(record.MaximumBlockSize); break;
    case Source::MaxPart: number(record.MaximumPartitionCount); break;
    case Source::MinBlock: number(record.MinimumBlockSize); break;
  }
}

}  // namespace

// A code missing from errorTexts adds nothing, so parent may come back unchanged after a failure.
// For 1112 the caption is "No Media In Drive" and the value is the sentence beside it, both
// localized.
void addErrorProperty(std::uint32_t code, const std::string& key, XmlObject& parent) {
  if (const ErrorText* text = errorText(code))
    addProperty(parent, key, getLocalizedString(text->caption), getLocalizedString(text->value), 0);
}

// The result points into the constant table: it stays valid for the whole run and must not be
// deleted. Null means the code is not listed, which both callers here test for.
const ErrorText* errorText(std::uint32_t code) {
  for (const ErrorText& text : errorTexts)
    if (text.code == code) return &text;
  return nullptr;
}

// defaultBlockSize is written only on success, so a failed call leaves the earlier value in place.
// The platform's result is handed on unchanged, for the caller to look up in the error table.
std::uint32_t GetTapeDriveInformation(platform::TapeHandle handle, std::uint32_t& defaultBlockSize,
                                      platform::TapeDriveParameters& record) {
  std::uint32_t result = platform::getTapeDriveParameters(handle, record);
  if (result == platform::tapeSuccess) defaultBlockSize = record.DefaultBlockSize;
  return result;
}

// Ends in one of three ways: a "Drive Not Ready" property when the drive stays unready, the
// error's text when the parameters cannot be read, or the full set of sections. In the first two
// cases defaultBlockSize keeps its old value.
void reportDriveParameters(platform::TapeHandle handle, XmlObject& parent, std::uint32_t& defaultBlockSize) {
  platform::TapeDriveParameters record{};
  std::uint32_t status = platform::getTapeStatus(handle);
  // The status is asked for once before the loop and again after each pause, so a drive that never
  // gets ready costs statusWaits + 1 queries and statusWaits pauses of waitMs, while one that is
  // ready at once costs no pause. Any status other than success is waited on, whatever its cause.
  for (int wait = 0; status != platform::tapeSuccess && wait < ScsiTape::statusWaits; ++wait) {
    platform::sleepMs(ScsiTape::waitMs);
    status = platform::getTapeStatus(handle);
  }
  if (status != platform::tapeSuccess) {
    addProperty(parent, "GetTapeParmErr", getLocalizedString("Status Description"),
                getLocalizedString("Drive Not Ready"), 0);
    return;
  }
  std::uint32_t result = GetTapeDriveInformation(handle, defaultBlockSize, record);
  if (result != platform::tapeSuccess) {
    addErrorProperty(result, "GetTapeParmErr", parent);
    return;
  }
  // Limits that contradict each other are the drive's own damaged data: the rows still show them, and
  // the report says what is wrong with them.
  if (record.MinimumBlockSize > record.MaximumBlockSize)
    parent.addChild(XmlObject(ZunError("Damaged tape drive data",
                                       formatString("The minimum block size %u lies above the maximum block size %u",
                                                    unsigned{record.MinimumBlockSize}, unsigned{record.MaximumBlockSize}),
                                       "")
                                  .toString()));
  // Each element is filled completely before it is moved into parent. After the move it must not
  // be used again, and the next pass starts with a fresh one.
  for (const Section& section : sections) {
    XmlObject element;
    element.setName("structure");
    element.setStringAttribute("name", section.key);
    element.setStringAttribute("caption", getLocalizedString(section.title));
    for (const Row& row : section.rows) addRow(element, row, record);
    parent.addChild(std::move(element));
  }
}

}  // namespace scsitape

ScsiTape::ScsiTape(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
                   std::uint8_t lun, const std::uint8_t* address)
    : ScsiDevice(name, adapter, busId, targetId, lun, address, true) {}

// Copies the ScsiDevice part alone. The tape's own members, the handle among them, are not taken
// from other but start as they do in the constructor above, so a copy does not share an open
// handle.
ScsiTape::ScsiTape(const ScsiTape& other) : ScsiDevice(other) {}

// Makes a new tape object at the same bus address as device; the caller owns the result. The
// driver is no constructor argument, so it is carried over in a separate step. The tape is not
// opened here.
ScsiTape* ScsiTape::CreateFrom(ScsiDevice& device) {
  auto* tape = new ScsiTape(device.GetName(), device.GetAdapter(), device.GetBusID(), device.GetDevID(),
                            device.GetLun(), device.GetAddress());
  tape->SetDriver(device.GetDriver());
  tape->SetIsTestDevice(true);
  return tape;
}

// The base class part comes first, then the tape's own members in the same order and widths in
// both branches. The stream carries no names for them here, so a member added, dropped or moved on
// one side alone would shift everything read after it.
void ScsiTape::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(reserved);
    out.writeObject(patternA);
    out.writeObject(patternB);
    out.writeUInt32(defaultBlockSize);
    // Written even though loading discards it: the eight bytes belong to the layout that the other
    // branch reads.
    out.writeUInt64(handle);
  } else {
    iptstream& in = stream.input();
    reserved = in.readInt32();
    in.readObject(patternA);
    in.readObject(patternB);
    defaultBlockSize = in.readUInt32();
    // A stored handle belongs to the process that stored it: read and dropped, the tape comes back closed.
    (void)in.readUInt64();
    handle = platform::invalidTapeHandle;
  }
}

void ScsiTape::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ScsiTape::GetCaptionName() const {
  ScsiDevice* controller = GetAdapter();
  // Slot 0 stays when there is no adapter, since dynamic_cast of a null pointer gives null and the
  // last branch asks for a non-null one; the caption then names slot 0. An adapter of neither
  // known type gets 255, the mark for leaving the slot out.
  unsigned slot = 0;
  if (auto* scsi = dynamic_cast<ScsiController*>(controller))
    slot = scsi->GetPciSlot();
  else if (auto* laci = dynamic_cast<LaciDevice*>(controller))
    slot = laci->GetSlot();
  else if (controller)
    slot = 255;
  // A blank, up to ten digits of a 32-bit number and the terminating zero need 12 characters. The
  // buffer can be reused for the slot because caption already holds a copy of the drive number.
  char number[16];
  std::snprintf(number, sizeof number, " %u", static_cast<unsigned>(GetDriveNumber()));
  std::string caption = getLocalizedString("Tape Drive") + number;
  // In English, drive number 1 on a controller in slot 3 reads "Tape Drive 1, Controller Slot 3";
  // with 255 it is just "Tape Drive 1".
  if (slot != 255) {
    std::snprintf(number, sizeof number, " %u", slot);
    caption += ", " + getLocalizedString("Controller") + " " + getLocalizedString("Slot") + number;
  }
  return caption;
}

// The device's own XML is written first, then the eject test is added to the same element. Each
// call creates another test object.
void ScsiTape::DoID(XmlObject& element, bool catalogOnly) {
  ScsiDevice::ToXml(element, catalogOnly);
  AddTestWithXml(new ScsiEjectTapeTest("scsiEjectTapeTest", this), element);
}

// On a closed tape this leaves parent untouched and does not open it, unlike Read and Write. The
// member defaultBlockSize is passed by reference, so a successful report also refreshes the value
// that Serialize stores.
void ScsiTape::ReportDriveParameters(XmlObject& parent, bool) {
  if (!IsOpen()) return;
  scsitape::reportDriveParameters(handle, parent, defaultBlockSize);
}

// Opens the tape on first use. The number of bytes moved lands in done and is dropped, so the
// caller learns success or failure but no count; Read works the same way.
bool ScsiTape::Write(const void* buffer, std::uint32_t length) {
  if (!IsOpen()) Open();
  std::uint32_t done = 0;
  return platform::writeTape(handle, buffer, length, done);
}

bool ScsiTape::Read(void* buffer, std::uint32_t length) {
  if (!IsOpen()) Open();
  std::uint32_t done = 0;
  return platform::readTape(handle, buffer, length, done);
}

// Works on the handle as it is and does not open the tape first. The result is 1 or 0, and the
// reason for a failure goes only to the debug log, through ReportError.
int ScsiTape::Rewind() {
  std::uint32_t result = platform::setTapePosition(handle, platform::tapeRewind, 0, 0, 0, true);
  if (result == platform::tapeSuccess) return 1;
  ReportError(result, "ScsiTape::Rewind");
  return 0;
}

// Waits for a loaded tape and sends the unload only once the unit reports ready. The loop tests
// before each pause, so a ready drive is not delayed; one that never gets ready costs ejectWaits
// pauses. The test after the loop is needed because the loop also ends when the waits run out.
// False therefore means either no ready tape or a refused unload.
bool ScsiTape::Eject() {
  for (int wait = 0; wait < ejectWaits && !TestUnitReady(); ++wait) platform::sleepMs(waitMs);
  return TestUnitReady() && Unload();
}

void ScsiTape::AddErrorProperty(std::uint32_t code, const std::string& key, XmlObject& parent) {
  scsitape::addErrorProperty(code, key, parent);
}

// Logs and returns one line, such as "ScsiTape::Rewind: No Media In Drive" for 1112. The caption
// is not localized here, unlike in addErrorProperty. For an unlisted code the line ends after the
// colon and blank.
std::string ScsiTape::ReportError(std::uint32_t code, const std::string& context) {
  const scsitape::ErrorText* text = scsitape::errorText(code);
  std::string line = context + ": " + (text ? text->caption : "");
  debugPrint("%s\n", line.c_str());
  return line;
}

// The name argument is ignored and the fixed name goes to the base class. Caption and description
// are localized here, so they keep the language in force when the test was created.
ScsiEjectTapeTest::ScsiEjectTapeTest(const std::string&, Device* device) : Test("scsiEjectTapeTest", device) {
  caption = getLocalizedString("Tape Eject Test");
  description = getLocalizedString("Tests tape ejector mechanism");
  interactive = true;
  fieldTest = true;
}

void ScsiEjectTapeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// Returns false when there is no matching device or the run was canceled, and throws ZunError when
// the hardware fails the test, so the two stay distinct. The operator is asked for a tape only if
// the drive is not ready; a tape already loaded is ejected without a question.
bool ScsiEjectTapeTest::DoRun(XmlObject&) {
  // Asks for the base class, since TestUnitReady and Unload are all the test needs; a device need
  // not be a ScsiTape.
  auto* drive = GetDeviceAs<ScsiDevice>();
  if (!drive) return false;
  if (!drive->TestUnitReady())
    PromptButtons(getLocalizedString("Insert a tape in the tape drive.  When the tape is properly loaded, press OK to "
                                     "start the test.  The tape will be ejected."),
                  getLocalizedString("OK"));
  // A run canceled at the question gets an empty answer, which reads as "OK": a tape loaded meanwhile
  // stays in the drive.
  if (IsCanceled()) return false;
  // Asked again because the answer from before the prompt may be out of date. If the tape is ready
  // now, the loop is passed over without a pause.
  bool ready = drive->TestUnitReady();
  for (int wait = 0; wait < readyWaits && !ready; ++wait) {
    platform::sleepMs(readyWaitMs);
    // Canceled while waiting for the tape: ten seconds would outlast the host's patience, and a tape
    // loaded after the cancel is no tape the operator gave the test to eject.
    if (IsCanceled()) return false;
    ready = drive->TestUnitReady();
  }
  // Has to come before the unload: otherwise an empty drive that refuses it would be reported as a
  // broken ejector.
  if (!ready) throw ZunError("Media not present in drive", "", "");
  // A drive that refuses the unload kept its tape: the ejector did not work.
  if (!drive->Unload()) throw ZunError("Could not eject tape", "", "");
  // Reached only after the drive was ready and Unload returned true.
  return true;
}

ZUN_REGISTER_PERSISTENT(ScsiTape);
ZUN_REGISTER_PERSISTENT(ScsiEjectTapeTest);
