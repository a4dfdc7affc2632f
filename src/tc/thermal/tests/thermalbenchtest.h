// The component's test and its builder: the builder asks the algorithm factory for the algorithm that
// the parameters name and wraps it in a test, which runs it.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/modules/testinterfaces.h"

namespace thermalbench {

class TestAlgorithmFactory;

class ThermalbenchTest : public Test {
 public:
  explicit ThermalbenchTest(boost::shared_ptr<TestAlgorithm> algorithm) : algorithm_(algorithm) {}
  TestAlgorithm& getTestAlgorithm() override;

 private:
  boost::shared_ptr<TestAlgorithm> algorithm_;
};

class ThermalbenchTestBuilder : public TestBuilder {
 public:
  // The factory is the caller's and outlives the builder.
  explicit ThermalbenchTestBuilder(TestAlgorithmFactory* factory) : factory_(factory) {}
  // What the factory throws passes; no test is made then.
  boost::shared_ptr<Test> build(const TestParameters& parameters) override;

 private:
  TestAlgorithmFactory* factory_;
};

}  // namespace thermalbench
