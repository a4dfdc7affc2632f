// The unit-identification LED: described by the "UID" apparatus of this server's configuration entry,
// switched through the management controller's LED command, and made to blink (and seen blinking)
// through the management processor's general-purpose output and input bytes.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/apparatus.h"

namespace IPMI {
class IPMI_Operations;
class IPMI_OperationsFactory;
}  // namespace IPMI

namespace thermalbench {

class UID_DeviceOperations : public ConfiguredDeviceOperations {
 public:
  UID_DeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                       boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                       boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                       boost::shared_ptr<SysConfFileReader> sysConfFileReader);
  ~UID_DeviceOperations() override;

  // The "desc" text, "Not available" when there is none.
  Status getUID_Name(std::string& name) override;
  // Left as it was when the configuration has no "desc" for the LED.
  Status getUID_DeviceRecord(UID_DeviceRecord& record) override;
  // Sets the blink control bit and checks the blink input bit shows what was asked: blinking after a
  // start, steady after a stop (event 202 when not). An output byte that cannot be read is not written.
  Status blinkState(bool blink) override;
  // The LED command with the state byte as given; a failed set-up is returned instead, nothing sent.
  Status setState(unsigned char state) override;
  Status isOn(bool& on) override;

 private:
  // The record of this object, read from the configuration the first time it is needed.
  void loadRecord();

  boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory_;
  boost::shared_ptr<IPMI::IPMI_Operations> ipmiOperations_;
  Status setUpStatus_;
  UID_DeviceRecord record_;
};

}  // namespace thermalbench
