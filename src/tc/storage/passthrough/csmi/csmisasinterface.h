// The management requests of the published CSMI interface, sent to a controller through a driver's
// `SendCsmi`: each builds its request, swallows whatever the driver throws and answers the request's
// ReturnCode (0 success), copying the reply into the caller's structure only on success.
#pragma once

#include <cstdint>

#include "common/streams/persistent.h"

class ScsiDriver;

class CsmiSasInterface : public Persistent {
 public:
  void Serialize(ptstream&, bool, int32_t) override {}
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "CsmiSasInterface"; }
  Persistent* Clone() const override { return new CsmiSasInterface(); }

  std::uint32_t GetDriverInfo(ScsiDriver& driver, void* info, std::uint32_t length);
  // A slot number FFFFh is replaced by the PCI summary's slot of the controller's function.
  std::uint32_t GetCntlrConfig(ScsiDriver& driver, void* config, std::uint32_t length);
  std::uint32_t GetRaidInfo(ScsiDriver& driver, void* info, std::uint32_t length);
  // The RAID set index is the first 32-bit value of `config`.
  std::uint32_t GetRaidConfig(ScsiDriver& driver, void* config, std::uint32_t length);
  std::uint32_t GetPhyInfo(ScsiDriver& driver, void* info, std::uint32_t length);
  // The caller's whole buffer, header included, is the request; the reply stays in it.
  std::uint32_t SspPassthru(ScsiDriver& driver, void* buffer, std::uint32_t size);
  std::uint32_t StpPassthru(ScsiDriver& driver, void* buffer, std::uint32_t size);
  bool IsDeviceCSMISASCompliant(ScsiDriver& driver);
};
