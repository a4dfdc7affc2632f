// The video capture engine test: the engine started, the known picture shown on the server's screen
// while it captures, then its result code asked for (polled while the engine is busy) and judged.
#pragma once

#include <cstdint>
#include <vector>

#include "tc/qrb/tests/qrbtest.h"

class XMCclass;

class DvcEngineTest : public QrbTest<DvcEngineTest> {
 public:
  static constexpr const char* className = "DvcEngineTest";
  DvcEngineTest() = default;
  explicit DvcEngineTest(Device* device);
  DvcEngineTest(const DvcEngineTest& other) = default;

  // The task bar and the console cursor are the server's one screen's: held against another job's run,
  // which would take this one's hidden task bar for the one it found, or give it back amid the picture.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;

 private:
  // One engine request of the operation, both buffers cleared first; the reply's result code.
  static std::uint32_t EngineRequest(XMCclass& xmc, std::uint32_t operation, std::vector<std::uint8_t>& request,
                                     std::vector<std::uint8_t>& reply);
};
