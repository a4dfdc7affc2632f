// A SCSI enclosure processor on a drive backplane (peripheral device type 3): its RECEIVE and SEND page
// commands and what is built on them: the slot LEDs, the relay to the I2C devices on the backplane's
// boards, the chassis alarm and the chassis serial number (the last only on a specialisation). Its
// commands reach the hardware through its adapter: a SCSI controller's driver, or an array controller's
// own command channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/arrays/scsi_backplane_layout.h"
#include "tc/storage/scsi/scsidevice.h"

class Backplane : public ScsiDevice {
 public:
  // A slot whose page says it cannot be set.
  static constexpr std::uint8_t slotCannotBeSet = 0xFE;
  // An I2C write that failed.
  static constexpr std::uint8_t i2cWriteFailed = 0xFE;
  // No I2C address.
  static constexpr std::uint8_t noAddress = 0xFF;
  // A RECEIVE that moved fewer bytes than asked for: the page is not taken.
  static constexpr std::uint8_t shortPage = 0xFD;
  // The adapter's channel failed without a SCSI status.
  static constexpr std::uint8_t channelFailed = 0xFC;
  static constexpr int alarmUnreadable = -1;

  Backplane() : Backplane("", nullptr, 0, 0, 0, nullptr) {}
  Backplane(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId, std::uint8_t lun,
            const std::uint8_t* address);
  Backplane(const Backplane& other) : ScsiDevice(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "Backplane"; }
  Persistent* Clone() const override { return new Backplane(*this); }
  std::string GetDeviceClass() const override { return "Backplane"; }
  std::string GetCaptionName() const override;
  std::uint8_t PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                           std::uint32_t bufferLength, int direction) override;

  // A plain backplane keeps no serial number: these succeed and send nothing.
  virtual int WriteChassisSerialNumber(const std::string&) { return 0; }
  virtual int VerifyChassisSerialNumber(const std::string&) { return 0; }
  virtual std::uint8_t ReadChassisSerialNumber(std::string&) { return 0; }
  virtual std::uint8_t ReceivePage(std::uint8_t page, std::uint8_t* buffer, std::uint8_t length);
  virtual std::uint8_t SendPage(std::uint8_t page, std::uint8_t* buffer, std::uint8_t length);
  virtual std::uint8_t ReadI2C(std::uint8_t address, std::uint8_t* buffer, std::size_t length);
  // At most 256 bytes (the index is one byte).
  virtual std::uint8_t WriteI2C(std::uint8_t address, const std::uint8_t* data, std::size_t length);
  virtual std::uint8_t SetSlotLed(std::uint8_t slot, std::uint8_t state);
  // Every slot 0-31; the slots' own results are not examined.
  virtual std::uint8_t SetAllSlotLeds(std::uint8_t state);
  virtual std::uint8_t SetAllSlotLedsState1() { return SetAllSlotLeds(scsibackplane::ledState1); }
  virtual std::uint8_t SetAllSlotLedsOn() { return SetAllSlotLeds(scsibackplane::ledOn); }
  virtual std::uint8_t SetAllSlotLedsOff() { return SetAllSlotLeds(scsibackplane::ledOff); }
  virtual std::uint8_t SetAllSlotLedsBlinking() { return SetAllSlotLeds(scsibackplane::ledBlinking); }
  virtual bool IsChecksumValid(const std::uint8_t* block, std::size_t length);
  // -1 when the alarm page cannot be read, else the page's evaluation.
  virtual int GetAlarmStatus();
  // The position just after the first 's' past the assembly tag; none without either.
  virtual std::optional<std::size_t> FindAutorevValue(const std::uint8_t* block, std::size_t length);
  // The position just after the tag 8Dh 11h 00h 3Dh 0Eh 00h; none without it.
  virtual std::optional<std::size_t> FindAssemblyTag(const std::uint8_t* block, std::size_t length);

  // Before anything else, what a killed LED test left lit is switched off (while no run holds it).
  void ToXml(XmlObject& element, bool catalogOnly) override;
  // The processor by its adapter and address, as both a restored and a newly discovered backplane name
  // it (device names differ between the two); empty without an adapter.
  std::string ProcessorKey() const;
  // The installed drives' LEDs a run lights wait noted in the write directory until it switches them
  // off, so that a host killed meanwhile leaves the next identification the LEDs to switch off.
  void NoteLitLeds();
  void DropLitLeds();
  // False when nothing was noted.
  bool SwitchOffLeftLeds();

 private:
  std::uint8_t pageCommand(std::uint8_t opcode, std::uint8_t page, std::uint8_t* buffer, std::uint8_t length);
};
