// The disk diagnosis of an array controller's logical volume: for every member drive, and every drive
// the controller reports failed in the volume, it reads what the drive and the controller kept about the
// drive's life (SMART and self-test log pages, the controller's identify reply, counters and error log),
// gives a verdict with a result page, notes a failure in the maintenance log, offers the identity-LED
// actions and keeps a ring of its records in the drive's application client log page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/component/diagnosis.h"

class LaciDevice;
class LogicalVolume;
class RaidDisk;
class ScsiDevice;

// The outcome of one drive's checks; its 12 bytes (ToBytes) are the record kept on the drive.
struct DiskDiagnosisFlags {
  bool diagnosisComplete = false;
  bool smartLogsAvailable = false;
  bool smartLogsPass = false;
  bool dstLogsAvailable = false;
  bool dstLogsPass = false;
  bool mnpLogsAvailable = false;
  bool mnpLogsPass = false;
  bool mnpAbortedCommandFailuresPass = false;
  bool errorLogsAvailable = false;
  bool errorLogsPass = false;
  bool errorLog04Pass = false;
  bool errorLog0BPass = false;
  bool errorLogCAMPass = false;
  bool physicalConfigAvailable = false;
  bool aclLogsAvailable = false;
  bool smartTripped = false;
  bool amberLightOn = false;
  std::uint8_t lastFailureReason = 0;
  std::uint32_t timeStamp = 0;

  static constexpr std::size_t size = 12;
  void ToBytes(std::uint8_t* bytes) const;
  void FromBytes(const std::uint8_t* bytes);
  // Every check's bit clear, the previous record's stamp and log availability kept: the state each drive
  // starts from.
  void ClearChecks();
};

namespace diskdiag {

// The record ring of the application client page (parameter 000Ch).
inline constexpr std::uint8_t aclPage = 0x0F;
inline constexpr std::uint16_t aclParameter = 0x000C;
inline constexpr std::uint16_t aclReadLength = 260;
inline constexpr std::size_t aclFileSize = 256;
inline constexpr std::uint8_t aclRecordSize = 12;
inline constexpr std::uint8_t aclRingSize = 20;
inline constexpr std::size_t errorLogSize = 2048;

// "diagnosisComplete: 1,<35 blanks>smartLogsAvailable: 0, ..." as the result element carries it.
std::string FlagsText(const DiskDiagnosisFlags& flags);

struct Verdict {
  const char* state;  // "passed", "failed", "unavailable"
  const char* page;
  bool furtherTroubleshooting;
};
Verdict Judge(const DiskDiagnosisFlags& flags, bool sata);
// The warranty warning: its lead text (ending in the opening parenthesis) closed around the support address.
std::string WarrantyText(const std::string& lead, const std::string& address);
bool IsCriticalFailureReason(std::uint8_t reason);

// 2, 1 or 0 by the drive's power-on months; "sata" drives have the shorter warranty.
std::uint8_t WarrantyState(float months, bool sata);

// The counter rules of the controller's monitor-and-performance data (256 bytes): the first failing
// rule's caption key (none: empty) and the aborted-command count.
struct CounterFinding {
  std::string failure;
  std::uint16_t abortedCommands = 0;
  std::uint32_t powerOnMinutes = 0;
};
CounterFinding JudgeCounters(const std::uint8_t* mnp, bool hardware, bool format, bool predictive);

// The header of the controller's error log and what of it lies inside the 2048 bytes.
struct ErrorLogHeader {
  std::uint8_t entrySize = 0;
  std::uint16_t capacity = 0;
  std::uint8_t nextIndex = 0;
  std::uint32_t logged = 0;
  std::size_t validEntries = 0;     // as the header counts them
  std::size_t decodableEntries = 0;  // of those, the ones that end inside the log
  bool hasServiceTime = false;
  std::uint32_t serviceTime = 0;
};
ErrorLogHeader DecodeErrorLogHeader(const std::uint8_t* log, std::size_t size);
struct ErrorLogEntry {
  std::uint8_t kind, opcode, scsiStatus, camStatus, senseKey, qualifier, senseCode, blockByte;
  std::uint32_t block, time;
  std::uint16_t info;
};
ErrorLogEntry ErrorEntryAt(const std::uint8_t* log, const ErrorLogHeader& header, std::size_t index);

// The self-test results page's parameters as the check reads them: the warnings' details, and whether a
// result 3 to 7 fails the drive.
struct SelfTestFinding {
  bool pageCodeOk = true;
  std::vector<std::string> warnings;
  bool failed = false;
};
SelfTestFinding ScanSelfTests(const std::uint8_t* page, std::size_t size);

// Whether the page list (page 00h, `size` bytes returned) names `code`.
bool ListsPage(const std::uint8_t* list, std::size_t size, std::uint8_t code);

// Puts the record into the ring of a page read back (at least 260 bytes) and sets the header for
// LOG SELECT.
void AddAclRecord(std::uint8_t* page, const DiskDiagnosisFlags& flags);

// A file-name part from a drive's serial number: only [A-Za-z0-9._-] kept; the drive's name (itself
// cut so) when nothing of the serial is left, or the serial names no drive of its own.
std::string FileNamePart(const std::string& serial, bool hasSerial, const std::string& deviceName);

}  // namespace diskdiag

class DiskDiagnosis : public Diagnosis {
 public:
  DiskDiagnosis();
  DiskDiagnosis(const std::string& name, Device* device);
  // The drives it made itself are copied, so each copy deletes only its own.
  DiskDiagnosis(const DiskDiagnosis& other);
  DiskDiagnosis& operator=(const DiskDiagnosis&) = delete;
  ~DiskDiagnosis() override;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DiskDiagnosis"; }
  Persistent* Clone() const override { return new DiskDiagnosis(*this); }

  bool DoRun(XmlObject& command, XmlObject& result) override;
  // Every member of the volume's array, then the drives the controller reports failed in the volume;
  // the list is emptied first.
  void CollectDrives();
  virtual void IdentifyFailedDrives();
  virtual void AddDrive(Device* drive) { drives.push_back(drive); }
  virtual bool CheckSMARTLogs(XmlObject& element);
  virtual bool CheckDSTLogs(XmlObject& element);
  virtual bool CheckMnPLogs(XmlObject& element);
  virtual bool CheckErrorLogs(XmlObject& element);
  virtual void Analyze(XmlObject& element);
  virtual void UpdateAclLogs(XmlObject& element);
  virtual void ComputePowerOnTime();

  bool isLogSupported(std::uint8_t page);
  bool isSMART_Supported() { return isLogSupported(0x2F); }
  bool isDST_LogSupported() { return isLogSupported(0x10); }
  bool isACL_Supported() { return isLogSupported(diskdiag::aclPage); }

  std::list<Device*> GetDrives() const { return drives; }
  const DiskDiagnosisFlags& GetFlags() const { return flags; }
  float GetPowerOnMonths() const { return power_on_time_months; }
  std::uint8_t GetWarrantyState() const { return warrantyState; }

  // The address shown in the warranty note (diagconfig.xml: the storage component's diskDiagnosis
  // element, attribute supportAddress); empty without one. A file there but unusable throws ZunError
  // naming it (see loadNamedList).
  static std::string SupportAddress(const std::string& configFile = "diagconfig.xml");

 private:
  void clearDrives();
  void bindVolume();
  void diagnoseDrive(Device* drive, const XmlObject& model, XmlObject& result);
  void readPhysicalConfiguration();
  // The current drive's part of the file names.
  std::string fileNamePart(const XmlObject& element) const;

  std::vector<std::uint8_t> pageBuffer;
  std::vector<std::uint8_t> mnpBuffer;
  std::vector<std::uint8_t> errorLogBuffer;
  DiskDiagnosisFlags flags;
  LogicalVolume* logicalVolume = nullptr;
  ScsiDevice* currentDrive = nullptr;
  LaciDevice* controller = nullptr;
  float power_on_time_months = 0;
  std::uint8_t warrantyState = 2;
  std::list<Device*> drives;
  // Of those, the ones this diagnosis made (the offline drives), deleted with it.
  std::list<Device*> ownDrives;
  // Whether the current drive's serial number is its own (not "Unavailable" or "Not applicable").
  bool currentHasSerial = false;
};
