// The two front health LEDs (internal and external), each driven by a red and an amber bit of one
// register whose place and polarities the system configuration gives; a third device drives both. Each
// carries one operator test that shows colours and asks what the panel shows.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;

// LED states of the set operations.
enum : std::uint8_t { healthLedRed = 0, healthLedAmber = 1, healthLedGreen = 2 };

// One LED's register: reached through the management processor's I/O bits (index: the offset's low four
// bits) when its channel is usable, else as the port base + offset.
struct HealthLedChannel {
  std::uint8_t spare = 0;
  std::uint8_t registerOffset = 0;
  std::uint8_t redMask = 0;
  std::uint8_t redPolarity = 0;
  std::uint8_t amberMask = 0;
  std::uint8_t amberPolarity = 0;
  std::uint16_t basePort = 0;

  void Serialize(ptstream& stream, bool storing);
  // Reads the apparatus's attributes (prefix "Internal" or "External"); the device takes its type and
  // desc. A failure throws the ZunError of the two formats.
  void Load(Device& device, const std::string& apparatus, const std::string& prefix, const std::string& firstFormat,
            const std::string& secondFormat);
  // Lights the state's colour and darkens the other; the register's other bits keep their values.
  void Set(std::uint8_t state) const;
  // The register's two colour bits as they stand, and those bits written back (a canceled test puts the
  // LED back as it found it).
  std::uint8_t ColourBits() const;
  void PutColourBits(std::uint8_t bits) const;
};

class InternalHealthLedDevice : public SysManDevice<InternalHealthLedDevice, Device> {
 public:
  static constexpr const char* className = "InternalHealthLedDevice";
  static constexpr const char* deviceClass = "InternalHealthLED";

  InternalHealthLedDevice() = default;
  explicit InternalHealthLedDevice(const std::string& name) : SysManDevice(name, true) {}
  InternalHealthLedDevice(const InternalHealthLedDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  virtual void SetHealthLed(std::uint8_t state);

  HealthLedChannel channel;
};

class ExternalHealthLedDevice : public SysManDevice<ExternalHealthLedDevice, Device> {
 public:
  static constexpr const char* className = "ExternalHealthLedDevice";
  static constexpr const char* deviceClass = "ExternalHealthLED";

  ExternalHealthLedDevice() = default;
  explicit ExternalHealthLedDevice(const std::string& name) : SysManDevice(name, true) {}
  ExternalHealthLedDevice(const ExternalHealthLedDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  virtual void SetHealthLed(std::uint8_t state);

  HealthLedChannel channel;
};

class CommonHealthLedDevice : public SysManDevice<CommonHealthLedDevice, Device> {
 public:
  static constexpr const char* className = "CommonHealthLedDevice";
  static constexpr const char* deviceClass = "CommonHealthLED";

  CommonHealthLedDevice() = default;
  explicit CommonHealthLedDevice(const std::string& name) : SysManDevice(name, true) {}
  CommonHealthLedDevice(const CommonHealthLedDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;
  virtual void SetExternalHealthLed(std::uint8_t state);
  virtual void LoadExternalLedConfig(XmlObject& element, bool catalogOnly);
  virtual void SetInternalHealthLed(std::uint8_t state);
  virtual void LoadInternalLedConfig(XmlObject& element, bool catalogOnly);

  HealthLedChannel external;
  HealthLedChannel internal;
};

class InternalHealthLedTest : public SysManTest<InternalHealthLedTest, Test> {
 public:
  static constexpr const char* className = "InternalHealthLedTest";
  static constexpr bool locksDevice = true;

  InternalHealthLedTest() { setFlags(); }
  explicit InternalHealthLedTest(Device* device);
  // A copy keeps the parameter's default, not its value.
  InternalHealthLedTest(const InternalHealthLedTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  void SetParameters() override;
  // A run puts back the colour it found when it is canceled: a second job's run beside it would find
  // this one's colour and, canceled after it ended, leave the LED showing it.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
  BooleanParameter pretestchoice;
};

class ExternalHealthLedTest : public SysManTest<ExternalHealthLedTest, Test> {
 public:
  static constexpr const char* className = "ExternalHealthLedTest";
  static constexpr bool locksDevice = true;

  ExternalHealthLedTest() { setFlags(); }
  explicit ExternalHealthLedTest(Device* device);
  ExternalHealthLedTest(const ExternalHealthLedTest& other) = default;

  // As the internal LED test: it puts back the colour it found.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};

class CommonHealthLedTest : public SysManTest<CommonHealthLedTest, Test> {
 public:
  static constexpr const char* className = "CommonHealthLedTest";
  static constexpr bool locksDevice = true;

  CommonHealthLedTest() { setFlags(); }
  explicit CommonHealthLedTest(Device* device);
  CommonHealthLedTest(const CommonHealthLedTest& other) = default;

  // It lights both health LEDs amber and green: another job's LED test beside it would take its amber
  // for the colour found and put that back, leaving the LED amber.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  void setFlags();
};
