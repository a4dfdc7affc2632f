// An array controller reached over Fibre Channel: a node behind an adapter and a LACI controller whose
// commands travel as 16-byte CDBs through that adapter. No discovery makes one; it comes back from a
// state file and identifies itself.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/fibre/fibrenode.h"

class FibreArrayController;

// The controller's identity as a Persistent; the node side keeps its own ("FibreNode").
class FibreLaciSide : public LaciDevice {
 public:
  using LaciDevice::LaciDevice;
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "FibreArrayController"; }
  Persistent* Clone() const override;

 private:
  FibreArrayController& self();
};

class FibreArrayController : public FibreNode, public FibreLaciSide {
 public:
  FibreArrayController();
  // Sends identify controller (11h) and sense subsystem information (66h) through the owner; their
  // errors leave the constructor.
  FibreArrayController(std::uint16_t controllerNumber, const std::string& name, const std::uint8_t* wwn,
                       FibreAdapter* owner, std::uint8_t bus, std::uint8_t target, std::uint8_t lun);
  // Shares the original's ports: the last controller holding a port deletes it.
  FibreArrayController(const FibreArrayController& other);
  ~FibreArrayController() override;

  using FibreLaciSide::Assign;
  using FibreLaciSide::Clone;
  using FibreLaciSide::GetClassName;
  using FibreLaciSide::GetStreamVersion;
  using FibreLaciSide::Serialize;

  std::string GetDeviceClass() const override { return "FibreArrayController"; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  std::string GetRevision() override { return ScsiDevice::GetRevision(); }
  std::string GetModel() override { return ScsiDevice::GetModel(); }
  std::string GetCaptionName() const override;
  // Through the owning adapter; a controller without one refuses.
  std::uint8_t SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                        std::uint32_t bufferLength, int direction) override;
  // For a device behind the controller: the first port is selected when none is; refused without ports.
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                           std::uint32_t bufferLength, int direction) override;
  // As a 26h/27h CDB; a transfer longer than the CDB's 16-bit length, or a SCSI status other than GOOD,
  // is an error.
  int SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
               std::uint16_t count, std::uint8_t unit, int direction) override;
  std::uint32_t GetCacheSizeDivisor() override { return 1; }
  void AddPort(FibrePort* port) override;

 private:
  friend class FibreLaciSide;
  // Holds every listed port once; a port no longer listed is released.
  void adoptPorts();

  std::list<std::shared_ptr<FibrePort>> portOwners;
};
