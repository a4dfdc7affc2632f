#include "tc/thermal/tests/thermalbenchtest.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/tests/testalgorithmfactory.h"

namespace thermalbench {

TestAlgorithm& ThermalbenchTest::getTestAlgorithm() {
  dbg::traceEntry("thermalbench::ThermalbenchTest", "thermalbench::ThermalbenchTest::getTestAlgorithm");
  dbg::traceExit("thermalbench::ThermalbenchTest", "thermalbench::ThermalbenchTest::getTestAlgorithm");
  return *algorithm_;
}

boost::shared_ptr<Test> ThermalbenchTestBuilder::build(const TestParameters& parameters) {
  static const char* const name = "thermalbench::ThermalbenchTestBuilder";
  dbg::traceEntry(name, "thermalbench::ThermalbenchTestBuilder::build");
  boost::shared_ptr<Test> test(new ThermalbenchTest(factory_->create(parameters)));
  dbg::traceExit(name, "thermalbench::ThermalbenchTestBuilder::build");
  return test;
}

}  // namespace thermalbench
