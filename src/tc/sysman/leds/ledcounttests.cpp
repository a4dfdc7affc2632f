/*
 * Registers both tests as persistent and gives them one shared run body that warns and returns
 * false, so the classes differ only in name, caption and description.
 */
#include "tc/sysman/leds/ledcounttests.h"

#include "common/text/translator.h"
#include "common/text/zunerror.h"

ZUN_REGISTER_PERSISTENT(CountTest);
ZUN_REGISTER_PERSISTENT(RandomTest);

template <class Self>
bool NotImplementedLedTest<Self>::DoRun(XmlObject&) {
  // The base class depends on Self, so the inherited member is found only through this->.
  this->OutputWarning(ZunWarning("Not Implemented", ""));
  return false;
}

// DoRun's template body is visible only in this source file; another test derived from the
// template needs its own instantiation here to link.
template class NotImplementedLedTest<CountTest>;
template class NotImplementedLedTest<RandomTest>;

CountTest::CountTest(Device* device) : NotImplementedLedTest("CountTest", device) {
  caption = getLocalizedString("LED Count Test");
  description =
      getLocalizedString("This test verifies that all LEDs are working by counting the number of LEDs that are on");
}

RandomTest::RandomTest(Device* device) : NotImplementedLedTest("RandomTest", device) {
  caption = getLocalizedString("LED Random Test");
  description =
      getLocalizedString("This test verifies that all LEDs are working by identifying the LEDs that are on");
}
