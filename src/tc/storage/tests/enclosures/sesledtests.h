// The LED, indicator and display tests of the SES enclosures behind a QACI array controller. Each lights
// something through the controller's enclosure services (or has the controller run an LED pattern),
// asks the operator what is shown and puts the enclosure back as it was before any error leaves it.
// The device of every test is the controller that reaches the enclosure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/component/storageclass.h"

class QaciDevice;
class SESDiagApi;
class SesElements;
class cRandomNumber;

// The controller link and the enclosure's index in the controller's enclosure list (not streamed
// unless the class's own fields say so; a copy keeps it).
class SesEnclosureTest : public Test {
 public:
  SesEnclosureTest() = default;
  SesEnclosureTest(const std::string& name, QaciDevice* controller);
  SesEnclosureTest(const SesEnclosureTest& other) = default;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetEnclosureIndex(std::uint16_t index) { mEnclosureIndex = index; }
  std::uint16_t GetEnclosureIndex() const { return mEnclosureIndex; }
  QaciDevice* GetController() const { return mDevice; }

  // Puts back what a host killed in an LED test of the controller left changed and noted (slot bits,
  // module and enclosure elements, a firmware LED pattern's stop, slots lit through the processor); a note whose put-back failed stays.
  static void PutBackLeftLeds(QaciDevice& controller);
  // The drive slots a slot LED test lights through the controller's backplane processor, noted until
  // they are set back to normal (none: the note goes).
  static void NoteLitSlots(QaciDevice& controller, const std::vector<std::uint8_t>& slots);
  static void DropLitSlots(QaciDevice& controller);
  // A slot set back to normal through the processor; false when the processor refused it (a slot that
  // cannot be set was never lit).
  static bool SetSlotBack(QaciDevice& controller, int processor, std::uint8_t slot);
  // Where the request bits (a mask per element byte) a run lights in the array device slots of the first
  // enclosure device of a kind (the expander board, or the controller's own backplane) wait noted until
  // they are dark again; a note a killed run left is the put-back's to clear, or the next such run's.
  static std::string LitSlotBitsFile(const QaciDevice& controller, std::uint16_t kind);

  // The diagnostics (test code, subtest) that end a firmware LED pattern.
  using PatternEnds = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

 protected:
  // The controller, or a clear failure when the test has none (the catalog's instance).
  QaciDevice& controller() const;
  // A firmware LED pattern the run starts waits noted with what ends it until those are sent.
  void notePatternEnds(const PatternEnds& ends) const;
  void dropPatternEnds() const;

  QaciDevice* mDevice = nullptr;
  std::uint16_t mEnclosureIndex = 0;
};

// The tests made with a code and three numbers, streamed after the controller.
class SesCodedTest : public SesEnclosureTest {
 public:
  SesCodedTest() = default;
  SesCodedTest(QaciDevice* controller, std::uint8_t code, std::uint16_t first, std::uint16_t second,
               std::uint16_t third, const std::string& name, const std::string& caption,
               const std::string& description);
  SesCodedTest(const SesCodedTest& other) = default;

  // It lights what the operator is asked about: a second process's run beside it would light under this
  // one's question, or take this one's lit state for the enclosure's and put that back.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  std::uint8_t GetCode() const { return mCode; }
  std::uint16_t GetNumber(int i) const { return mNumbers[i]; }

 protected:
  std::uint8_t mCode = 0;
  std::uint16_t mNumbers[3] = {};
};

// ---- drive and connector LED colours ----

// The drive LEDs of the first expander board's backplane in a colour group (blue, amber, green), solid
// or blinking.
class SESBPLEDTest : public StorageClass<SESBPLEDTest, SesCodedTest> {
 public:
  static constexpr const char* className = "SESBPLEDTest";
  using StorageClass::StorageClass;
  bool DoRun(XmlObject& command) override;
  // 0 on a match, 1 on a mismatch.
  int blinkbpleds(std::uint16_t group, cRandomNumber& random);
};

class SESFrontPanelLEDTest : public StorageClass<SESFrontPanelLEDTest, SesCodedTest> {
 public:
  static constexpr const char* className = "SESFrontPanelLEDTest";
  using StorageClass::StorageClass;
  bool DoRun(XmlObject& command) override;
  int BlinkFrontPanelLEDs(std::uint16_t colour);
};

// The connector LEDs of the SAS switches behind the controller, through their enclosure processors'
// LED buffer.
class SASConnectorLedTest : public StorageClass<SASConnectorLedTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SASConnectorLedTest";
  static constexpr std::uint16_t writeEnableBuffer = 0xD4;
  static constexpr std::uint16_t ledBuffer = 0xD3;
  static constexpr std::size_t ledBufferSize = 12;
  SASConnectorLedTest() = default;
  explicit SASConnectorLedTest(QaciDevice* controller);
  // Held for the run, as SesCodedTest's runs are.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;
  // 0 on a match, 1 on a mismatch, 2 when no switch was found.
  int BlinkSASConnectorLEDs(std::uint16_t colour);
};

// ---- the seven-segment display ----

class SESSevenSegDisplayTest : public StorageClass<SESSevenSegDisplayTest, SesCodedTest> {
 public:
  static constexpr const char* className = "SESSevenSegDisplayTest";
  static constexpr std::uint8_t displayType = 0x80;
  using StorageClass::StorageClass;
  bool DoRun(XmlObject& command) override;
  int DisplaySevenSegDisplay(std::uint32_t number);
  // The display elements showing the two characters.
  void BuildDisplayElements(std::vector<std::uint8_t>& buffer, std::uint8_t tens, std::uint8_t units,
                            std::uint8_t flag) const;
  bool TurnUidOn();
  bool TurnUidOff();
  bool RestoreUid();  // false: the UID may still be on

 private:
  void show(std::uint8_t tens, std::uint8_t units);
};

// ---- module and enclosure indicators ----

// Power-supply and fan modules: the first half of the elements is module 1, the rest module 2.
class SesModuleLedTest : public SesEnclosureTest {
 public:
  using SesEnclosureTest::SesEnclosureTest;
  // Held for the run, as SesCodedTest's runs are.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetParameters() override;
  void SetLedRequest() { mLedOn = 1; }
  void ClearLedRequest() { mLedOn = 0; }
  virtual void ApplyLedRequest(SesElements& elements);
  std::uint8_t GetSelection() const { return mFCMNumber; }

 protected:
  struct Texts {
    const char* watch;
    const char* question;
    const char* buttons[3];
  };
  bool runModules(std::uint8_t type, const Texts& texts);
  // Writes the request bit into one element.
  virtual void applyTo(std::uint8_t* element) const;

  std::uint8_t mLedOn = 0;
  std::uint8_t mFCMNumber = 0;
};

class SESPSLEDTest : public StorageClass<SESPSLEDTest, SesModuleLedTest> {
 public:
  static constexpr const char* className = "SESPSLEDTest";
  SESPSLEDTest() = default;
  explicit SESPSLEDTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
};

class SESFanLEDTest : public StorageClass<SESFanLEDTest, SesModuleLedTest> {
 public:
  static constexpr const char* className = "SESFanLEDTest";
  SESFanLEDTest() = default;
  explicit SESFanLEDTest(QaciDevice* controller);
  // The parameter starts empty: SetParameters fills it before every run.
  SESFanLEDTest(const SESFanLEDTest& other) : StorageClass(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 protected:
  void applyTo(std::uint8_t* element) const override;

 private:
  EnumerationParameter blinkMethod;
};

// The enclosure's own indicators (the Enclosure element), with one enclosure access for the whole run.
class SesEnclosureLedTest : public SesEnclosureTest {
 public:
  using SesEnclosureTest::SesEnclosureTest;
  // Held for the run, as SesCodedTest's runs are.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetParameters() override;
  void SetLedRequest() { mLedOn = 1; }
  void ClearLedRequest() { mLedOn = 0; }
  virtual void ApplyLedRequest(SesElements& elements) = 0;
  bool RestoreLeds(SesElements& elements);  // false: the write was refused

 protected:
  // The run's two cycles between reading the elements and restoring them.
  bool runEnclosure(const char* watch);
  // One cycle: light, then ask; a "No" throws.
  virtual void cycle(SesElements& elements) = 0;
  void light(SesElements& elements);

  std::uint8_t mLedOn = 0;
  std::uint8_t mEncNumber = 0;
};

class SESHealthLEDTest : public StorageClass<SESHealthLEDTest, SesEnclosureLedTest> {
 public:
  static constexpr const char* className = "SESHealthLEDTest";
  SESHealthLEDTest() = default;
  explicit SESHealthLEDTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
  void ApplyLedRequest(SesElements& elements) override;

 protected:
  void cycle(SesElements& elements) override;
};

class SESUIDLEDTest : public StorageClass<SESUIDLEDTest, SesEnclosureLedTest> {
 public:
  static constexpr const char* className = "SESUIDLEDTest";
  SESUIDLEDTest() = default;
  explicit SESUIDLEDTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
  void ApplyLedRequest(SesElements& elements) override;

 protected:
  void cycle(SesElements& elements) override;
};

// ---- the controller's own LED patterns ----

// The controller runs an LED pattern (test code, subtest) and reports the state it shows; a stop and
// an end subtest put the LEDs back when the stop subtest is not 0.
class SESLEDTest : public StorageClass<SESLEDTest, SesCodedTest> {
 public:
  static constexpr const char* className = "SESLEDTest";
  using StorageClass::StorageClass;
  bool DoRun(XmlObject& command) override;
  // Starts the pattern and returns the LED state code the controller reports for it.
  std::uint8_t SendTest(std::uint8_t testCode, std::uint16_t subtest);
  // The state each answer expects; "Failed" (and any other index) expects none.
  static bool Expected(int answer, std::uint8_t& code);

 private:
  void stop();
};
