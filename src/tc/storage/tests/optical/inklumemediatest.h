// The disc-labelling media check: the labelling library, loaded for each run from beside the program
// (never from the search path), says whether a labelling disc lies label side down in the drive.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class InklumeMediaTest : public Test {
 public:
  explicit InklumeMediaTest(Device* device = nullptr);
  // The test part, the entry points and the prompt.
  InklumeMediaTest(const InklumeMediaTest& other);
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "InklumeMediaTest"; }
  Persistent* Clone() const override { return new InklumeMediaTest(*this); }
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // The library's result for the drive: 1 present, 0 not there, 2 past its limit, 3 no create, 4 no
  // library, 5 upside down (then once more after the flip prompt), 6 no delete.
  std::int32_t Check(std::int32_t drive);

  StringParameter userPrompt;

 private:
  using Create = void (*)();
  using Launch = std::int32_t (*)(std::int32_t, char*);
  using Delete = void (*)();
  Create createTest = nullptr;
  Launch launchTest = nullptr;
  Delete deleteTest = nullptr;
};
