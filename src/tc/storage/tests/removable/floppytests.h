// The diskette tests an IdeFloppy offers by class name: the media tests (write-read-compare of each
// cylinder's last sector, verify, alternating soft-error reads), the operator tests (write protect and
// enable, removal, LED), the reset and the format. All take a 1.44 MB diskette (80 cylinders, 2 heads, 18
// sectors of 512 bytes) and never ask the drive for another geometry.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class IdeFloppy;

namespace floppy {
inline constexpr std::uint32_t cylinders = 80;
inline constexpr std::uint32_t heads = 2;
inline constexpr std::uint32_t sectors = 18;
inline constexpr std::uint32_t blockSize = 512;
// track × 36 + head × 18 + (sector − 1)
inline std::uint64_t blockOf(std::uint32_t track, std::uint32_t head, std::uint32_t sector) {
  return std::uint64_t{track} * heads * sectors + std::uint64_t{head} * sectors + (sector - 1);
}
// A command's number: its decimal value when the text begins with a digit, else the fallback.
long numberOf(const XmlObject& command, const std::string& name, const std::string& absent, long fallback);
}  // namespace floppy

// Walks an inclusive range from both ends inward: low, high, low + 1, high - 1, ... over the share of the
// range a percentage gives, each value once.
struct AlternatingRange {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  std::uint32_t step = 1;
  std::uint32_t total = 0;
  std::uint32_t current = 0;
  std::uint32_t offset = 0;
  std::uint32_t lowEnd = 0;
  std::uint32_t highStart = 0;
  bool fromHigh = true;

  AlternatingRange(std::uint32_t low, std::uint32_t high, std::uint32_t percent);
  // False at the end of the walk, which then stands at its first value again.
  bool Next();
};

// The scaffolding the diskette tests share: the copy, the class name, the device lock.
template <class Self>
class FloppyTestBase : public Test {
 public:
  using Test::Test;
  void Assign(const Persistent& other) override { assignSameClass(static_cast<Self*>(this), other); }
  Persistent* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
  bool LocksDevice() const override { return true; }

 protected:
  IdeFloppy* Drive() const;
};

class FloppyWRCTest : public FloppyTestBase<FloppyWRCTest> {
 public:
  explicit FloppyWRCTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyWRCTest"; }
  // It writes its pattern over the diskette's sectors before it puts them back.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

class FloppyVerifyTest : public FloppyTestBase<FloppyVerifyTest> {
 public:
  explicit FloppyVerifyTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyVerifyTest"; }
  std::string ToXml() override;
  // A range running past the diskette's last block is refused before anything is read.
  void BeginRun(XmlObject& command) override;
  bool DoRun(XmlObject& command) override;
};

class FloppySoftErrorTest : public FloppyTestBase<FloppySoftErrorTest> {
 public:
  explicit FloppySoftErrorTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppySoftErrorTest"; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// Two variants by the name it is made by: "floppyUWriteProtectTest" (write enable) and
// "floppyWriteProtectTest".
class FloppyUWPTest : public FloppyTestBase<FloppyUWPTest> {
 public:
  explicit FloppyUWPTest(const std::string& name = "", Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyUWPTest"; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

 private:
  // The variant of the test's name; a name that is neither leaves the texts empty.
  void PickVariant();
  bool expectWritable = false;
  std::string failureCaption;
  std::string promptText;
};

class FloppyRMTest : public FloppyTestBase<FloppyRMTest> {
 public:
  explicit FloppyRMTest(Device* device = nullptr);
  FloppyRMTest(const FloppyRMTest& other) : FloppyTestBase(other) {}
  const char* GetClassName() const override { return "FloppyRMTest"; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  BooleanParameter reinsertMedia;
};

class FloppyResetTest : public FloppyTestBase<FloppyResetTest> {
 public:
  explicit FloppyResetTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyResetTest"; }
  bool DoRun(XmlObject& command) override;
};

class FloppyLedTest : public FloppyTestBase<FloppyLedTest> {
 public:
  explicit FloppyLedTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyLedTest"; }
  bool LocksDevice() const override { return false; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The number of blinks of the last run (drawn before the question).
  std::int32_t GetBlinks() const { return blinks; }

  static constexpr std::uint32_t blinkWaitMs = 4000;

 private:
  std::int32_t blinks = 0;
};

class FloppyFormatTest : public FloppyTestBase<FloppyFormatTest> {
 public:
  explicit FloppyFormatTest(Device* device = nullptr);
  const char* GetClassName() const override { return "FloppyFormatTest"; }
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

  static constexpr int failureLimit = 3;
};
