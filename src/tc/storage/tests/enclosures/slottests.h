// The drive-slot tests a QACI array controller carries: the slot LEDs judged by the operator (a running
// light, then every LED lit), hot-plug insertion and removal guided slot by slot, the negotiated bus of
// every disk, and the erase of the array configuration kept on the disks. They reach the hardware only
// through their controller: its physical LUN list, the backplane processor's slot pages among those
// LUNs, and the disks beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/run/test.h"
#include "tc/storage/component/storageclass.h"

class QaciDevice;

// The controller (not owned, streamed with the test so that a restored test runs; none in a catalog
// test), its processor and the rule for an occupied slot.
class QaciSlotTest : public Test {
 public:
  static constexpr std::uint16_t slotBufferSize = 480;
  static constexpr std::size_t maxScanned = 32;

  QaciSlotTest(const std::string& name, QaciDevice* controller);
  QaciSlotTest(const QaciSlotTest& other) = default;

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  bool LocksDevice() const override { return true; }
  QaciDevice* GetController() const { return m_Controller; }

 protected:
  struct Enclosure {
    int count = 0;
    int processor = -1;
  };
  // The controller, or "Backplane or Controller not supported".
  QaciDevice& controller() const;
  // A fresh LUN list and the backplane processor in it; without one a clear failure, before any page
  // command could reach another device.
  Enclosure findEnclosure();
  // The slot of LUN entry `index` (its target).
  int slotOf(int index) const;
  // Whether the entry's slot holds a drive by the processor's slot page: read good, usable, occupied.
  bool occupied(const Enclosure& enclosure, int index);
  // A fresh count of the controller's physical LUNs.
  int freshLunCount();
  // The entry's disk is a member of a volume the system holds (in use or mounted).
  bool heldBySystem(int index);
  void streamController(ptstream& stream, bool storing);
  // The run's pauses, on the platform clock.
  virtual void Pause(std::uint32_t milliseconds);

  QaciDevice* m_Controller = nullptr;
};

class BlinkLEDTest : public StorageClass<BlinkLEDTest, QaciSlotTest> {
 public:
  static constexpr const char* className = "BlinkLEDTest";
  static constexpr std::int32_t stepMs = 500;
  static constexpr std::int32_t longestIntervalSeconds = 32;
  BlinkLEDTest() : BlinkLEDTest(nullptr) {}
  explicit BlinkLEDTest(QaciDevice* controller);
  // It runs a light over each slot under the operator's question and sets the slots back to normal: held
  // as the enclosure's LED tests are, so another job's run cannot light the slots under this question.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

  std::int32_t BlinkInterval = 1;
  std::int32_t MaximumBlinks = 21;
};

class LEDColorTest : public StorageClass<LEDColorTest, QaciSlotTest> {
 public:
  static constexpr const char* className = "LEDColorTest";
  LEDColorTest() : LEDColorTest(nullptr) {}
  explicit LEDColorTest(QaciDevice* controller);
  // As the blink test: every slot lit under the question, then set back to normal.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;
};

// One slot of the insertion and removal lists; slot 255 ends a list.
struct SlotEntry {
  std::int32_t slot = 255;
  std::uint8_t mark = 0;
};
using SlotList = std::vector<SlotEntry>;

// What the insertion and removal tests share: the input file (a plain name in the agent's directory),
// the do-not-remove file in the write directory keyed by the machine id, and the drive scan.
class HotPlugTest : public QaciSlotTest {
 public:
  static constexpr std::int32_t noSlot = 255;
  static constexpr std::uint32_t pollMs = 2000;
  static constexpr int polls = 10;
  static constexpr const char* doNotRemoveName = "donotremovedrives.xml";

  using QaciSlotTest::QaciSlotTest;
  // Fills the list (32 entries) with the occupied slots of the first 32 entries, each with `mark`; the
  // number stored. Without a controller none; an error ends the scan with what was stored.
  int DetectPresentDrives(SlotList& list, std::uint8_t mark);
  // This machine's key in the do-not-remove file: its machine id in hex.
  static std::string SystemKey();
  static std::string DoNotRemovePath();
  // The input file's path; a name with a directory part, or of 80 characters or more, is refused.
  static std::string InputFilePath(const std::string& name);

 protected:
  std::string inputFileName(XmlObject& command, const char* defaultName) const;
  // "Cancel" pressed: the run fails.
  [[noreturn]] static void canceledByOperator();
};

class ScsiInsertTest : public StorageClass<ScsiInsertTest, HotPlugTest> {
 public:
  static constexpr const char* className = "ScsiInsertTest";
  ScsiInsertTest() : ScsiInsertTest(nullptr) {}
  explicit ScsiInsertTest(QaciDevice* controller);
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The document of the present drives under this system's key; a failed save is ignored.
  void WriteDoNotRemoveFile(const SlotList& present);
  bool WaitForInsertedDrives(SlotList& present, const SlotList& expected);
  // SMBIOS type 1's productName.
  static bool GetSystemProductName(std::string& name);
};

class ScsiRemovalTest : public StorageClass<ScsiRemovalTest, HotPlugTest> {
 public:
  static constexpr const char* className = "ScsiRemovalTest";
  ScsiRemovalTest() : ScsiRemovalTest(nullptr) {}
  explicit ScsiRemovalTest(QaciDevice* controller);
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The slots this system's entry protects; present entries among them get mark 1.
  void ReadDoNotRemoveFile(SlotList& present, int presentCount, SlotList& protectedSlots);
  bool WaitForRemovedDrives(SlotList& present, const SlotList& protectedSlots);
};

class ScsiBusSpeedTest : public StorageClass<ScsiBusSpeedTest, QaciSlotTest> {
 public:
  static constexpr const char* className = "ScsiBusSpeedTest";
  static constexpr std::size_t textRoom = 1024;
  static constexpr std::size_t pieceRoom = 256;
  ScsiBusSpeedTest() : ScsiBusSpeedTest(nullptr) {}
  explicit ScsiBusSpeedTest(QaciDevice* controller);
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The drive's reply against the minimums (table positions, -1: none); a failure is appended to the
  // two texts.
  static bool CheckDriveBus(std::int32_t slot, const std::uint8_t* reply, int minimumSpeed, int minimumWidth,
                            std::string& captionText, std::string& detailText);
};

class ScsiEraseConfigTest : public StorageClass<ScsiEraseConfigTest, QaciSlotTest> {
 public:
  static constexpr const char* className = "ScsiEraseConfigTest";
  ScsiEraseConfigTest() : ScsiEraseConfigTest(nullptr) {}
  explicit ScsiEraseConfigTest(QaciDevice* controller);
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
