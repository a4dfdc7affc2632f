// A chip on an I2C bus behind one of the board's controllers: its bus coordinates and write-protect
// wiring come from its configuration entry (the entry of the device's own name) at every Initialize,
// which also binds the controller the entry names; Uninitialize forgets it. The EEPROM, the generic I2C
// device and the over-temperature chips derive from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/text/zunerror.h"
#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"
#include "vm/mp/i2ccontroller.h"

class TamselController;

class I2CDevice : public SysManDevice<I2CDevice, Device> {
 public:
  static constexpr const char* className = "I2CDevice";
  static constexpr const char* deviceClass = "I2C";

  I2CDevice() = default;
  explicit I2CDevice(const std::string& name) : SysManDevice(name, true), checkWriteProtect(1) {}
  I2CDevice(const I2CDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  // Reads the entry and binds the controller; a number that does not parse throws parselong's error,
  // "IpmiController" with nothing bound the ZunError "Fail to get valid controllers".
  void Initialize() override;
  void Uninitialize() override { controller = nullptr; }
  // Caption and description into the element; no tests.
  void DoID(XmlObject& element, bool catalogOnly) override;

  I2CController* GetController() const { return controller; }
  void SetController(I2CController* bound) { controller = bound; }
  std::uint8_t GetAsic() const { return asic; }
  std::uint8_t GetBus() const { return bus; }
  std::uint8_t GetDeviceAddress() const { return device; }
  std::uint8_t GetByteSelect() const { return byteSelect; }
  std::uint8_t GetAndMask() const { return andMask; }
  std::uint8_t GetOrMask() const { return orMask; }
  std::uint8_t GetWriteProtectRegister() const { return writeProtectRegister; }
  std::uint8_t GetWriteProtectBit() const { return writeProtectBit; }
  std::uint8_t GetWriteProtectPolarity() const { return writeProtectPolarity; }
  bool GetCheckWriteProtect() const { return checkWriteProtect != 0; }
  bool IsFruEeprom() const { return frueeprom != 0; }
  const std::string& GetCategory() const { return category; }
  const std::string& GetClassText() const { return classText; }

  // The write-protect line in the management processor's status port (the Tamsel controller's I/O
  // base); with another controller or none the chip is never protected and nothing is touched.
  bool IsWriteProtected();
  void EnableWriteProtect();
  void DisableWriteProtect();
  // Runs `body` with the protection lifted when it is set, and sets it again on every exit; the byte it
  // found is kept in the write directory meanwhile, for the next lift to set again after a killed host.
  // An error of the status port is a ZunError `caption` with the text "Write protect failed: " and its
  // caption; when the body failed as well, the body's error is the one reported.
  void WithWriteProtectLifted(const std::string& caption, const std::function<void()>& body);
  // At identification: sets again the line a killed run's lift left, unless a live run holds the device
  // (its own lift). A status port that fails leaves it kept for the next lift.
  void SetAgainLineLeftLifted();

 protected:
  // The bound controller; "Fail to get valid controllers" when there is none.
  I2CController& RequireController() const;

 private:
  TamselController* tamsel() const;
  std::uint8_t statusPort(TamselController& bound);
  // The status byte `v` with the line lifted.
  std::uint8_t lifted(std::uint8_t v) const;
  // Sets again the line a killed run's lift left, kept in `file`, while the byte is as that run wrote it.
  void putBackKeptLine(const std::string& file);

  I2CController* controller = nullptr;  // owned by the controller factory
  std::uint8_t asic = 0;
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t byteSelect = 0;
  std::uint8_t andMask = 0;
  std::uint8_t orMask = 0;
  std::uint8_t writeProtectRegister = 0;
  std::uint8_t writeProtectBit = 0;
  std::uint8_t writeProtectPolarity = 0;
  std::uint8_t checkWriteProtect = 0;
  std::uint8_t frueeprom = 0;
  std::string category;
  std::string classText;
};

namespace i2cdevice {
// The ZunError "Fail to get valid controllers" as the front-end's error table gives it.
ZunError noControllerError();
}  // namespace i2cdevice
