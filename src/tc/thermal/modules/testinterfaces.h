// What the run-test command builds and runs: a test holds its algorithm, made by the test builder from the
// selected parameters.
#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TestParameters;
class UI_Facade;

class TestAlgorithm : private boost::noncopyable {
 public:
  virtual ~TestAlgorithm() = default;
  virtual void run(UI_Facade& facade) = 0;
};

class Test : private boost::noncopyable {
 public:
  virtual ~Test() = default;
  virtual TestAlgorithm& getTestAlgorithm() = 0;
  // False when the algorithm was canceled; every other exception passes.
  bool run(UI_Facade& facade);
};

class TestBuilder : private boost::noncopyable {
 public:
  virtual ~TestBuilder() = default;
  virtual boost::shared_ptr<Test> build(const TestParameters& selected) = 0;
};
