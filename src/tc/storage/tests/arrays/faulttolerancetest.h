// Whether a LACI controller keeps a redundant volume's data when one member is damaged behind its back:
// a temporary RAID 1 or RAID 5 volume on the controller's unassigned drives is filled with a pattern,
// one member is overwritten directly, the controller is reset, and once the volume has recovered the
// pattern is read back. The volume is deleted at the end, also after a failure or a cancel.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tc/framework/run/test.h"

class BlockDevice;
class LaciDevice;
class LogicalVolume;
class ScsiDevice;

class FaultToleranceTest : public Test {
 public:
  // Deletes the test volume a run whose host was killed left on the controller, when its unit still
  // holds it over the same drives, and resumes background activity; true when it deleted one. The
  // controller's identification calls it too, before it lists the volumes: a re-identified controller
  // would otherwise count the volume's drives as assigned and offer no run that could take it back.
  static bool TakeBackLeftVolume(LaciDevice& controller);
  static constexpr std::uint32_t chunkBlocks = 64;
  static constexpr std::uint32_t garbageWrites = 2000;
  static constexpr std::uint32_t sequentialGarbage = 1024;
  static constexpr std::uint32_t garbageSeed = 0x12345678;
  static constexpr std::uint32_t pollMs = 5000;

  FaultToleranceTest();
  FaultToleranceTest(const std::string& name, LaciDevice* controller);
  FaultToleranceTest(const FaultToleranceTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "FaultToleranceTest"; }
  Persistent* Clone() const override { return new FaultToleranceTest(*this); }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The controller and every drive it may build its volume on.
  std::vector<Device*> ChangedDevices() override;

  // `blocks` blocks of 8-byte little-endian words, each a 32-bit value of the generator seeded with the
  // seed's low 32 bits (-1: seeded from the time); the same seed gives the same bytes.
  static std::vector<std::uint8_t> MakePatternBuffer(std::int64_t seed, std::uint32_t blocks, std::uint32_t blockSize);
  // The error text of a read-back that found `mismatches` of `total` bytes differing.
  static std::string CorruptionText(std::uint64_t mismatches, std::uint64_t total);

  LaciDevice* GetController() const;
  std::uint32_t GetTotalProgress() const { return m_TotalProgress; }
  std::uint32_t GetProgress() const { return m_Progress; }

 protected:
  // The recovery polls' pause on the platform clock.
  virtual void Sleep(std::uint32_t milliseconds);
  // The pattern over the volume: each whole chunk of 64 blocks the pattern of its first block's number.
  virtual void WriteTestPattern(LogicalVolume& volume);

 private:
  struct Canceled {};

  void report();
  void checkCancel() const;
  // Refuses, before anything is written, a drive that joined a volume since identification.
  void requireUnassigned(LaciDevice& controller, const std::list<ScsiDevice*>& drives);
  void WriteGarbage(ScsiDevice& drive, std::uint32_t count);
  void WaitForRecovery(LogicalVolume& volume, std::uint32_t minutes);
  void VerifyTestPattern(LogicalVolume& volume, std::uint32_t weight);

  LaciDevice* m_Controller = nullptr;
  std::uint32_t m_TotalProgress = 0;
  std::uint32_t m_Progress = 0;
};
