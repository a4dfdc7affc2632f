/*
 * Judges each physical drive behind a logical volume from its recorded history and writes the
 * verdicts to an XML result. DoRun collects the drives and diagnoseDrive takes them in turn: it
 * clears the shared flags record, runs the log checks, has Analyze turn the flags into a verdict,
 * and adds the record to a ring kept on the drive. The checks issue the commands and fill shared
 * buffers, while the diskdiag functions decode bytes without touching a device. Order matters,
 * since currentDrive, flags and warrantyState carry results from step to step.
 */
#include "tc/storage/arrays/diskdiagnosis.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/arrays/laci_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddisk.h"
#include "vm/health/healthhelpers.h"

ZUN_REGISTER_PERSISTENT(DiskDiagnosis);

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

constexpr std::size_t pageSize = 4096;
constexpr std::size_t mnpSize = laci::monitorPerformanceSize;
// Fills a buffer before a read, so bytes the command did not write show up as this value and not
// as the previous drive's data or as plausible zeros.
constexpr std::uint8_t unreadByte = 0xED;
constexpr const char* dstCaption = "Drive does not support a DST log on this configuration";
constexpr const char* errorLogsUnavailable = "Unable to retrieve SCSI Error logs";
constexpr const char* aclUnavailable = "Unable to read/write the Application Client Log";
// Another diagnosis holds a drive's ring for a few commands; past this, its record is not added.
constexpr unsigned aclRingWaitSeconds = 60;

// The number goes in where the text has its placeholder, so a catalog's text is never a format.
std::string withNumber(const std::string& text, const char* placeholder, const std::string& number) {
  std::string out = text;
  // A text without the placeholder still shows its number, appended after a space.
  const std::size_t at = out.find(placeholder);
  if (at == std::string::npos) return out + " " + number;
  return out.replace(at, std::strlen(placeholder), number);
}

// Matches on the localized words inside the error's text. Callers take such an error as an
// answered command and go on to use the buffer; other errors count as no reading.
bool isTargetStatus(const ZunError& error) { return error.text.find(tr("Target Status")) != std::string::npos; }

// The page length a LOG SENSE reply claims, kept to the buffer.
std::size_t pageEnd(const std::uint8_t* page, std::size_t size) {
  // Bytes 2 and 3 hold the length after the four-byte header, high byte first: 01 90 is 400, so
  // the page ends at 404. A claim of FF FF in a 4096-byte buffer is cut to 4096.
  if (size < 4) return size;
  return std::min<std::size_t>(size, 4 + (std::size_t{page[2]} << 8 | page[3]));
}

}  // namespace

// ---- the record ----

void DiskDiagnosisFlags::ToBytes(std::uint8_t* b) const {
  // Bytes the assignments below do not reach stay zero, so equal flags give equal records.
  std::memset(b, 0, size);
  // A flag's position in its list is its bit number: diagnosisComplete and smartLogsPass alone
  // give 1 + 4 = 0x05 in byte 0. FromBytes lists the same order, and both the saved object and the
  // drive's ring use this layout, so moving an entry changes the meaning of records already
  // written.
  const bool byte0[8] = {diagnosisComplete, smartLogsAvailable, smartLogsPass,  dstLogsAvailable,
                         dstLogsPass,       mnpLogsAvailable,   mnpLogsPass,    mnpAbortedCommandFailuresPass};
  const bool byte1[8] = {errorLogsAvailable, errorLogsPass,   errorLog04Pass,     errorLog0BPass,
                         errorLogCAMPass,    physicalConfigAvailable, aclLogsAvailable, smartTripped};
  for (int bit = 0; bit < 8; ++bit) {
    if (byte0[bit]) b[0] = static_cast<std::uint8_t>(b[0] | 1u << bit);
    if (byte1[bit]) b[1] = static_cast<std::uint8_t>(b[1] | 1u << bit);
  }
  b[2] = amberLightOn ? 1 : 0;
  b[3] = lastFailureReason;
  platform::writeLe32(b + 4, timeStamp);
}

void DiskDiagnosisFlags::FromBytes(const std::uint8_t* b) {
  bool* byte0[8] = {&diagnosisComplete, &smartLogsAvailable, &smartLogsPass, &dstLogsAvailable,
                    &dstLogsPass,       &mnpLogsAvailable,   &mnpLogsPass,   &mnpAbortedCommandFailuresPass};
  bool* byte1[8] = {&errorLogsAvailable, &errorLogsPass,   &errorLog04Pass,          &errorLog0BPass,
                    &errorLogCAMPass,    &physicalConfigAvailable, &aclLogsAvailable, &smartTripped};
  for (int bit = 0; bit < 8; ++bit) {
    *byte0[bit] = b[0] >> bit & 1;
    *byte1[bit] = b[1] >> bit & 1;
  }
  // The flag has byte 2 to itself, but just its lowest bit is read back.
  amberLightOn = b[2] & 1;
  lastFailureReason = b[3];
  timeStamp = platform::readLe32(b + 4);
}

void DiskDiagnosisFlags::ClearChecks() {
  // The stamp and the log's availability are the last record's, shown until this drive's is written.
  const std::uint32_t stamp = timeStamp;
  const bool acl = aclLogsAvailable;
  *this = DiskDiagnosisFlags();
  timeStamp = stamp;
  aclLogsAvailable = acl;
}

// ---- decoders ----

namespace diskdiag {

// Spells the record as one line of "name: 0" or "name: 1" items for the element's
// DiskDiagnosisFlags attribute. The time stamp comes last and so has no separator after it.
std::string FlagsText(const DiskDiagnosisFlags& f) {
  const std::pair<const char*, bool> bits[] = {
      {"diagnosisComplete", f.diagnosisComplete},
      {"smartLogsAvailable", f.smartLogsAvailable},
      {"smartLogsPass", f.smartLogsPass},
      {"dstLogsAvailable", f.dstLogsAvailable},
      {"dstLogsPass", f.dstLogsPass},
      {"mnpLogsAvailable", f.mnpLogsAvailable},
      {"mnpLogsPass", f.mnpLogsPass},
      {"mnpAbortedCommandFailuresPass", f.mnpAbortedCommandFailuresPass},
      {"errorLogsAvailable", f.errorLogsAvailable},
      {"errorLogsPass", f.errorLogsPass},
      {"errorLog04Pass", f.errorLog04Pass},
      {"errorLog0BPass", f.errorLog0BPass},
      {"errorLogCAMPass", f.errorLogCAMPass},
      {"aclLogsAvailable", f.aclLogsAvailable},
      {"physicalConfigAvailable", f.physicalConfigAvailable},
      {"smartTripped", f.smartTripped},
      {"amberLightOn", f.amberLightOn},
  };
  const std::string separator = "," + std::string(35, ' ');
  std::string text;
  for (const auto& [name, value] : bits) text += formatString("%s: %d", name, value ? 1 : 0) + separator;
  text += formatString("lastFailureReason: 0x%02X", f.lastFailureReason) + separator;
  text += formatString("timeStamp: %lu", static_cast<unsigned long>(f.timeStamp));
  return text;
}

// The lead ends in an opened parenthesis, which this function either closes after the address or
// removes: "provider (" with no address becomes "provider.".
std::string WarrantyText(const std::string& lead, const std::string& address) {
  if (!address.empty()) return lead + address + ").";
  // Without an address the sentence ends where its parenthesis would have opened.
  const std::size_t end = lead.find_last_not_of(" (");
  // A lead of nothing but blanks and parentheses leaves just the full stop.
  return lead.substr(0, end == std::string::npos ? 0 : end + 1) + ".";
}

// Judge consults this for a drive with its amber light on: a listed reason keeps such a drive from
// being called passed even when its logs are good.
bool IsCriticalFailureReason(std::uint8_t reason) {
  switch (reason) {
    case 0x04: case 0x07: case 0x0E: case 0x15: case 0x16: case 0x17: return true;
    default: return false;
  }
}

// Chooses state and help page in order of weight: a failed check first, then a drive without amber
// light, then an amber one. The parity and CAM flags are not consulted, so their warnings leave
// the verdict alone.
Verdict Judge(const DiskDiagnosisFlags& f, bool sata) {
  const bool pass = f.smartLogsPass && f.dstLogsPass && f.mnpLogsPass && f.errorLog04Pass;
  if (!pass) return {"failed", "diskbench.hddfail.htm", false};
  if (!f.amberLightOn) {
    // A SATA drive is excused from the self-test log because CheckDSTLogs returns for it before
    // asking whether the log exists. A missing log changes the page shown, not the passed state.
    const bool allLogs = f.smartLogsAvailable && f.mnpLogsAvailable && f.errorLogsAvailable && (sata || f.dstLogsAvailable);
    return {"passed", allLogs ? "diskbench.hddpass.htm" : "diskbench.hddpasslog.htm", false};
  }
  // An amber drive passes on two conditions: its configuration was read and the failure reason is
  // not critical. Without the configuration the reason is just the reset value 0 and proves
  // nothing.
  if (f.physicalConfigAvailable && !IsCriticalFailureReason(f.lastFailureReason))
    return {"passed", "diskbench.hddpassamber.htm", false};
  return {"unavailable", "diskbench.hddunknownamber.htm", true};
}

// Sorts the age into 2 (below the first limit), 1 (between the limits) or 0 (from the second limit
// on). Twelve months gives 1 for SATA and 2 otherwise; exactly 39 months gives 0 for both. State 0
// is the one that lets diagnoseDrive add the warranty note.
std::uint8_t WarrantyState(float months, bool sata) {
  const float within = sata ? 9.0f : 30.0f, near = sata ? 15.0f : 39.0f;
  return months < within ? 2 : months < near ? 1 : 0;
}

// Reports one failure at most, the first in the order hard, soft, hardware, format, predictive.
// The three switches come from the controller's support flags, so a counter the controller does
// not support cannot fail a drive.
CounterFinding JudgeCounters(const std::uint8_t* m, bool hardware, bool format, bool predictive) {
  using namespace laci;
  CounterFinding finding;
  finding.powerOnMinutes = platform::readLe32(m + mnpReferenceTime);
  // Each counter is widened to double before the addition, so large totals cannot wrap around as
  // integers would.
  const double sectors = static_cast<double>(platform::readLe64(m + mnpSectorsRead)) +
                         static_cast<double>(platform::readLe64(m + mnpSectorsWritten));
  const double hard = static_cast<double>(platform::readLe32(m + mnpReadErrorsHard)) +
                      static_cast<double>(platform::readLe32(m + mnpWriteErrorsHard));
  const double soft = static_cast<double>(platform::readLe32(m + mnpReadErrorsRetryRecovered)) +
                      static_cast<double>(platform::readLe64(m + mnpReadErrorsCorrected)) +
                      static_cast<double>(platform::readLe32(m + mnpWriteErrorsRetryRecovered));
  // A 512-byte sector carries 4096 bits.
  const double bits = sectors * 4096.0;
  // Read ahead of the chain, so the caller gets the count whichever failure is chosen.
  finding.abortedCommands = platform::readLe16(m + mnpAbortedCommandFailures);
  // Multiplying the errors avoids a division by zero when no sectors were moved. Two hard errors
  // fail a drive that moved fewer than 2e15 / 4096 = 488,281,250,000 sectors; a single one is
  // tolerated. Ten soft errors fail it below 1e12 / 4096 = 244,140,625 sectors, and nine are
  // tolerated.
  if (hard > 1 && hard * 1e15 > bits)
    finding.failure = "The Read and/or Write HARD error rate is above threshold";
  else if (soft >= 10 && soft * 1e11 > bits)
    finding.failure = "The Read and/or Write SOFT error rate is above threshold";
  else if (platform::readLe16(m + mnpHardwareErrors) != 0 && hardware)
    finding.failure = "The drive returned a bad hardware status";
  else if (platform::readLe16(m + mnpFormatErrors) != 0 && format)
    finding.failure = "The drive returned a Format (Remapping defects) status";
  else if (platform::readLe32(m + mnpPredictiveFailureErrors) != 0 && predictive)
    finding.failure = "The drive returned a predictive failure status";
  return finding;
}

ErrorLogHeader DecodeErrorLogHeader(const std::uint8_t* log, std::size_t size) {
  ErrorLogHeader h;
  // Below eight bytes there is no whole header; the default header goes back unchanged.
  if (size < 8) return h;
  h.entrySize = log[0];
  h.capacity = platform::readLe16(log + 1);
  h.nextIndex = log[3];
  h.logged = platform::readLe32(log + 4);
  // Until the log has filled up, the next index doubles as the number of entries; after that the
  // capacity counts. With capacity 20, 5 logged and next index 5 there are 5 entries; with 25
  // logged there are 20.
  h.validEntries = h.logged < h.capacity ? h.nextIndex : h.capacity & 0xFF;
  // Leaves before the division below, which a zero entry size would break.
  if (h.entrySize == 0) return h;
  // Entries (their 18 bytes read) and the service time that would lie past the bytes returned are not read.
  const std::size_t room = size < 8 + 18 ? 0 : (size - 8 - 18) / h.entrySize + 1;
  // An entry counts if its first 18 bytes fit. With 512 bytes and 24-byte entries room is (512 -
  // 26) / 24 + 1 = 21: index 20 starts at 488 and its fields end at 506, while index 21 would
  // start at 512.
  h.decodableEntries = std::min(h.validEntries, room);
  // The service time follows the valid entries, not just the decodable ones. Twenty entries of 24
  // bytes put it at 8 + 480 = 488, so at least 492 bytes are needed to have it.
  const std::size_t at = 8 + std::size_t{h.entrySize} * h.validEntries;
  if (at + 4 <= size) {
    h.hasServiceTime = true;
    h.serviceTime = platform::readLe32(log + at);
  }
  return h;
}

// Does no bounds check: index must be below decodableEntries, which guarantees the 18 bytes read
// here. The stride is the log's own entry size, so longer entries are stepped over correctly and
// their extra bytes ignored.
ErrorLogEntry ErrorEntryAt(const std::uint8_t* log, const ErrorLogHeader& h, std::size_t index) {
  const std::uint8_t* e = log + 8 + std::size_t{h.entrySize} * index;
  ErrorLogEntry entry{};
  entry.kind = e[0];
  entry.opcode = e[1];
  entry.scsiStatus = e[2];
  entry.camStatus = e[3];
  entry.senseKey = e[4];
  entry.qualifier = e[5];
  entry.senseCode = e[6];
  entry.blockByte = e[7];
  entry.block = platform::readLe32(e + 8);
  entry.time = platform::readLe32(e + 12);
  entry.info = platform::readLe16(e + 16);
  return entry;
}

// Walks up to twenty 20-byte parameters behind the four-byte page header and stops at the first
// failed self-test. Oddities become warnings and do not fail the drive.
SelfTestFinding ScanSelfTests(const std::uint8_t* page, std::size_t size) {
  SelfTestFinding finding;
  if (size < 1 || page[0] != 0x10) {
    finding.pageCodeOk = false;
    return finding;
  }
  // Parameters past the page's own length are not the drive's.
  const std::size_t end = pageEnd(page, size);
  for (std::size_t i = 0; i < 20; ++i) {
    // Parameter 3 starts at 64, with its length at 67 and its result at 68. The result is the
    // fifth byte, hence the check for p + 5 before anything is read.
    const std::size_t p = 4 + 20 * i;
    if (p + 5 > end) break;
    const std::uint8_t length = page[p + 3];
    // A zero length means an unused slot, and the scan takes it as the end of the list.
    if (length == 0) break;
    if (length != 0x10) finding.warnings.push_back(formatString("%d, Parameter length is not 0x10", static_cast<int>(i)));
    const std::uint8_t result = page[p + 4] & 0x0F;
    // The low four bits decide: 0x0F skips the slot, 8 to 14 warn and go on, 3 to 7 fail the
    // drive, and 0 to 2 pass silently. A byte of 0x27 therefore counts as 7, a failure.
    if (result == 0x0F) continue;
    if (result > 7) finding.warnings.push_back(formatString("%d, result is greater than 0x07", static_cast<int>(i)));
    if (result >= 3 && result <= 7) {
      finding.failed = true;
      break;
    }
  }
  return finding;
}

// The page codes follow the four-byte header, one byte each: a length of 3 makes bytes 4 to 6 the
// list. An all-zero buffer ends at 4 and lists nothing.
bool ListsPage(const std::uint8_t* list, std::size_t size, std::uint8_t code) {
  const std::size_t end = pageEnd(list, size);
  for (std::size_t i = 4; i < end; ++i)
    if (list[i] == code) return true;
  return false;
}

// Edits a LOG SENSE reply in place into the page to send back. Bytes 0 to 3 are the page header, 4
// to 7 the parameter header, 8 to 11 the ring's header, and the records start at 12. The buffer
// must hold at least aclReadLength bytes.
void AddAclRecord(std::uint8_t* page, const DiskDiagnosisFlags& flags) {
  // A reply that does not hold the ring's parameter starts a fresh ring.
  if ((page[0] & 0x3F) != aclPage || page[4] != 0 || page[5] != aclParameter) std::memset(page + 8, 0, aclReadLength - 8);
  page[8] = aclRecordSize;
  page[9] = aclRingSize;
  // The index comes from the drive, and one past the ring would put the record outside it; such a
  // value restarts at slot 0.
  if (page[10] >= aclRingSize) page[10] = 0;
  flags.ToBytes(page + 12 + std::size_t{aclRecordSize} * page[10]);
  // The index moves to the slot after the one just written and returns to 0 behind the last, so a
  // full ring loses its oldest record first.
  page[10] = static_cast<std::uint8_t>(page[10] + 1 == aclRingSize ? 0 : page[10] + 1);
  // The count stays at 255 once it gets there; wrapping to 0 would make a used ring look empty.
  if (page[11] != 255) ++page[11];
  page[0] = aclPage;
  // The page length 0x0100 is 256 and counts what follows the page header. The parameter length
  // 0xFC is 252, which is that less the parameter's own four header bytes. The two must change
  // together.
  page[2] = 0x01;
  page[3] = 0x00;
  page[4] = 0x00;
  page[5] = static_cast<std::uint8_t>(aclParameter);
  page[6] = 0x83;
  page[7] = 0xFC;
}

// Tries the serial number, then the device name, then the word "drive", so the result is not
// empty. A serial of "AB 12/34" becomes "AB1234"; one of ".." counts as empty and gives way to the
// device name.
std::string FileNamePart(const std::string& serial, bool hasSerial, const std::string& deviceName) {
  auto kept = [](const std::string& text) {
    std::string out;
    // The cast to unsigned char matters: isalnum is undefined for the negative values a plain char
    // can have.
    for (char c : text)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') out += c;
    // Dots alone would name this directory or the one above.
    return out.find_first_not_of('.') == std::string::npos ? std::string() : out;
  };
  std::string part = hasSerial ? kept(serial) : std::string();
  if (part.empty()) part = kept(deviceName);
  return part.empty() ? std::string("drive") : part;
}

}  // namespace diskdiag

// ---- the diagnosis ----

DiskDiagnosis::DiskDiagnosis() : DiskDiagnosis(std::string(), nullptr) {}

// Sizes the three reply buffers once; the checks refill them for each drive, so a buffer's content
// counts just until the next read into it.
DiskDiagnosis::DiskDiagnosis(const std::string& diagnosisName, Device* onDevice)
    : Diagnosis(diagnosisName, onDevice), pageBuffer(pageSize), mnpBuffer(mnpSize), errorLogBuffer(diskdiag::errorLogSize) {
  caption = tr("Disk Diagnosis");
  description = tr("Check of historical parametric data to ensure operating environment and drive operation has been "
                   "within acceptable parameters during life of drive.");
}

DiskDiagnosis::DiskDiagnosis(const DiskDiagnosis& other)
    : Diagnosis(other),
      pageBuffer(other.pageBuffer),
      mnpBuffer(other.mnpBuffer),
      errorLogBuffer(other.errorLogBuffer),
      flags(other.flags),
      power_on_time_months(other.power_on_time_months),
      warrantyState(other.warrantyState) {
  for (Device* drive : other.drives) {
    // Drives the diagnosis made itself are cloned, since two owners would delete the same object
    // twice. The others belong elsewhere and are shared by pointer.
    const bool own = std::find(other.ownDrives.begin(), other.ownDrives.end(), drive) != other.ownDrives.end();
    Device* kept = own ? dynamic_cast<Device*>(drive->Clone()) : drive;
    if (!kept) continue;
    // The clone goes into both lists: drives for the run, ownDrives so that clearDrives deletes
    // it.
    if (own) ownDrives.push_back(kept);
    drives.push_back(kept);
  }
}

// Only the drives it made are touched: the others may already be gone with the component's devices.
DiskDiagnosis::~DiskDiagnosis() { clearDrives(); }

// Both lists are emptied together, as drives also points at the objects deleted here.
void DiskDiagnosis::clearDrives() {
  for (Device* drive : ownDrives) delete drive;
  ownDrives.clear();
  drives.clear();
}

void DiskDiagnosis::Assign(const Persistent& other) { assignSameClass(this, other); }

// Stores the flags as their fixed byte record and then the drive list; loading must read in that
// same order.
void DiskDiagnosis::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Diagnosis::Serialize(stream, storing, version);
  std::uint8_t record[DiskDiagnosisFlags::size];
  if (storing) {
    flags.ToBytes(record);
    for (std::uint8_t byte : record) stream.output().writeByte(byte);
    stream.output().writeObjectList(drives);
    return;
  }
  for (std::uint8_t& byte : record) byte = stream.input().readByte();
  flags.FromBytes(record);
  // Lets go of the old drives before the list is refilled; reading over it would lose the owned
  // ones without deleting them.
  clearDrives();
  stream.input().readObjectList(drives);
  // Null entries are dropped here, so the loop below and later runs do not meet them.
  drives.remove(nullptr);
  for (Device* drive : drives) {
    // Ownership is not stored as a list. It is rebuilt from the mark each disk carries, so that
    // the destructor also frees restored offline drives.
    auto* disk = dynamic_cast<RaidDisk*>(drive);
    if (disk && disk->IsDiagnosisOwned()) ownDrives.push_back(drive);
  }
}

// An empty address is a normal result, returned when the list does not load or has no
// diskDiagnosis entry; WarrantyText then words the note without it.
std::string DiskDiagnosis::SupportAddress(const std::string& configFile) {
  XmlObject config;
  if (!loadNamedList(configFile, config, "Improper XML file")) return {};
  const XmlObject* entry = config.selectNode("tc[@#name='diskbench']/diskDiagnosis");
  return entry ? entry->getAttribute("supportAddress") : std::string();
}

// Derives the volume and its controller from the device, and throws if either is of another kind.
// The steps after it use both pointers without testing them.
void DiskDiagnosis::bindVolume() {
  logicalVolume = dynamic_cast<LogicalVolume*>(device);
  if (!logicalVolume) throw ZunError("Device not found", device ? device->GetName() : std::string(), "");
  controller = dynamic_cast<LaciDevice*>(logicalVolume->GetAdapter());
  if (!controller) throw ZunError("No array controller", logicalVolume->GetName(), "");
}

void DiskDiagnosis::CollectDrives() {
  bindVolume();
  // Each run lists the drives afresh: a restored or repeated diagnosis would list them again.
  clearDrives();
  if (RaidArray* array = logicalVolume->GetArray())
    for (Device* drive : array->GetPhysicalDrives()) AddDrive(drive);
  // Comes after the array's own drives, so the offline ones stand at the end of the list.
  IdentifyFailedDrives();
}

void DiskDiagnosis::IdentifyFailedDrives() {
  try {
    bindVolume();
    const std::uint8_t* parameters = logicalVolume->GetDriveParameters();
    const std::uint8_t* status = logicalVolume->GetDriveStatus();
    const bool big = controller->GetIdController()[laci::controllerFlags] & laci::bigMapsInUse;
    std::vector<std::pair<unsigned, unsigned>> offline;
    // One controller flag decides the layout of both maps, so they must be read the same way for
    // their bits to line up.
    if (big) {
      // Eight 16-bit words, one per bus index, with the target as bit number. Bit 3 set in word 1
      // of both maps gives bus index 1, target 3, named OfflinePhysicalDisk0203.
      for (unsigned i = 0; i < 8; ++i) {
        const std::uint16_t assigned = platform::readLe16(parameters + laci::parametersBigDriveMap + 2 * i);
        const std::uint16_t failedMap = platform::readLe16(status + laci::statusBigFailedMap + 2 * i);
        for (unsigned j = 0; j < 16; ++j)
          if (assigned >> j & failedMap >> j & 1) offline.emplace_back(i, j);
      }
    } else {
      // One 32-bit word holds four buses of seven targets each. Bit 9 is 7 * 1 + 2, so bus index
      // 1, target 2; bits 28 to 31 are not used.
      const std::uint32_t assigned = platform::readLe32(parameters + laci::parametersDriveMap);
      const std::uint32_t failedMap = platform::readLe32(status + laci::statusFailedMap);
      for (unsigned k = 0; k < 4; ++k)
        for (unsigned l = 0; l < 7; ++l)
          if (assigned >> (7 * k + l) & failedMap >> (7 * k + l) & 1) offline.emplace_back(k, l);
    }
    const unsigned slot = controller->GetSlot();
    for (auto [bus, target] : offline) {
      // Named and captioned by bus number; its commands address the drive's bus index, as every
      // drive of the controller does.
      auto* drive = new RaidDisk(formatString("OfflinePhysicalDisk%02u%02u", bus + 1, target), controller,
                                 static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(target), 0, nullptr, false);
      drive->SetCaption(formatString("%s, %s %s %u (%s %u %s %u)", tr("Offline Physical Hard Drive").c_str(),
                                     tr("Controller").c_str(), tr("Slot").c_str(), slot, tr("SCSI Bus").c_str(), bus + 1,
                                     tr("SCSI ID").c_str(), target));
      // The mark does two jobs: Analyze turns it into amberLightOn, and Serialize uses it to find
      // the owned disks again.
      drive->SetDiagnosisOwned(true);
      // Entered as owned before AddDrive, so the disk is freed later even if that call throws.
      ownDrives.push_back(drive);
      AddDrive(drive);
    }
  } catch (...) {
    debugPrint("IdentifyFailedDrives() did not finish successfully!!!\n");
  }
}

// Returns true whatever happens; the outcome is in the result's currentState. An exception turns
// that to unavailable and skips the remaining drives, but results already added stay and the file
// is still written.
bool DiskDiagnosis::DoRun(XmlObject&, XmlObject& result) {
  try {
    CollectDrives();
    // The error-support flags are the board list's, asked now: a restored controller has none.
    controller->LoadErrorSupportFlags(controller->GetBoardId());
    result.setAttribute("currentState", logicalVolume->GetStatus() != 0 ? "failed" : "passed");
    result.setStringAttribute("caption", formatString("%s. %s: %s. %s %lu", controller->GetModel().c_str(),
                                                      tr("Firmware Revision").c_str(), controller->GetRevision().c_str(),
                                                      logicalVolume->GetCaptionName().c_str(),
                                                      static_cast<unsigned long>(logicalVolume->GetVolumeId() & 0xFFFF)));
    // Copied before the first drive's element is added, so each drive starts from the volume's
    // attributes and not from its predecessors' results.
    const XmlObject model = result;
    for (Device* drive : std::list<Device*>(drives)) diagnoseDrive(drive, model, result);
  } catch (...) {
    debugPrint("\nDiskDiagnosis::DoRun() : Unknown Error!\n");
    result.setAttribute("currentState", "unavailable");
  }
  if (!result.saveToFile(joinPath(GetWriteDirectory(), "ddlast.xml"))) debugPrint("DiskDiagnosis: cannot write ddlast.xml\n");
  return true;
}

void DiskDiagnosis::readPhysicalConfiguration() {
  // Reset before the command goes out, so a failure leaves the configuration marked as
  // unavailable.
  flags.physicalConfigAvailable = false;
  flags.lastFailureReason = 0;
  flags.smartTripped = false;
  // The zeros count when the command ends in a target status: if the reply was not filled in, that
  // reads as reason 0 and no SMART trip.
  std::vector<std::uint8_t> reply(laci::physicalDriveSize, 0);
  bool answered = false;
  try {
    controller->SendIdPhysical(reply.data(), currentDrive->GetBusID(), currentDrive->GetDevID());
    answered = true;
  } catch (const ZunError& error) {
    answered = isTargetStatus(error);
  } catch (...) {
  }
  if (!answered) return;
  flags.physicalConfigAvailable = true;
  flags.lastFailureReason = reply[laci::physicalLastFailureReason];
  const std::uint8_t smart = reply[laci::physicalSmartFlags];
  // Needs bit 0 and, besides it, bit 1 or bit 3: 0x03 and 0x09 count as tripped, 0x01 and 0x0A do
  // not.
  flags.smartTripped = (smart & 0x01) && (smart & 0x0A);
}

void DiskDiagnosis::diagnoseDrive(Device* drive, const XmlObject& model, XmlObject& result) {
  XmlObject element = model;
  // Nothing of the drive before counts for this one.
  flags.ClearChecks();
  // Assumed complete until an exception in the checks clears it; the verdict is still worked out
  // from the flags set so far.
  flags.diagnosisComplete = true;
  power_on_time_months = 0;
  // State 2 holds back the warranty note unless CheckMnPLogs gets as far as computing an age.
  warrantyState = 2;
  currentHasSerial = false;
  currentDrive = dynamic_cast<ScsiDevice*>(drive);
  try {
    if (!currentDrive) throw ZunError("Device not found", drive ? drive->GetName() : std::string(), "");
    // Must come before the checks: CheckSMARTLogs uses the trip flag and Judge the failure reason.
    readPhysicalConfiguration();
    element.setStringAttribute("device", currentDrive->GetName());
    std::string serial = currentDrive->GetSerialNumber();
    currentHasSerial = !serial.empty();
    if (serial.empty()) serial = tr("Unavailable");
    // Whatever serial was read is set aside for a non-zero device type, and file names then use
    // the device name.
    if (currentDrive->GetDeviceType() != 0) {
      serial = tr("Not applicable");
      currentHasSerial = false;
    }
    std::string controllerSerial = controller->GetControllerSerialNumber();
    if (controllerSerial.empty()) controllerSerial = tr("Unavailable");
    const std::string& driveCaption = currentDrive->GetCaption();
    // Keeps the drive's caption up to its first comma, or all of it when it has none.
    element.setStringAttribute("caption", driveCaption.substr(0, driveCaption.find(',')) + ", " + tr("Serial Number") +
                                              ": " + serial + ", " + tr("Controller Serial Number") + ": " +
                                              controllerSerial);
    element.setStringAttribute("SerialNumber", serial);
    // The checks share pageBuffer, so each must finish decoding before the next one starts.
    // CheckMnPLogs also has to run before the warranty test, which uses the state it computes.
    flags.smartLogsPass = CheckSMARTLogs(element);
    flags.dstLogsPass = CheckDSTLogs(element);
    flags.mnpLogsPass = CheckMnPLogs(element);
    flags.errorLogsPass = CheckErrorLogs(element);
    if (failed && warrantyState == 0) {
      // An unusable configuration is named (the drive's verdict is not its to change); the note goes on
      // without the address.
      std::string address;
      try {
        address = SupportAddress();
      } catch (const ZunError& unusable) {
        AddWarning(element, unusable.caption, unusable.text);
      }
      AddWarning(element,
                 diskdiag::WarrantyText(tr("The warranty period for this hard drive may have expired, or may be about "
                                           "to expire. To verify the warranty status of the hard drive, contact the "
                                           "nearest VK support provider ("),
                                        address),
                 "");
    }
  } catch (...) {
    flags.diagnosisComplete = false;
  }
  // Cleared so that this drive's failure does not bring up the warranty note for the next one.
  failed = false;
  // Repeats the test outside the try block: Analyze uses currentDrive unchecked, so a drive that
  // is no ScsiDevice has to end in DoRun's handler.
  if (!currentDrive) throw ZunError("Device not found", drive ? drive->GetName() : std::string(), "");
  // Runs before the ring is updated because it sets amberLightOn, which is part of the record
  // written there.
  Analyze(element);
  if (isACL_Supported()) UpdateAclLogs(element);
  result.addChild(element);
}

// ---- log pages ----

bool DiskDiagnosis::isLogSupported(std::uint8_t page) {
  // Zeros make a reply that fills in nothing list no pages, so the log counts as unsupported.
  std::fill(pageBuffer.begin(), pageBuffer.end(), 0);
  try {
    currentDrive->LogSense(0x00, pageBuffer.data(), static_cast<std::uint16_t>(pageSize), 0);
  } catch (...) {
    debugPrint("%s LogSense failure!!!\n", "DiskDiagnosis::isLogSupported");
    return false;
  }
  return diskdiag::ListsPage(pageBuffer.data(), pageSize, page);
}

// Returns false just for a reported SMART error. A log that is unsupported or unreadable returns
// true with smartLogsAvailable off, which moves a passed drive to the page for incomplete logs.
bool DiskDiagnosis::CheckSMARTLogs(XmlObject& element) {
  flags.smartLogsAvailable = isSMART_Supported();
  if (!flags.smartLogsAvailable) {
    AddInfo(element, tr("Drive does not support retrieving SMART Logs"));
    return true;
  }
  // The controller's own report is enough to fail the drive, and the log page is then not read.
  if (flags.physicalConfigAvailable && flags.smartTripped) {
    AddError(element, "Controller has reported a SMART error on this drive", "");
    return false;
  }
  try {
    std::fill(pageBuffer.begin(), pageBuffer.end(), unreadByte);
    currentDrive->LogSense(0x2F, pageBuffer.data(), static_cast<std::uint16_t>(pageSize), 0);
    const std::uint8_t* p = pageBuffer.data();
    // A page too short for its first parameter's sense code is no reading.
    if ((p[0] & 0x3F) != 0x2F || pageEnd(p, pageSize) < 10) throw ZunError("Short page", "", "");
    const std::size_t end = pageEnd(p, pageSize);
    // Byte 19 gives a length whose first byte is not part of a triple: 10 means (10 - 1) / 3 = 3
    // triples, the last at bytes 26 to 28. The values are traced for debugging and do not affect
    // the result.
    const std::size_t elements = p[19] > 0 ? (p[19] - 1) / 3 : 0;
    for (std::size_t i = 0; i < elements && 23 + 3 * i <= end; ++i)
      if (p[22 + 3 * i] >= 100) debugPrint("SMART element %u: %u\n", p[21 + 3 * i], p[22 + 3 * i]);
    // Sense code 0x5D fails the drive unless its qualifier is 0xFF.
    if (p[8] == 0x5D && p[9] != 0xFF) {
      AddError(element, "Drive has reported a SMART error", "");
      return false;
    }
    return true;
  } catch (...) {
    AddInfo(element, tr("Unable to retrieve SMART logs"));
    flags.smartLogsAvailable = false;
    return true;
  }
}

bool DiskDiagnosis::CheckDSTLogs(XmlObject& element) {
  try {
    // Leaves dstLogsAvailable as ClearChecks set it; Judge does not ask a SATA drive for this log.
    if (currentDrive->IsSataDrive()) return true;
    flags.dstLogsAvailable = isDST_LogSupported();
    if (!flags.dstLogsAvailable) {
      AddInfo(element, tr(dstCaption));
      return true;
    }
    std::fill(pageBuffer.begin(), pageBuffer.end(), unreadByte);
    currentDrive->LogSense(0x10, pageBuffer.data(), static_cast<std::uint16_t>(pageSize), 0);
    const diskdiag::SelfTestFinding finding = diskdiag::ScanSelfTests(pageBuffer.data(), pageSize);
    // A reply with another page code is not decoded. It brings a warning and not a failure, as
    // nothing is then known about the self-tests.
    if (!finding.pageCodeOk) {
      AddWarning(element, dstCaption, "Byte 0 did not have opcode 0x10");
      return true;
    }
    for (const std::string& detail : finding.warnings) AddWarning(element, dstCaption, detail);
    if (finding.failed) {
      AddError(element, "Drive has reported a DST error", "");
      return false;
    }
    return true;
  } catch (...) {
    AddInfo(element, tr(dstCaption));
    flags.dstLogsAvailable = false;
    return true;
  }
}

std::string DiskDiagnosis::fileNamePart(const XmlObject& element) const {
  return diskdiag::FileNamePart(element.getAttribute("SerialNumber"), currentHasSerial, currentDrive->GetName());
}

void DiskDiagnosis::UpdateAclLogs(XmlObject& element) {
  flags.aclLogsAvailable = isACL_Supported();
  if (!flags.aclLogsAvailable) {
    AddInfo(element, tr(aclUnavailable));
    return;
  }
  try {
    // The ring is read, extended and written back: a second diagnosis of the drive (another volume's,
    // another job's) waits, or one of the two records would be lost.
    WindowsNamedSemaphore ringTurn("disk diagnosis ring " + fileNamePart(element), aclRingWaitSeconds, true);
    // With zeros, an empty reply fails AddAclRecord's page test and starts a fresh ring, free of
    // bytes from an earlier log page.
    std::fill(pageBuffer.begin(), pageBuffer.end(), 0);
    currentDrive->LogSense(diskdiag::aclPage, pageBuffer.data(), diskdiag::aclReadLength, diskdiag::aclParameter);
    // The stamp is set before the record is built, because AddAclRecord copies the flags as they
    // are at that moment.
    flags.timeStamp = static_cast<std::uint32_t>(platform::secondsSinceEpoch());
    diskdiag::AddAclRecord(pageBuffer.data(), flags);
    // The file copy starts at the ring's header and leaves out both SCSI headers; its last four
    // bytes are set to zero. If it cannot be written, the drive is still updated.
    std::string copy(reinterpret_cast<const char*>(pageBuffer.data() + 8), diskdiag::aclFileSize);
    std::fill(copy.end() - 4, copy.end(), '\0');
    const std::string file = joinPath(GetWriteDirectory(), "ddacllog." + fileNamePart(element) + ".bin");
    if (!platform::writeFileAtomic(file, copy, 0600, false)) debugPrint("DiskDiagnosis: cannot write %s\n", file.c_str());
    currentDrive->LogSelect(pageBuffer.data(), diskdiag::aclReadLength, 0x01, 0x40);
  } catch (...) {
    AddInfo(element, tr(aclUnavailable));
    flags.aclLogsAvailable = false;
  }
}

// ---- the controller's logs ----

void DiskDiagnosis::ComputePowerOnTime() {
  warrantyState = 2;
  // A month counts as 30 days, which is 43,200 minutes. A counter of 1,296,000 gives 30.0 months:
  // state 1 for most drives, but 0 for one whose name starts with "sata".
  const std::uint32_t minutes = platform::readLe32(mnpBuffer.data() + laci::mnpReferenceTime);
  power_on_time_months = static_cast<float>(minutes / 43200.0);
  warrantyState = diskdiag::WarrantyState(power_on_time_months, currentDrive->GetName().rfind("sata", 0) == 0);
}

bool DiskDiagnosis::CheckMnPLogs(XmlObject& element) {
  flags.mnpLogsAvailable = true;
  flags.mnpAbortedCommandFailuresPass = true;
  try {
    std::fill(mnpBuffer.begin(), mnpBuffer.end(), unreadByte);
    try {
      controller->SenseMonitorPerformance(mnpBuffer.data(), currentDrive->GetBusID(), currentDrive->GetDevID());
    } catch (const ZunError& error) {
      // A target status is not taken as a missing log: the buffer is decoded as it stands. Other
      // errors go to the outer handler, which marks the log unavailable and lets the check pass.
      if (!isTargetStatus(error)) throw;
    }
  } catch (...) {
    AddInfo(element, tr("Unable to retrieve M&P logs"));
    flags.mnpLogsAvailable = false;
    return true;
  }
  // Must precede the message below, which prints the months computed here.
  ComputePowerOnTime();
  AddInfo(element, withNumber(tr("Accumulated power-on time for this hard drive: %.1f months"), "%.1f",
                              formatString("%.1f", static_cast<double>(power_on_time_months))));
  const diskdiag::CounterFinding finding =
      diskdiag::JudgeCounters(mnpBuffer.data(), controller->SupportsHardwareErrors(), controller->SupportsFormatErrors(),
                              controller->SupportsPredictiveFailureErrors());
  if (!finding.failure.empty()) {
    AddError(element, finding.failure, "");
    return false;
  }
  // Aborted commands are reported and flagged, but the check still returns true, so they do not
  // turn Judge's verdict.
  if (finding.abortedCommands != 0) {
    AddError(element, tr("Aborted Command Failure Count:") + formatString(" %u", finding.abortedCommands), "");
    flags.mnpAbortedCommandFailuresPass = false;
  }
  return true;
}

bool DiskDiagnosis::CheckErrorLogs(XmlObject& element) {
  flags.errorLogsAvailable = flags.errorLog04Pass = flags.errorLog0BPass = flags.errorLogCAMPass = true;
  const std::uint8_t* log = errorLogBuffer.data();
  try {
    std::fill(errorLogBuffer.begin(), errorLogBuffer.end(), unreadByte);
    try {
      controller->ReadDriveErrorLog(errorLogBuffer.data(), currentDrive->GetBusID(), currentDrive->GetDevID());
    } catch (const ZunError& error) {
      if (!isTargetStatus(error)) throw;
    }
  } catch (...) {
    AddInfo(element, tr(errorLogsUnavailable));
    flags.errorLogsAvailable = false;
    return true;
  }
  const diskdiag::ErrorLogHeader header = diskdiag::DecodeErrorLogHeader(log, errorLogBuffer.size());
  // An entry shorter than its fields cannot be read.
  if (header.entrySize < 18) {
    AddInfo(element, tr(errorLogsUnavailable));
    flags.errorLogsAvailable = false;
    return true;
  }
  if (header.decodableEntries < header.validEntries || !header.hasServiceTime)
    AddInfo(element, tr("The SCSI Error Log runs past its end: the entries beyond it were not read"));
  try {
    XmlObject saved;
    saved.setName("scsiErrorLogs");
    // At this point currentState is still the volume's, copied from the model; the drive's own is
    // set later by Analyze, so it is kept out of the file.
    for (const XmlAttribute& attribute : element.attributeList())
      if (attribute.getName() != "currentState") saved.setStringAttribute(attribute.getName(), attribute.getValue());
    if (header.hasServiceTime) saved.setStringAttribute("currentServiceTime", formatString("%x", header.serviceTime));
    for (std::size_t k = 0; k < header.decodableEntries; ++k) {
      const diskdiag::ErrorLogEntry e = diskdiag::ErrorEntryAt(log, header, k);
      XmlObject entry;
      entry.setName("errorLogEntry");
      entry.setStringAttribute("SCSIStat", formatString("%02x", e.scsiStatus));
      entry.setStringAttribute("CAMStat", formatString("%02x", e.camStatus));
      entry.setStringAttribute("SenseKey", formatString("%02x", e.senseKey));
      entry.setStringAttribute("SenseCode", formatString("%02x", e.senseCode));
      entry.setStringAttribute("Qual", formatString("%02x", e.qualifier));
      entry.setStringAttribute("Block-Vl", formatString("%08x(%02x)", e.block, e.blockByte));
      entry.setStringAttribute("Time", formatString("%08x", e.time));
      entry.setStringAttribute("Op", formatString("%02x", e.opcode));
      entry.setStringAttribute("Info", formatString("%04x", e.info));
      saved.addChild(entry);
    }
    const std::string file = joinPath(GetWriteDirectory(), "scsierrorlast." + fileNamePart(element) + ".xml");
    // Thrown to reach the handler below: a file that cannot be written is noted in the debug
    // output, and the entries are still judged.
    if (!saved.saveToFile(file)) throw ZunError("File not written", file, "");
  } catch (...) {
    debugPrint("Failed to write SCSI Error Logs into XML file!\n");
  }
  // A second pass, after the file, so the saved log is complete even when the first entry fails
  // the drive.
  for (std::size_t k = 0; k < header.decodableEntries; ++k) {
    const diskdiag::ErrorLogEntry e = diskdiag::ErrorEntryAt(log, header, k);
    // The one finding here that fails the drive; the scan stops at it, and warnings from earlier
    // entries stay in the element.
    if (e.senseKey == 0x04) {
      flags.errorLog04Pass = false;
      AddError(element, "Controller has reported a critical error in the drive error log", "");
      return false;
    }
    // Sense key 0x0B counts with code 0x47 or 0x48 alone. It clears a flag and adds a warning, and
    // the scan goes on.
    if (e.senseKey == 0x0B && (e.senseCode == 0x47 || e.senseCode == 0x48)) {
      AddWarning(element, tr("SCSI Error Logs: Parity Error. Error Time:") + formatString(" %lu", static_cast<unsigned long>(e.time)), "");
      flags.errorLog0BPass = false;
    }
    // The CAM status is looked at just for entries of kind 2; 0x01 and 0x07 warn, and 0x22 goes to
    // the debug output alone.
    if (e.kind == 2 && (e.camStatus == 0x01 || e.camStatus == 0x07)) {
      const char* key = e.camStatus == 0x01 ? "SCSI Error Logs: Selection Timeout. Error Time:"
                                            : "SCSI Error Logs: Command Timeout. Error Time:";
      AddWarning(element, tr(key) + formatString(" %lu", static_cast<unsigned long>(e.time)), "");
      flags.errorLogCAMPass = false;
    } else if (e.kind == 2 && e.camStatus == 0x22) {
      debugPrint("SCSI Error Logs: data overrun or underrun at time %lu\n", static_cast<unsigned long>(e.time));
    }
  }
  return true;
}

// ---- the verdict ----

void DiskDiagnosis::Analyze(XmlObject& element) {
  auto* disk = dynamic_cast<RaidDisk*>(currentDrive);
  // True for the disks IdentifyFailedDrives made, not for the array's listed ones. It must be set
  // before the flags are printed and judged.
  flags.amberLightOn = disk && disk->IsDiagnosisOwned();
  element.setStringAttribute("DiskDiagnosisFlags", diskdiag::FlagsText(flags));
  const diskdiag::Verdict verdict = diskdiag::Judge(flags, currentDrive->IsSataDrive());
  // Replaces the volume's state, which the element brought along from the model.
  element.setAttribute("currentState", verdict.state);
  if (verdict.furtherTroubleshooting) AddInfo(element, tr("Further troubleshooting required."));
  AddFormattedTextFile(element, verdict.page);
  if (std::strcmp(verdict.state, "failed") == 0) {
    const std::string note = tr("Pellix Diagnostics Note") + tr(": ") + currentDrive->GetCaptionName() + "-" +
                             tr("Diagnosis") + tr(": ") + tr("Failed");
    // If the log message cannot be written, the note goes out as an event of the current test
    // component, when there is one.
    try {
      LogImlMessage(note);
    } catch (...) {
      if (TestComponent* component = currentTestComponent) component->SendDiagEvent(note, "");
    }
  }
  // Both LED actions are offered whatever the verdict, so a drive that passed can be located too.
  AddDeviceAction(element, "LED_Start", tr("Start Drive Identity LED"), device, currentDrive);
  AddDeviceAction(element, "LED_Stop", tr("Stop Drive Identity LED"), device, currentDrive);
  AddFormattedTextFile(element, "diskbench.hddidentifydrive.htm");
}
