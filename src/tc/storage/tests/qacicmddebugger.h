// An engineering test of a QACI controller: sends one chosen vendor command or enclosure services
// sequence and writes what comes back to the debug output. A command that fails fails the run with its
// own text, so a controller that answers nothing never passes.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameter.h"
#include "tc/framework/test.h"

class QaciDevice;

class QaciCmdDebugger : public Test {
 public:
  // The lines of the PHY script, each sent alone in the first 512 bytes of a 1024-byte buffer.
  static const char* const phyScript[9];

  QaciCmdDebugger() : QaciCmdDebugger(nullptr) {}
  explicit QaciCmdDebugger(QaciDevice* controller);
  QaciCmdDebugger(const QaciCmdDebugger& other) : Test(other), controller(other.controller) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QaciCmdDebugger"; }
  Persistent* Clone() const override { return new QaciCmdDebugger(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  void readSiliconRev();
  void readExpSiliconRev();
  void readExpWWID();
  void readPICLineInterruptCondition();
  void enablePHY();
  // The enclosure services options.
  void sesOption(const char* option);

 private:
  std::uint8_t send(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length, int direction);
  void readSilicon(std::uint8_t subcode, const char* name, const char* format);

  QaciDevice* controller = nullptr;
  EnumerationParameter commandOptions;
};
