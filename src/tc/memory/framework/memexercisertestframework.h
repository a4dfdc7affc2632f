// The second memory test framework: hands the whole job to an external memory exerciser. Nothing here
// reaches one, so every run ends in the internal-error report; the catalog never builds this framework,
// only a stored component state that names it does.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/memory/framework/memoryframeworktest.h"

class MemExerciserTestFramework : public MemoryFrameworkTest {
 public:
  static constexpr const char* className = "MemExerciserTestFramework";
  MemExerciserTestFramework();
  MemExerciserTestFramework(const std::string& name, const std::string& caption, const std::string& description,
                            Device* device);
  MemExerciserTestFramework(const MemExerciserTestFramework& other);
  ~MemExerciserTestFramework() override;

  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override { Test::Serialize(stream, storing, version); }
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new MemExerciserTestFramework(*this); }

  bool LocksDevice() const override { return false; }
  void SetParameters() override;
  void BeginRun(XmlObject&) override {}
  void EndRun(XmlObject&) override {}
  bool DoRun(XmlObject& command) override;
  // True when the exerciser passed.
  virtual bool runExerciser(const std::string& commandLine, std::uint64_t size);
  virtual std::uint64_t getAvailableMemory();
  virtual void restoreRun();

  // "memtest -a " and the test's algorithm code; " -FC" to flush the cache.
  std::string buildExerciserCommandLine() const;
  // The configuration entry's memoryCap; 0 for none.
  std::uint64_t getMemoryCap() const;

 private:
  NumericParameter<int> coverage;
  BooleanParameter flushCache;
  std::int32_t restoreValue = 1;
  bool stateSaved = false;
};
