// Returns the processor to its factory state: its log erased, its configuration restored, its I/O
// processor reset; after the standard erase the test waits until the processor answers again.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class EraseNvramTest : public QrbTest<EraseNvramTest> {
 public:
  static constexpr const char* className = "EraseNvramTest";
  EraseNvramTest() = default;
  explicit EraseNvramTest(Device* device);
  EraseNvramTest(const EraseNvramTest& other) : QrbTest(other) {}

  void SetParameters() override;
  void BeginRun(XmlObject& command) override;
  bool DoRun(XmlObject& command) override;

 private:
  // The restart wait: at most ten opens of the channel; false when a cancel ended it.
  bool waitForRestart();

  StringParameter magicWordParameter;
  // An erase the processor accepted in this run: a retry only waits for it again.
  bool eraseAccepted = false;
};
