#include "tc/storage/arrays/raiddisk.h"

#include <cstring>
#include <new>
#include <sstream>
#include <typeinfo>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddrivepages.h"
#include "tc/storage/tests/storagetests.h"

ZUN_REGISTER_PERSISTENT(RaidDisk);

RaidDisk::RaidDisk() : testFlag(true) {}

RaidDisk::RaidDisk(const std::string& name, ScsiDevice* controller, std::uint8_t bus, std::uint8_t target,
                   std::uint8_t lun, const std::uint8_t* address, bool makeUnique)
    : ScsiDisk(name, controller, bus, target, lun, address, makeUnique), classWord("scsiDisk"), testFlag(true) {}

RaidDisk::RaidDisk(const std::string& name, ScsiDevice* controller, const std::uint8_t* reply, bool makeUnique)
    : ScsiDisk(name, controller, reply[laci::physicalBus], reply[laci::physicalTarget], 0, nullptr, makeUnique),
      physConfigValid(true),
      classWord("scsiDisk"),
      testFlag(true) {
  std::memcpy(laciPhysConfig, reply, sizeof laciPhysConfig);
}

RaidDisk::RaidDisk(const RaidDisk& other)
    : ScsiDisk(other),
      array(other.array),
      physConfigValid(other.physConfigValid),
      diagnosisOwned(other.diagnosisOwned),
      classWord(other.classWord),
      testFlag(other.testFlag) {
  if (physConfigValid) std::memcpy(laciPhysConfig, other.laciPhysConfig, sizeof laciPhysConfig);
  for (std::size_t i = 0; i < 3; ++i) mnpTexts[i] = other.mnpTexts[i];
}

void RaidDisk::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const RaidDisk*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  RaidDisk copy(*source);
  this->~RaidDisk();
  new (this) RaidDisk(copy);
}

void RaidDisk::Assign(const PersistentByProxy& other) {
  if (auto* source = dynamic_cast<const RaidDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void RaidDisk::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDisk::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(array);
    out.writeString(classWord);
  } else {
    iptstream& in = stream.input();
    in.readObjectPointer(array);
    in.readString(classWord);
    mnpValid = false;
  }
  LaciDevice::StreamBytes(stream, storing, laciPhysConfig, sizeof laciPhysConfig);
  if (storing) {
    optstream& out = stream.output();
    out.writeByte(physConfigValid ? 1 : 0);
    out.writeByte(diagnosisOwned ? 1 : 0);
    for (const std::string& t : mnpTexts) out.writeString(t);
    return;
  }
  iptstream& in = stream.input();
  physConfigValid = in.readByte() != 0;
  diagnosisOwned = in.readByte() != 0;
  for (std::string& t : mnpTexts) in.readString(t);
}

LaciDevice* RaidDisk::laciController() const { return dynamic_cast<LaciDevice*>(GetAdapter()); }

bool RaidDisk::isPlainQaci() const {
  auto* qaci = dynamic_cast<QaciDevice*>(GetAdapter());
  return qaci && qaci->IsNotYBX2000s();
}

std::string RaidDisk::replyField(std::size_t offset, std::size_t width) const {
  const char* field = reinterpret_cast<const char*>(laciPhysConfig + offset);
  return std::string(field, strnlen(field, width));
}

std::uint8_t* RaidDisk::GetPhysicalDriveInfo() {
  if (!physConfigValid) {
    LaciDevice* controller = laciController();
    if (!controller) throw ZunError("No array controller", GetName(), "");
    controller->SendIdPhysical(laciPhysConfig, GetBusID(), GetDevID());
    physConfigValid = true;
  }
  return laciPhysConfig;
}

void RaidDisk::ReadMnpData() {
  mnpValid = false;
  std::memset(mnpData, 0, sizeof mnpData);
  LaciDevice* controller = laciController();
  if (!controller) throw ZunError("No array controller", GetName(), "");
  controller->SenseMonitorPerformance(mnpData, GetBusID(), GetDevID());
  mnpValid = true;
  const std::size_t at[3][2] = {{0, 20}, {20, 8}, {28, 40}};
  for (std::size_t i = 0; i < 3; ++i) {
    const char* text = reinterpret_cast<const char*>(mnpData + at[i][0]);
    mnpTexts[i].assign(text, strnlen(text, at[i][1]));
  }
}

std::string RaidDisk::GetModel() {
  if (!physConfigValid) return ScsiDisk::GetModel();
  std::istringstream words(replyField(laci::physicalModel, 40));
  std::string word, model;
  while (words >> word) model += (model.empty() ? "" : " ") + word;
  return model;
}

std::string RaidDisk::GetSerialNumber() {
  if (!physConfigValid) return ScsiDisk::GetSerialNumber();
  return trimString(replyField(laci::physicalSerialNumber, 40));
}

std::string RaidDisk::GetRevision() {
  if (!physConfigValid) return ScsiDisk::GetRevision();
  const std::string field = replyField(laci::physicalFirmware, 8);
  std::istringstream words(field);
  std::string word;
  return words >> word ? word : field;
}

std::uint8_t RaidDisk::GetDeviceType() {
  if (isPlainQaci()) return ScsiDisk::GetDeviceType();
  return laciPhysConfig[laci::physicalDeviceType] < 4 ? 0 : 255;
}

bool RaidDisk::IsRemovable() { return isPlainQaci() ? ScsiDisk::IsRemovable() : false; }

std::uint8_t RaidDisk::Inquiry(std::uint8_t pageCode, std::uint8_t* buffer, std::uint32_t length) {
  try {
    return ScsiDisk::Inquiry(pageCode, buffer, length);
  } catch (...) {
    return 255;
  }
}

std::int32_t RaidDisk::GetTemperature() {
  std::uint8_t page[256] = {};
  try {
    LogSense(0x2F, page, sizeof page, 0);
  } catch (...) {
    std::memset(page, 0, sizeof page);
  }
  if (auto t = raiddrive::InformationalExceptionsTemperature(page, sizeof page)) return *t;
  physConfigValid = false;
  try {
    GetPhysicalDriveInfo();
  } catch (...) {
    return 0;
  }
  const std::uint8_t t = raiddrive::PhysicalDriveTemperature(laciPhysConfig, sizeof laciPhysConfig);
  if (t == 0) return 0;
  debugPrint("RaidDisk::laciPhysConfig.current_temperature = %d\n", t);
  return t;
}

void RaidDisk::AddAddressProperties(XmlObject& element) {
  LaciDevice* controller = laciController();
  if (!controller || controller->IsSasFamily()) return;
  ScsiDisk::AddAddressProperties(element);
}

std::int32_t RaidDisk::GetRotationRate() {
  GetPhysicalDriveInfo();
  const std::uint32_t rate = platform::readLe32(laciPhysConfig + laci::physicalRotationRate);
  if (rate != 0) return static_cast<std::int32_t>(rate);
  return ScsiDisk::GetRotationRate();
}

std::int32_t RaidDisk::GetLinkRate() {
  if (const std::int32_t given = ScsiDisk::GetLinkRate()) return given;
  // Phy 0's negotiated rate, the one the drive's page shows.
  try {
    return GetPhysicalDriveInfo()[laci::physicalLinkRate];
  } catch (const ZunError&) {
    return 0;
  }
}

bool RaidDisk::IsUnitReady() {
  if (!ScsiDisk::IsUnitReady()) return false;
  return !array || array->AreVolumesReady();
}

void RaidDisk::AddArrayDriveProperties(XmlObject& element, bool catalogOnly) {
  raiddrive::AddArrayDriveProperties(
      element, catalogOnly ? 1 : 0, GetBusID(), GetDevID(), [this] { ReadMnpData(); }, [this] { GetPhysicalDriveInfo(); },
      [this] {
        return raiddrive::Replies{laciPhysConfig, sizeof laciPhysConfig, physConfigValid, mnpData, sizeof mnpData, mnpValid};
      },
      raiddrive::ViewOf(GetAdapter()));
}

void RaidDisk::DoID(XmlObject& element, bool catalogOnly) {
  debugPrint("******************ID  of Raid Disk\n");
  auto* qaci = dynamic_cast<QaciDevice*>(GetAdapter());
  if (qaci && !qaci->IsNotYBX2000s()) testFlag = false;
  auto warnInto = [&element](const ZunError& error) {
    element.addText(ZunWarning(error.caption, error.text).toString());
  };
  try {
    ScsiDisk::ToXml(element, catalogOnly);
  } catch (const ZunError& error) {
    warnInto(error);
  }
  try {
    AddArrayDriveProperties(element, catalogOnly);
  } catch (const ZunError& error) {
    warnInto(error);
  }
  if (!testFlag || !physConfigValid) return;
  debugPrint("Checking for SAS hard drive \n");
  LaciDevice* controller = laciController();
  auto offer = [this, &element](const char* className) {
    if (Test* test = createStorageTest({className, className, "", "", "", "", 0}, this)) AddTestWithXml(test, element);
  };
  if (controller && !controller->IsSASDrive()) offer("BusSpeedTest");
  offer("SasVerLinkSpeedTest");
}
