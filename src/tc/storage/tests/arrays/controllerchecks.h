// Short checks of an array controller against values the run command gives: the version of its
// diagnostics firmware, its background tasks switched off and on, the PCI IDs in its local NVRAM header
// and the width of its PCI Express link. Each runs on the test's own thread and asks nothing.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class QaciDevice;

// Compares the diagnostics firmware's version (42h D7h, byte 1 the high byte) with the two bytes given.
class RaidDiagFirmwareVersionCheck : public Test {
 public:
  RaidDiagFirmwareVersionCheck() : RaidDiagFirmwareVersionCheck("", nullptr, "") {}
  RaidDiagFirmwareVersionCheck(const std::string& name, QaciDevice* controller, const std::string& caption);
  RaidDiagFirmwareVersionCheck(const RaidDiagFirmwareVersionCheck& other) : Test(other), controller(other.controller) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RaidDiagFirmwareVersionCheck"; }
  Persistent* Clone() const override { return new RaidDiagFirmwareVersionCheck(*this); }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  bool CheckVersion(const XmlObject& command);
  // The version bytes are read in hexadecimal.
  bool ReadsHexadecimal(const std::string& parameter) const override { return parameter.rfind("DiagFWVersionByte", 0) == 0; }

 private:
  QaciDevice* controller = nullptr;
};

// Sends one vendor command chosen by its kind: 98h switches the background tasks off, 99h on.
class RaidDiagNVRAM : public Test {
 public:
  RaidDiagNVRAM() : RaidDiagNVRAM("", nullptr, 0, "") {}
  RaidDiagNVRAM(const std::string& name, QaciDevice* controller, std::uint8_t kind, const std::string& caption);
  RaidDiagNVRAM(const RaidDiagNVRAM& other) : Test(other), controller(other.controller), kind(other.kind) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RaidDiagNVRAM"; }
  Persistent* Clone() const override { return new RaidDiagNVRAM(*this); }
  bool DoRun(XmlObject& command) override;
  std::uint8_t GetKind() const { return kind; }

 private:
  QaciDevice* controller = nullptr;
  std::uint8_t kind = 0;
};

// The vendor and device IDs the controller read from its local NVRAM header (0 when never read)
// against the expected ones; an expected ID not given stands as DEADh.
class LocalNvramHeaderTest : public Test {
 public:
  static constexpr std::uint16_t missingId = 0xDEAD;

  LocalNvramHeaderTest() : LocalNvramHeaderTest("LocalNvramHeaderTest", nullptr) {}
  LocalNvramHeaderTest(const std::string& name, Device* device);
  LocalNvramHeaderTest(const LocalNvramHeaderTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "LocalNvramHeaderTest"; }
  Persistent* Clone() const override { return new LocalNvramHeaderTest(*this); }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

  // The leading decimal digits of the text (0 when none), cut to 16 bits; missingId when empty.
  static std::uint16_t ExpectedId(const XmlObject& command, const char* attribute);
};

// The lanes of the controller's PCI Express link (42h D8h) against the expected number.
class ExpressLinkWidthTest : public Test {
 public:
  ExpressLinkWidthTest() : ExpressLinkWidthTest("ExpressLinkWidthTest", nullptr, "") {}
  ExpressLinkWidthTest(const std::string& name, Device* device, const std::string& caption);
  ExpressLinkWidthTest(const ExpressLinkWidthTest& other) : Test(other), m_Controller(other.m_Controller) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ExpressLinkWidthTest"; }
  Persistent* Clone() const override { return new ExpressLinkWidthTest(*this); }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

 private:
  Device* m_Controller = nullptr;
};
