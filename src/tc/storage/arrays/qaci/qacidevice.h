// An array controller driven through the QACI command interface: a LACI controller whose commands are
// wrapped into QACI requests and sent through the miniport of its SCSI port. A host controller has the
// port; an external controller is reached through its host; a PCI-only controller can be shown but
// takes no command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/passthrough/arraydrivers.h"

class QaciDevice;

// Record files of serial numbers: kind 1 the controllers' "QN.xml", kind 2 the chassis' "YBX.xml".
// The record is named by the prefix and the number of records already there.
bool AppendSerialNumberRecord(QaciDevice* controller, const std::string& file, const std::string& caption,
                              const std::string& serial, int kind);
// A JBOD enclosure's 48 bytes of version texts, through the device's own command road; the SCSI status
// (the bytes stay zeros when it is not 0).
std::uint8_t ReadSASJBODVersions(ScsiDevice& device, std::uint8_t* buffer);
// An identity item of a JBOD enclosure: direction 1 reads (at least 1,024 bytes), 2 writes (at least
// 10); anything else sends nothing and answers FFh. The SCSI status.
std::uint8_t ReadWriteJBODNvram(ScsiDevice& device, int direction, std::uint8_t item, std::uint8_t* buffer,
                        std::uint16_t length);

// A hex page: `element` becomes a "structure" of rows of 16 bytes, each a property "%04X - %04X", with
// the bytes' letters and digits beside them when asked.
void AppendHexDump(XmlObject& element, const std::uint8_t* data, std::size_t length, bool withCharacters);
void AppendHexDumpRow(XmlObject& element, const std::uint8_t* data, std::uint16_t offset, std::size_t count,
                      bool withCharacters);
// An ASCII letter or digit stays, anything else is '.'.
char PrintableOrDot(char c);

// The QACI LUN address: any non-zero byte among the first `count`; the bus and target it names.
bool HasNonZeroByte(const std::uint8_t* bytes, int count);
std::uint16_t QaciAddressBus(const std::uint8_t* address);
std::uint16_t QaciAddressTarget(const std::uint8_t* address);
// A device's 16-byte address made of an 8-byte LUN address (the rest zero).
std::array<std::uint8_t, ScsiDevice::addressSize> QaciDeviceAddress(const std::uint8_t* lun);

class QaciDevice : public LaciDevice {
 public:
  static constexpr std::size_t lunListSize = 2056;
  static constexpr std::uint32_t maxLuns = 256;
  static constexpr std::uint16_t requestTimeout = 60;
  static constexpr std::uint64_t requestTag = 0x3400;
  // The controller's own LUN address: C0000000h, then four zero bytes.
  static const std::uint8_t controllerAddress[8];

  QaciDevice();
  // The catalog's prototype: no hardware is reached.
  explicit QaciDevice(const std::string& name);
  // A host controller on a SCSI port: identified (11h, INQUIRY), located and its subsystem read (66h).
  QaciDevice(std::uint16_t port, const std::string& name);
  // An external controller behind `adapter`, at the LUN address of its entry in the host's list.
  QaciDevice(const std::string& name, QaciDevice* adapter, const std::uint8_t* address);
  // A controller known only from the PCI summary; nothing is sent.
  QaciDevice(const std::string& name, std::uint8_t pciBus, std::uint8_t pciDevice, std::uint8_t pciFunction,
             std::uint8_t pciSlot);
  // The world wide name is the copy's own to find.
  QaciDevice(const QaciDevice& other);
  ~QaciDevice() override;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QaciDevice"; }
  Persistent* Clone() const override { return new QaciDevice(*this); }
  std::string GetDeviceClass() const override { return "QaciDevice"; }
  // The INQUIRY data's, not the LACI texts.
  std::string GetRevision() override { return ScsiDevice::GetRevision(); }
  std::string GetModel() override { return ScsiDevice::GetModel(); }
  std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                        std::uint32_t bufferLength, int direction) override;
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                           std::uint8_t* buffer, std::uint32_t bufferLength, int direction) override;
  std::string GetDriverPath(std::int32_t) override { return qaciDriver.GetDevicePath(); }
  // A LACI command in a QACI CDB; only the length's low 16 bits reach the controller.
  int SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
               std::uint16_t count, std::uint8_t unit, int direction) override;
  std::uint32_t GetCacheSizeDivisor() override { return 1; }
  // The identification report: caption by slot, serial number, PCI location and technical details.
  void DoID(XmlObject& element, bool catalogOnly) override;

  virtual void CallDriverHook() {}
  // The PCI location from the driver and the controller's element of the PCI summary.
  virtual void LocatePciDevice();
  // Buses count from 1 here; bus 0 has no drive number (-1).
  virtual std::int32_t GetDriveNumber(std::uint16_t bus, std::uint16_t target);
  using ScsiDevice::GetDriveNumber;
  virtual bool QueryDriver(int) { return true; }
  virtual std::uint8_t RunControllerDiagnostic(std::uint8_t test, std::uint16_t parameter, std::uint16_t value);
  // 26h reads (the buffer zeroed first), 27h writes.
  virtual std::uint8_t ReadWriteI2CDevice(std::uint8_t operation, std::uint8_t i2cAddress, std::uint8_t* buffer,
                                          std::uint16_t length, std::uint16_t offset);
  // The one road to the controller: a request at that LUN address through the host's channel.
  virtual std::uint8_t SendQaciCommand(const std::uint8_t* address, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                       std::uint8_t* buffer, std::uint32_t bufferLength, int direction);

  // Inserts a device into the component's set; false when the set refused it (and deleted it).
  using AddToDeviceSet = std::function<bool(Device*)>;
  // One controller per port of the QACI channel; the active ones find what lies behind them; every
  // controller and its devices get their discovery elements. Errors become error elements of `xml`.
  static void IdentifyAll(XmlObject& xml, const AddToDeviceSet& devices, std::vector<Device*>& qaciList);
  // The external controllers among the physical LUNs.
  void DiscoverExternalControllers();
  // The logical LUNs become volumes of their owners (this controller or its active external one); each
  // goes into the set before its array lists it. A faulty entry is skipped.
  void DiscoverLogical(const AddToDeviceSet& devices);
  // The physical LUNs: drives by bay number (created in ascending bay order, numbered by the shared
  // disk counter, filed in their arrays); tapes and backplanes wait for their classes. A faulty entry
  // is skipped.
  void DiscoverPhysical(XmlObject& xml, const AddToDeviceSet& devices);
  // The listed backplane products among the enclosures behind the controller become backplanes (in the
  // factory); others are left out.
  void DiscoverEnclosures(XmlObject& xml, const AddToDeviceSet& devices);
  // The discovery elements of the controller, its volumes and drives and its external controllers;
  // false when the set refused (and deleted) the controller.
  bool PublishDevices(XmlObject& xml, const AddToDeviceSet& devices);
  // The controller's world wide name (and the SAS expander's) as properties of `parent`; with blocks, the
  // first eight digits and the last one besides.
  void AddWWName(XmlObject& parent, bool withBlocks);
  // The counter of the external controllers' captions, reset by each identification.
  static std::uint32_t externalControllerCounter;

  // The controller's tests (qacitestlist.h), each added with its catalog entry in `deviceXml`.
  virtual void AddTests(XmlObject& deviceXml, bool catalogRequested);

  // Manufacturing view (factory mode): which pages a controller family gets, in their order; a step
  // that fails leaves its problem record and the next one follows.
  virtual void AddFactoryProperties(XmlObject& deviceXml);
  // One NVRAM area as a hex page; unless rawOnly, the product name, AutoRev, assembly and serial number
  // found in its records. A read that fails throws: its zeros are no reading.
  void AddNvramInformation(XmlObject& parent, std::uint8_t code, std::uint8_t rawOnly);
  // The cache module's SPD EEPROM as a hex page.
  void AddCacheSpdDump(XmlObject& parent);
  // The battery PIC's register image (at least 16 bytes) as the page "PIC<n>".
  void AddPicInformation(XmlObject& parent, std::uint8_t picNumber, const std::uint8_t* image, std::uint16_t length);
  // The PIC at location C9h (cache battery) or CDh (board battery), as flat properties.
  void ReadPic(XmlObject& parent, std::uint8_t location);
  void ReadCpldVersion(XmlObject& parent);
  void ReadDiagRomVersion(XmlObject& parent);
  void ReadSiliconRevisions(XmlObject& parent);
  // The first expander's ASIC revision (its inquiry byte 36), through the enclosure services.
  void ReadSASCtrlExpSiliconRevisions(XmlObject& parent);
  // The controller's backplane's inquiry bytes 44-47 in hex; "00000000" when none answers.
  std::string ReadBootstrapNvramRevision();

  // The backplane processor among the physical LUNs (type 03h) and the disks beside it, by entry index.
  static constexpr std::size_t backplaneSummarySize = 31;
  // What a page read or write answers when the controller failed it: never a good status.
  static constexpr std::uint8_t backplanePageFailed = 0xFE;
  std::uint16_t GetLunTarget(int index);
  // A fresh LUN report; the last processor entry wins.
  bool FindBackplaneProcessor(int* count, int* index);
  // Vendor, product and revision of the first processor entry, each with a zero after it.
  bool GetBackplaneInquiry(std::uint8_t* summary);
  // The SCSI status (2 as 0); a failed command or an entry that is not there: backplanePageFailed.
  std::uint8_t ReadBackplanePage(int index, std::uint8_t page, std::uint8_t* buffer, std::uint16_t length);
  std::uint8_t WriteBackplanePage(int index, std::uint8_t page, std::uint8_t* buffer, std::uint16_t length);
  // FFh for an invalid page; nothing is written to a slot without a drive.
  std::uint8_t SetSlotLeds(int index, std::uint8_t page, std::uint8_t state);
  std::uint8_t SetSlotLedStates(int index, std::uint8_t page, const std::uint8_t* states);
  bool IdentifyDiskAt(int index, std::uint32_t* target, std::uint8_t* buffer);
  // Zeros over the blocks first to first + count - 1 of a disk entry; false for any other entry.
  bool EraseDiskBlocks(int index, std::uint32_t first, std::uint32_t count);

  // Fill the 2056-byte buffer; the count is the list's entries, at most 256.
  void ReportLogicalLuns(std::uint8_t* buffer, std::uint32_t& count);
  // The base's configuration, then the volume the LUN list names that it did not before ("Volume Not
  // Found" when none): the caller owns it.
  LogicalVolume* ConfigureVolume(std::uint8_t level, std::uint32_t size, std::list<ScsiDevice*> drives) override;
  void ReportPhysicalLuns(std::uint8_t* buffer, std::uint32_t& count);
  void DisableSenseReporting();
  void EnableSenseReporting();
  std::uint8_t GetDiagnosticResult(std::uint8_t* buffer);
  // Ends the command another thread waits in on this controller's channel (it fails, 995).
  void CancelPendingCommand();
  std::uint8_t ReadDiagnosticData(std::uint8_t* buffer, std::uint32_t length);
  std::uint8_t GetDiagnosticStatus();
  // The CSMI phy information (2052 bytes) through the controller; false when CSMI refused it.
  bool GetCsmiPhyInfo(std::uint8_t* buffer);

  // The controller that owns volumes and drives in a redundant pair.
  bool IsActiveController() const;
  // Family B: the boards 3240103Dh to 324A103Dh.
  bool IsExtendedSubsystem() const { return IsSubsystem3240To324A(); }
  bool IsNotYBX2000s() { return GetModel().find("YBX2000s") == std::string::npos; }
  std::string GetWWName() const { return wwName; }
  void SetWWName(const std::string& name) { wwName = name; }
  bool IsSataBulk() const { return sataBulk != 0; }
  void SetSataBulk(bool on) { sataBulk = on ? 1 : 0; }
  bool IsDriverAttached() const { return driverAttached != 0; }
  QaciDevice* GetParentController() const { return parentController; }
  QaciDriver& GetQaciDriver() { return qaciDriver; }
  const XmlObject& GetPciElement() const { return pciElement; }
  void SetPciElement(const XmlObject& element) { pciElement = element; }
  bool HasSuperCap() const { return superCap != 0; }
  void SetSuperCap(bool on) { superCap = on ? 1 : 0; }
  std::uint8_t* PhysicalLuns() { return physicalLuns; }
  std::uint8_t* LogicalLuns() { return logicalLuns; }
  std::uint32_t GetPhysicalLunCount() const { return physicalLunCount; }
  std::uint32_t GetLogicalLunCount() const { return logicalLunCount; }
  void SetLunCounts(std::uint32_t physical, std::uint32_t logical) {
    physicalLunCount = physical;
    logicalLunCount = logical;
  }
  void AddExternalController(QaciDevice* controller) { externalControllers.push_back(controller); }
  const std::list<QaciDevice*>& GetExternalControllers() const { return externalControllers; }

 private:
  const std::uint8_t* physicalEntry(int index) const;
  std::uint8_t entryType(int index, std::uint8_t* inquiry);
  std::uint8_t backplanePage(bool write, int index, std::uint8_t page, std::uint8_t* buffer, std::uint16_t length);
  void reportLuns(std::uint8_t opcode, std::uint8_t* buffer, std::uint32_t& count);
  std::uint8_t sendVendor42(std::uint8_t subcode, std::uint8_t last, std::uint8_t* buffer, std::uint32_t length,
                            int direction);

  QaciDriver qaciDriver;
  std::uint8_t physicalLuns[lunListSize] = {};
  std::uint8_t logicalLuns[lunListSize] = {};
  std::list<QaciDevice*> externalControllers;
  std::uint32_t physicalLunCount = 0;
  std::uint32_t logicalLunCount = 0;
  std::string wwName;
  std::uint8_t reserved[8] = {};
  QaciDevice* parentController = nullptr;
  std::uint8_t driverAttached = 0;
  std::uint8_t sataBulk = 0;
  XmlObject pciElement;
  std::uint8_t superCap = 0;
};
