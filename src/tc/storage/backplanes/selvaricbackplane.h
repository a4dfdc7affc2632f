// The Selvaric family's SCSI backplane: beside a plain backplane's pages it keeps the chassis serial
// number in page 93h and reports the chassis alarm page in its identification, and it carries the LED,
// alarm page and chassis serial number tests. Discovery never makes one: it comes back from a saved state.
#pragma once

#include <string>

#include "tc/storage/backplanes/backplane.h"

class SelvaricBackplane : public Backplane {
 public:
  // The read back after a write: the processor takes its time to store the page.
  static constexpr std::uint32_t storeWaitMs = 1000;
  static constexpr int serialFailed = -1;
  static constexpr int serialMismatch = -2;

  SelvaricBackplane() = default;
  // The backplane on a processor a discovery found, for the programs that prepare a saved state with one.
  SelvaricBackplane(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
                    std::uint8_t lun, const std::uint8_t* address)
      : Backplane(name, adapter, busId, targetId, lun, address) {}
  SelvaricBackplane(const SelvaricBackplane& other) : Backplane(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "SelvaricBackplane"; }
  Persistent* Clone() const override { return new SelvaricBackplane(*this); }
  // The device's identification, the alarm sensors and the serial number (each left out when its page
  // cannot be read), then its three tests' catalog entries.
  void ToXml(XmlObject& element, bool catalogOnly) override;
  // A serial that does not fit bytes 2-31 (over 30 characters) is refused unsent (-1).
  int WriteChassisSerialNumber(const std::string& serial) override;
  int VerifyChassisSerialNumber(const std::string& serial) override;
  std::uint8_t ReadChassisSerialNumber(std::string& text) override;
};
