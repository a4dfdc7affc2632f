// The optical drive tests the IDE and SCSI optical drives offer by class name: the LED blinks, the
// write-read-compare of one block, the tray and disc-removal checks, readiness, no media and the DMA
// mode. A host's drive is only read: the tests that move its tray, write or blink it are refused before
// anything is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/tests/optical/removablemediatest.h"

namespace optical {
// The LED-select caption a drive's kind text names: the first listed part it contains.
std::string ledKindCaption(const std::string& kindText);
// Throws when the path opens a host's drive: nothing but reads is ever sent to one.
void refuseHostDrive(const std::string& path);
// The tray a run opens waits noted in the write directory until the run is done with it; the drive's
// next identification closes one that a host killed at a question left open. True when it did.
void noteTrayOpened(const std::string& path);
void dropTrayNote(const std::string& path);
bool CloseLeftTray(const std::string& path);
}  // namespace optical

// The LED blinks shared by both drive families; a family gives its kind text and one read.
class OpticalLedTest : public RemovableMediaTest {
 public:
  OpticalLedTest() = default;
  OpticalLedTest(const std::string& name, Device* device);
  OpticalLedTest(const OpticalLedTest& other) : RemovableMediaTest(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  BooleanParameter superLedTest;
  NumericParameter<int> sectors;
  NumericParameter<int> blinkInterval;
  // The blink count of the last run (1 to 6).
  int LastBlinkCount() const { return blinks.load(); }

 protected:
  virtual std::string KindText() const = 0;
  virtual std::string ReadPath() const = 0;
  virtual void ReadSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) = 0;

 private:
  // Waits in short steps; true when the run was canceled meanwhile.
  bool WaitCanceled(std::uint32_t milliseconds);
  // Read by the operator's thread while the run blinks.
  std::atomic<int> blinks{0};
};

class CdLedTest : public OpticalLedTest {
 public:
  explicit CdLedTest(Device* device = nullptr);
  CdLedTest(const CdLedTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdLedTest"; }
  Persistent* Clone() const override { return new CdLedTest(*this); }

 protected:
  std::string KindText() const override;
  std::string ReadPath() const override;
  void ReadSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) override;
};

class ScsiCdLedTest : public OpticalLedTest {
 public:
  explicit ScsiCdLedTest(Device* device = nullptr);
  ScsiCdLedTest(const ScsiCdLedTest& other) = default;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiCdLedTest"; }
  Persistent* Clone() const override { return new ScsiCdLedTest(*this); }

 protected:
  std::string KindText() const override;
  std::string ReadPath() const override;
  void ReadSectors(std::uint32_t lba, std::uint32_t count, std::uint8_t* buffer) override;
};

class CdWRCTest : public RemovableMediaTest {
 public:
  explicit CdWRCTest(Device* device = nullptr);
  CdWRCTest(const CdWRCTest& other) : RemovableMediaTest(other) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdWRCTest"; }
  Persistent* Clone() const override { return new CdWRCTest(*this); }
  bool LocksDevice() const override { return true; }
  // It writes its pattern over a block of the disc (a DVD+RW's last, put back after) and the drive's
  // write parameters: a run beside it on the same drive would save the pattern as the block's data.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // Page 05h: write type 0, track mode 7, data block type 8, sent back no longer than it came.
  static void SetWriteParametersPage(const std::string& path);
  // False when the run was canceled at the question.
  bool PromptMediaFullOrBad(int attempt);

 private:
  std::string unused;
  std::int32_t skipMediaPrompts = 0;
};

class TrayTest : public Test {
 public:
  explicit TrayTest(Device* device = nullptr);
  TrayTest(const TrayTest& other) : Test(other), selector(other.selector) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "TrayTest"; }
  Persistent* Clone() const override { return new TrayTest(*this); }
  bool LocksDevice() const override { return true; }
  // It opens and closes the tray around its questions: a run beside it on the same drive would move the
  // tray under them.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  StringParameter customPrompt1;
  StringParameter customPrompt2;

 private:
  std::int32_t selector = 0;
};

class CDRemoveVerificationTest : public Test {
 public:
  explicit CDRemoveVerificationTest(Device* device = nullptr);
  CDRemoveVerificationTest(const CDRemoveVerificationTest& other) : Test(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CDRemoveVerificationTest"; }
  Persistent* Clone() const override { return new CDRemoveVerificationTest(*this); }
  bool LocksDevice() const override { return true; }
  // It ejects the tray for its question and closes it after; so as the tray test.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  StringParameter customPrompt1;
  BooleanParameter FailIfMdia;
};

class CdromTURTest : public RemovableMediaTest {
 public:
  explicit CdromTURTest(Device* device = nullptr);
  CdromTURTest(const CdromTURTest& other) : RemovableMediaTest(other) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdromTURTest"; }
  Persistent* Clone() const override { return new CdromTURTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  std::string unused;
};

// TEST UNIT READY on the USB drive's own path, judged as the IDE twin judges it.
class CdromUsbTurTest : public RemovableMediaTest {
 public:
  explicit CdromUsbTurTest(Device* device = nullptr);
  CdromUsbTurTest(const CdromUsbTurTest& other) : RemovableMediaTest(other) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdromUsbTurTest"; }
  Persistent* Clone() const override { return new CdromUsbTurTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

class CdNoMediaTest : public Test {
 public:
  explicit CdNoMediaTest(Device* device = nullptr);
  CdNoMediaTest(const CdNoMediaTest& other) : Test(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdNoMediaTest"; }
  Persistent* Clone() const override { return new CdNoMediaTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

class CdUsbNoMediaTest : public Test {
 public:
  explicit CdUsbNoMediaTest(Device* device = nullptr);
  CdUsbNoMediaTest(const CdUsbNoMediaTest& other) : Test(other) {}
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdUsbNoMediaTest"; }
  Persistent* Clone() const override { return new CdUsbNoMediaTest(*this); }
  bool LocksDevice() const override { return true; }
  bool DoRun(XmlObject& command) override;
};

class CdIntTest : public Test {
 public:
  explicit CdIntTest(Device* device = nullptr);
  CdIntTest(const CdIntTest& other) : Test(other) {}
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdIntTest"; }
  Persistent* Clone() const override { return new CdIntTest(*this); }
  bool DoRun(XmlObject& command) override;
};
