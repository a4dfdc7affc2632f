// An engineering test of a QACI controller: sends one chosen vendor command or enclosure services
// sequence and writes what comes back to the debug output. A command that fails fails the run with its
// own text, so a controller that answers nothing never passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class QaciDevice;
class SESDiagApi;

class QaciCmdDebugger : public Test {
 public:
  // The lines of the PHY script, each sent alone in the first 512 bytes of a 1024-byte buffer.
  static const char* const phyScript[9];
  // A request bit of an array device slot's control element.
  struct SlotBit {
    std::uint8_t byte;
    std::uint8_t mask;
  };
  static constexpr SlotBit rqstOk{1, 0x80}, rqstRebuildRemap{1, 0x02}, prdFail{0, 0x40}, rqstIdent{2, 0x02},
      rqstFault{3, 0x20};
  // The internal backplane's steps: each bit alone, then none.
  static constexpr SlotBit internalSteps[6] = {rqstOk, rqstRebuildRemap, prdFail, rqstIdent, rqstFault,
                                               rqstRebuildRemap};

  QaciCmdDebugger() : QaciCmdDebugger(nullptr) {}
  explicit QaciCmdDebugger(QaciDevice* controller);
  QaciCmdDebugger(const QaciCmdDebugger& other) : Test(other), controller(other.controller) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QaciCmdDebugger"; }
  Persistent* Clone() const override { return new QaciCmdDebugger(*this); }
  void SetParameters() override;
  // The enclosure sequences light what another run on the controller may be asking about.
  bool ChangesDevice(const XmlObject& command) const override;
  bool DoRun(XmlObject& command) override;

  void readSiliconRev();
  void readExpSiliconRev();
  void readExpWWID();
  void readPICLineInterruptCondition();
  void enablePHY();
  void intSESDevInquiry();
  void intBPLEDBlinking();
  void extBPLEDBlinking();
  void sesSSDTest();

 protected:
  // The sequences' pauses on the platform clock; false when a cancel ended one early.
  virtual bool Sleep(std::uint32_t milliseconds);

 private:
  QaciDevice* requireController() const;
  std::uint8_t send(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length, int direction);
  void readSilicon(std::uint8_t subcode, const char* name, const char* format);

  void countElements(SESDiagApi& api, std::uint16_t type);
  void readElements(SESDiagApi& api, std::uint16_t type);
  bool writeElements(SESDiagApi& api, std::uint16_t type, std::uint32_t pauseMs);
  void endCanceled(SESDiagApi& api, std::uint16_t type, const std::function<void(std::uint8_t*)>& off);
  void forEachElement(const std::function<void(std::uint8_t*)>& change);
  void noteLitBits(std::uint16_t kind, std::vector<std::uint8_t> bits);
  void endSequence();

  QaciDevice* controller = nullptr;
  EnumerationParameter commandOptions;
  // The elements of the sequence under way, four bytes each.
  std::uint16_t sesElementCount = 0;
  std::vector<std::uint8_t> sesBuffer;
  std::uint16_t sesBufferSize = 0;
  // The first failure of the sequence under way; reported once its lights are off.
  std::string sesFailure;
  // Whether the sequence's last write was refused, and where the bits it may have lit wait noted.
  bool sesLastWriteRefused = false;
  std::string sesLitNote;
};
