// The unit-identification light: its status and blink-control bits come from the system configuration's
// apparatus "uid"; it is switched through the management controller's LED command (the health driver's
// request when that is not confirmed). The UID test asks the operator to press the buttons the server
// has; the blink test needs nobody.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

class UidDevice : public SysManDevice<UidDevice, Device> {
 public:
  static constexpr const char* className = "UidDevice";
  static constexpr const char* deviceClass = "uid";

  UidDevice() = default;
  explicit UidDevice(const std::string& name) : SysManDevice(name, true) {}
  // The settings of the last Initialize (blink masks, blinkAvailable) are not copied.
  UidDevice(const UidDevice& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  // Reads the apparatus; a key missing or invalid leaves its member as it was.
  void Initialize() override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  // True when the light is on. Without a status bit configured, the ZunError "UID status bit not configured".
  virtual bool GetUidState();
  virtual bool SetUidLight(bool on);
  // Starts or stops blinking; the blink state read back (true: blinking).
  virtual bool SetBlink(bool on);
  virtual bool HasBack() { return gotBack; }
  virtual bool IsLightOnly() { return lightOnly; }
  virtual bool IsBackOnly() { return backOnly; }
  virtual bool IsBackFirst() { return backFirst; }
  virtual bool IsFrontOnly() { return frontOnly; }

  bool IsBlinkAvailable() const { return blinkAvailable; }

 private:
  // The light a host killed in a UID run left changed goes back as that run found it, unless a live run
  // holds the light.
  void PutBackLightLeftByKilledRun();

  std::int32_t statusPort = 0;
  std::uint8_t statusMask = 0;
  bool statusInvert = false;
  std::int32_t togglePort = 0;
  std::uint8_t toggleMask = 0;
  std::uint8_t blinkGetMask = 0;
  std::uint8_t blinkSetMask = 0;
  std::int32_t reserved1 = 0;
  std::int32_t reserved2 = 0;
  std::int32_t blinkSetBitInvert = 0;
  std::int32_t blinkGetBitInvert = 0;
  bool blinkAvailable = false;
  bool gotBack = false;
  bool lightOnly = false;
  bool backOnly = false;
  bool backFirst = false;
  bool frontOnly = false;
};

class UidTest : public SysManTest<UidTest, Test> {
 public:
  static constexpr const char* className = "UidTest";
  static constexpr bool locksDevice = true;

  UidTest() { setFlags(); }
  explicit UidTest(Device* device);
  UidTest(const UidTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  void SetParameters() override;
  // A failed or canceled run puts the light back as found: a second job's run beside it would find
  // this one's light on and leave it lit.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

  virtual bool RunFrontProcedure(UidDevice& device);
  virtual bool RunBackFirstProcedure(UidDevice& device);
  virtual bool RunLightOnlyProcedure(UidDevice& device);
  virtual bool RunBackOnlyProcedure(UidDevice& device);

 private:
  void setFlags();
  void done(const char* text);
  bool yes(const char* question, const char* first = "Yes", const char* second = "No");
  bool lightOn(UidDevice& device);

  BooleanParameter pretestchoice;
};

class UidBlinkTest : public SysManTest<UidBlinkTest, Test> {
 public:
  static constexpr const char* className = "UidBlinkTest";
  static constexpr bool locksDevice = true;

  UidBlinkTest() { setFlags(); }
  explicit UidBlinkTest(Device* device);
  UidBlinkTest(const UidBlinkTest& other) : SysManTest(other), UIDState(other.UIDState) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void SetParameters() override;
  // It sets the light's blink as the power-and-cooling blink test does, held as that one is: a UID test
  // of another job would have its light switched under its questions and put back over this setting.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
  EnumerationParameter UIDState;
};
