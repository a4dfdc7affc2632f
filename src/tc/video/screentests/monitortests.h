// The small monitor and display tests of a video device: the display test that is not implemented,
// the monitor identification, and the switch of one controller's monitor output between its front and
// rear connectors.
#pragma once

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class DisplayTest : public Test {
 public:
  DisplayTest() = default;
  explicit DisplayTest(Device* device);
  DisplayTest(const DisplayTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "DisplayTest"; }
  Persistent* Clone() const override { return new DisplayTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

class MonitorIdentificationTest : public Test {
 public:
  MonitorIdentificationTest() = default;
  explicit MonitorIdentificationTest(Device* device);
  MonitorIdentificationTest(const MonitorIdentificationTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "MonitorIdentificationTest"; }
  Persistent* Clone() const override { return new MonitorIdentificationTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

// The register at 80h of the 102Bh:0533h controller: bit 0 the automatic choice, bit 4 the front
// connector, both clear the rear one.
inline constexpr std::uint8_t connectorRegister = 0x80;

class MonitorConnectorTest : public Test {
 public:
  MonitorConnectorTest() = default;
  explicit MonitorConnectorTest(Device* device);
  MonitorConnectorTest(const MonitorConnectorTest& other);
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "MonitorConnectorTest"; }
  Persistent* Clone() const override { return new MonitorConnectorTest(*this); }
  // It moves the monitor to another connector: held with the display, so it cannot take the picture away
  // from under another job's pattern or mode question, nor a run of it switch under this one.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // The register's byte for a selection; any other selection leaves it as read.
  static std::uint8_t SelectConnector(std::uint8_t byte, const std::string& selection);

 private:
  EnumerationParameter connectorSelection;
};
