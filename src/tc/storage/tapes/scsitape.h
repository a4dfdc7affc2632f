// A sequential-access drive reached through SCSI: its caption, the tape primitives the tape tests call,
// the tape error texts and the drive-parameter report from the operating system's tape controls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/removable/tape.h"
#include "tc/framework/run/test.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/tapes/scsitapetestpattern.h"

class XmlObject;

class ScsiTape : public ScsiDevice {
 public:
  ScsiTape() : ScsiTape("", nullptr, 0, 0, 0, nullptr) {}
  ScsiTape(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId, std::uint8_t lun,
           const std::uint8_t* address);
  // The SCSI device state only: the copy is closed, with empty patterns and no block size read.
  ScsiTape(const ScsiTape& other);
  ~ScsiTape() override { Close(); }

  // A tape for a sequential-access device found by discovery, taking over its driver.
  static ScsiTape* CreateFrom(ScsiDevice& device);

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiTape"; }
  ScsiTape* Clone() const override { return new ScsiTape(*this); }
  std::string GetDeviceClass() const override { return "ScsiTape"; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  // "Tape Drive n, Controller Slot s" (no slot behind an adapter that is not a controller).
  std::string GetCaptionName() const override;

  virtual void ReportDriveParameters(XmlObject& parent, bool flag);
  virtual bool Write(const void* buffer, std::uint32_t length);
  virtual bool Read(void* buffer, std::uint32_t length);
  virtual int Rewind();
  virtual int TestMedia() { return 1; }
  virtual bool Eject();
  // The drive is never opened here: the handle keeps its marker.
  virtual void Open() {}
  virtual void Close() {}
  virtual void AddErrorProperty(std::uint32_t code, const std::string& key, XmlObject& parent);
  virtual std::string ReportError(std::uint32_t code, const std::string& context);
  virtual bool IsOpen() const { return handle != platform::invalidTapeHandle; }

  std::uint32_t GetDefaultBlockSize() const { return defaultBlockSize; }

  // The waits for a drive that is not ready.
  static constexpr int statusWaits = 20;
  static constexpr int ejectWaits = 10;
  static constexpr std::uint32_t waitMs = 1000;

 private:
  std::int32_t reserved = 0;
  ScsiTapeTestPattern patternA{0};
  ScsiTapeTestPattern patternB{0};
  std::uint32_t defaultBlockSize = 0;
  platform::TapeHandle handle = platform::invalidTapeHandle;
};

// Waits for a tape in the drive (asking the operator for one when none is ready) and unloads it.
class ScsiEjectTapeTest : public Test {
 public:
  ScsiEjectTapeTest() : ScsiEjectTapeTest("", nullptr) {}
  ScsiEjectTapeTest(const std::string& name, Device* device);
  ScsiEjectTapeTest(const ScsiEjectTapeTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiEjectTapeTest"; }
  Persistent* Clone() const override { return new ScsiEjectTapeTest(*this); }
  // It unloads the tape: held as the tape's write test and the optical tray tests are, so that it
  // neither takes the tape out under another job's run nor a second job's run takes out the tape this
  // one's operator was asked to load.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  static constexpr int readyWaits = 10;
  static constexpr std::int16_t readyWaitMs = 1000;
};

namespace scsitape {

struct ErrorText {
  std::uint32_t code;
  const char* caption;
  const char* value;
};
// The tape controls' error codes and their texts; null for a code outside the table.
const ErrorText* errorText(std::uint32_t code);
// One property of the code's texts under key; nothing for a code outside the table.
void addErrorProperty(std::uint32_t code, const std::string& key, XmlObject& parent);

// The drive-information query; on success the drive's default block size goes to defaultBlockSize.
std::uint32_t GetTapeDriveInformation(platform::TapeHandle handle, std::uint32_t& defaultBlockSize,
                                      platform::TapeDriveParameters& record);
// The drive-parameter report of an open handle into parent.
void reportDriveParameters(platform::TapeHandle handle, XmlObject& parent, std::uint32_t& defaultBlockSize);

}  // namespace scsitape
