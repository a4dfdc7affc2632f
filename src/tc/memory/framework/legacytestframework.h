// The run engine of the six word tests: works out how much memory to cover, opens the allocator over
// it, hands the algorithm one chunk at a time with progress and cancel, and after the last chunk looks
// for ECC evidence.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/memory/algorithms/testalgorithm.h"
#include "tc/memory/ecc/memecc.h"
#include "tc/memory/framework/allocator.h"
#include "tc/memory/framework/memoryframeworktest.h"

class LegacyTestFramework : public MemoryFrameworkTest {
 public:
  static constexpr const char* className = "LegacyTestFramework";
  // The registry's object: no allocator, no algorithm.
  LegacyTestFramework();
  LegacyTestFramework(const std::string& name, const std::string& caption, const std::string& description,
                      Device* device, std::shared_ptr<Allocator> allocator, std::shared_ptr<TestAlgorithm> algorithm);
  // The copy runs with allocator and algorithm objects of its own (fresh clones), its parameters empty.
  LegacyTestFramework(const LegacyTestFramework& other);
  ~LegacyTestFramework() override;

  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new LegacyTestFramework(*this); }

  bool LocksDevice() const override { return false; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  virtual void AbortRun();

  // Whole units of 1024 steps below the size's range: "32M", "2M", "4G".
  static std::string formatBlockSize(std::uint64_t size);

  const std::shared_ptr<Allocator>& GetAllocator() const { return allocator; }
  const std::shared_ptr<TestAlgorithm>& GetAlgorithm() const { return algorithm; }
  bool IsQuick() const { return quick; }
  std::uint64_t GetTotalMemory() const { return totalMemory; }
  std::int32_t GetPercentDone() const { return percentDone; }

 protected:
  void prepareRun();
  void restoreRun();
  void advanceProgress(std::uint64_t& counter, std::uint64_t step);
  void checkEccErrors();

 private:
  // The chipset's checker over the component's records, when there is a component and a device (a
  // test restored from a state file gets one at its run).
  void MakeEccChecker();
  // Keeps a try's mismatch or ECC error for the output of the later tries and appends it to the details
  // log.
  void NoteMismatch(const ZunError& report);
  // What the run tests: asked for, granted and locked, the chunks, the patterns, a capped share.
  void ReportTestedMemory(std::uint64_t asked, std::uint64_t granted, std::uint64_t askedChunk, std::uint64_t chunk,
                          std::uint64_t chunkCount);

  std::shared_ptr<Allocator> allocator;
  std::shared_ptr<TestAlgorithm> algorithm;
  NumericParameter<std::uint64_t> chunkSize;
  NumericParameter<int> coverage;
  std::uint64_t totalMemory = 0;
  std::int32_t percentDone = 0;
  // The chipset's ECC checker over the memory component's records; none without a device of that
  // component (and in an object the registry made).
  std::unique_ptr<MemEcc> eccChecker;
  bool stateSaved = false;
  // The mismatch or ECC error of each earlier try of this run.
  std::vector<std::string> earlierMismatches;
};
