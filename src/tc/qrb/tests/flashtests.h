// Whether the integrated processor supports flashing its firmware EPROM: the first flash generation's
// query, then the second's.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class FlashEpromTest : public QrbTest<FlashEpromTest> {
 public:
  static constexpr const char* className = "FlashEpromTest";
  FlashEpromTest() = default;
  explicit FlashEpromTest(Device* device);
  FlashEpromTest(const FlashEpromTest& other) = default;
  bool DoRun(XmlObject& command) override;
};
