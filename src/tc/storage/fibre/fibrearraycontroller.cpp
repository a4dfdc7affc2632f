#include "tc/storage/fibre/fibrearraycontroller.h"

#include <algorithm>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/component/storageclass.h"
#include "tc/storage/fibre/fibreadapter.h"

ZUN_REGISTER_PERSISTENT_NAMED(FibreArrayController, "FibreArrayController");

FibreArrayController& FibreLaciSide::self() { return static_cast<FibreArrayController&>(*this); }

void FibreLaciSide::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  FibreArrayController& controller = self();
  try {
    controller.FibreNode::Serialize(stream, storing, version);
  } catch (...) {
    // Ports read before the failure are still the controller's.
    if (!storing) controller.adoptPorts();
    throw;
  }
  if (!storing) controller.adoptPorts();
  LaciDevice::Serialize(stream, storing, version);
}

void FibreLaciSide::Assign(const Persistent& other) { assignSameClass(&self(), other); }

Persistent* FibreLaciSide::Clone() const {
  return new FibreArrayController(static_cast<const FibreArrayController&>(*this));
}

FibreArrayController::FibreArrayController() = default;

FibreArrayController::FibreArrayController(std::uint16_t controllerNumber, const std::string& name,
                                           const std::uint8_t* wwn, FibreAdapter* owner, std::uint8_t bus,
                                           std::uint8_t target, std::uint8_t lun)
    : FibreNode(wwn, owner), FibreLaciSide(controllerNumber, name, owner, bus, target, lun, nullptr) {
  std::uint8_t* id = IdControllerData();
  IdentifyController(id);
  const std::size_t at = laci::firmwareRevision;
  SetRevision(formatString("%c%c%c%c", id[at], id[at + 1], id[at + 2], id[at + 3]));
  SetPciLocation(platform::readLe32(id + laci::boardId));
  FindPciSlotInfo();
  SenseSubsystemInfo(SubsystemInfoData());
}

FibreArrayController::FibreArrayController(const FibreArrayController& other)
    : FibreNode(other), FibreLaciSide(other), portOwners(other.portOwners) {}

FibreArrayController::~FibreArrayController() = default;

void FibreArrayController::adoptPorts() {
  std::list<std::shared_ptr<FibrePort>> owners;
  auto holder = [](std::list<std::shared_ptr<FibrePort>>& list, FibrePort* port) {
    return std::find_if(list.begin(), list.end(), [port](const auto& owner) { return owner.get() == port; });
  };
  for (FibrePort* port : ports) {
    if (!port || holder(owners, port) != owners.end()) continue;
    auto known = holder(portOwners, port);
    if (known != portOwners.end())
      owners.push_back(*known);
    else
      owners.emplace_back(port);
  }
  portOwners = std::move(owners);
}

void FibreArrayController::AddPort(FibrePort* port) {
  if (!port) return;
  FibreNode::AddPort(port);
  adoptPorts();
}

void FibreArrayController::DoID(XmlObject& element, bool catalogOnly) {
  debugPrint("ID  of Fibre Controller\n");
  LaciID(element, catalogOnly);
  AppendNodeXml(element);
}

std::string FibreArrayController::GetCaptionName() const { return getLocalizedString("Fibre Channel Array Controller"); }

std::uint8_t FibreArrayController::SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                                            std::uint32_t bufferLength, int direction) {
  SetLastCdb(cdb, cdbLength);
  if (!owner)
    throw ZunError("No Fibre Channel adapter", GetName() + ": no adapter reaches node " + formatWwnDashed(wwn), "");
  return owner->PassThrough(*this, cdb, cdbLength, buffer, bufferLength, direction);
}

std::uint8_t FibreArrayController::PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                               std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  if (ports.empty())
    throw ZunError("No fibre channel port selected",
                   getLocalizedString("No port selected for Fibre Channel Node") + " " + formatWwnDashed(wwn), "");
  if (!selected) selected = ports.front();
  if (!owner)
    throw ZunError("No Fibre Channel adapter", GetName() + ": no adapter reaches node " + formatWwnDashed(wwn), "");
  return owner->PassThrough(device, cdb, cdbLength, buffer, bufferLength, direction);
}

int FibreArrayController::SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
                                   std::uint16_t, std::uint8_t unit, int direction) {
  // The CDB carries 16 bits of length: a longer transfer would move fewer bytes than asked.
  if (length > 0xFFFF)
    throw ZunError("LACI driver reported problem",
                   GetName() + formatString(": LACI command %02Xh of %u bytes is longer than a CDB can carry", code,
                                            static_cast<unsigned>(length)),
                   "");
  const auto cdb = laciRequestCdb(code, static_cast<std::uint16_t>(length), block, unit);
  const std::uint8_t status = SendScsi(cdb.data(), static_cast<std::uint32_t>(cdb.size()), buffer, length, direction);
  if (status != 0)
    throw ZunError("LACI driver reported problem",
                   GetName() + formatString(": LACI command %02Xh ended with SCSI status %02Xh", code, status), "");
  return 0;
}
