// A SAS storage enclosure behind a QACI array controller (backplane, midplane and expander boards),
// reached only through the controller's enclosure services: its identity from the INQUIRY data and the
// manufacturing NVRAM (part 10h), the world wide names of its expanders, and its status and revisions
// (backplanestatus.cpp). The catalog's instance has no controller and writes only its test list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/scsi/scsidevice.h"

class QaciDevice;
class XmlObject;
struct BackPlaneTestRow;

class QaciBackPlane : public ScsiDevice {
 public:
  static constexpr std::uint8_t mfgNvramPart = 0x10;
  static constexpr std::uint16_t noIndex = 0xFFFF;

  QaciBackPlane();
  QaciBackPlane(const std::string& name, QaciDevice* controller, std::uint8_t busId, std::uint8_t targetId,
                std::uint8_t lun, const std::uint8_t* address);
  // The identity texts are read again by the copy's next report.
  QaciBackPlane(const QaciBackPlane& other);
  ~QaciBackPlane() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QaciBackPlane"; }
  Persistent* Clone() const override { return new QaciBackPlane(*this); }
  std::string GetDeviceClass() const override { return "QaciBackplane"; }
  void Initialize() override {}
  void Uninitialize() override {}
  void DoID(XmlObject& element, bool catalogOnly) override { ToXml(element, catalogOnly); }
  // "SCSI Backplane Processor (n)", n counting every call in the process from 1.
  std::string GetCaptionName() const override;
  bool IsEmulation() const override { return false; }
  void ToXml(XmlObject& element, bool catalogOnly) override;

  virtual QaciDevice* GetController() const { return controller; }
  virtual bool IsEmulator() const { return isEmulator != 0; }
  virtual void AddSesInfo(XmlObject& deviceXml);
  virtual void AddWorldWideNames(XmlObject& deviceXml);
  virtual void LogKazExpanderWwids(XmlObject& deviceXml);
  virtual void AddIdentity(XmlObject& deviceXml);
  virtual void AddFirmwareInfo(XmlObject& deviceXml, int componentType, const std::uint8_t* buffer);
  virtual void AddAsicRevInfo(XmlObject& deviceXml, const std::uint8_t* buffer);
  virtual void AddDiagInquiryInfo(XmlObject& deviceXml);
  virtual void AddTemperatureInfo(XmlObject& deviceXml);
  virtual void AddFanInfo(XmlObject& deviceXml);
  virtual void AddPowerSupplyInfo(XmlObject& deviceXml);
  // The enclosure tests of the list, in order (backplanetestlist.cpp).
  virtual void AddTests(XmlObject& deviceXml, bool catalogRequested);

  void SetEnclosureIndex(std::uint16_t index) { enclosureIndex = index; }
  std::uint16_t GetEnclosureIndex() const { return enclosureIndex; }
  void SetSesApi(const SESDiagApi& api) { sesApi = api; }
  bool IsExpanderCard() const { return isExpanderCard != 0; }
  const std::string& GetWwid() const { return wwid; }
  const std::string& GetChassisSerialNumber() const { return chassisSerialNumber; }
  const std::string& GetBoardSerialNumber() const { return boardSerialNumber; }
  const std::string& GetMacAddress() const { return macAddress; }

  // Each leaves its member as it was when the item is not in the image or the read fails.
  void ReadWWIDFromMfgNVRAM();
  void ReadSNFromMfgNVRAM();
  void ReadBoardSNFromMfgNVRAM();
  void ReadMacAddressFromMfgNVRAM();

  // Products starting with "YBX", or listed in the storage configuration.
  static bool IsBackplaneProductListed(const std::string& product);
  // The process-wide caption counter (raised by every caption).
  static std::int32_t captionCounter;

 private:
  bool addListedTest(XmlObject& deviceXml, const BackPlaneTestRow& row, bool catalogRequested);
  // The enclosure index given again to the tests read back with the device whose rows set it.
  void indexReadTests();
  // The manufacturing NVRAM into `buffer` (1,024 bytes, zeroed); `length` becomes the part's size when
  // it was read, and stays 1,024 otherwise.
  void readMfgNvram(std::uint8_t* buffer, std::uint16_t& length);
  // The record's data as text (to its first zero byte), or false when it is not there.
  bool readMfgText(const char* banner, const char* found, const char* caught, std::uint8_t tag, std::uint8_t subtag,
                   std::string& member);
  void addElements(XmlObject& deviceXml, std::uint8_t elementType);

  QaciDevice* controller = nullptr;
  std::uint16_t enclosureIndex = 0;
  SESDiagApi sesApi;
  std::uint8_t isEmulator = 0;
  std::uint8_t isExpanderCard = 0;
  std::string wwid;
  std::string chassisSerialNumber;
  std::string macAddress;
  std::string boardSerialNumber;
};

// The decoders of the enclosure's diagnostic inquiry buffer and element status, each held to the bytes
// it is given.
namespace backplanestatus {
inline constexpr std::size_t diagInquirySize = 1024;
// The firmware revision properties of one component type (0-9): key(k), caption (k).
void AddFirmwareRevisions(XmlObject& deviceXml, int componentType, const std::uint8_t* buffer, std::size_t size);
// One "expAsicRev<k>" structure per expander ASIC descriptor.
void AddAsicRevisions(XmlObject& deviceXml, const std::uint8_t* buffer, std::size_t size);
// One structure per element of that type (2, 3 or 4) among the `count` whose 4 bytes lie in `size`.
void AddElements(XmlObject& deviceXml, std::uint8_t elementType, const std::uint8_t* elements, std::size_t count,
                 std::size_t size);
std::string ElementStatusText(std::uint8_t code);
}  // namespace backplanestatus
