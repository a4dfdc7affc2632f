// The table from a test's "objectType" to the algorithm that runs it, each made with a new device
// operations object of its kind.
#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/modules/testinterfaces.h"

class FileSystemOperations;
class TimeOperations;

namespace thermalbench {

class DeviceOperationsFactory;

class TestAlgorithmFactory : private boost::noncopyable {
 public:
  // What the creators take: the factory's own objects (the caller's, outliving the factory) and the
  // parameters of the test being built.
  struct Sources {
    DeviceOperationsFactory& devices;
    TimeOperations& time;
    FileSystemOperations& files;
    const TestParameters& parameters;
  };
  struct Row {
    const char* objectType;
    const char* creator;
    boost::shared_ptr<TestAlgorithm> (*create)(const Sources& sources);
  };

  TestAlgorithmFactory(DeviceOperationsFactory* deviceOperationsFactory, TimeOperations* timeOperations,
                       FileSystemOperations* fileSystemOperations)
      : deviceOperationsFactory_(deviceOperationsFactory),
        timeOperations_(timeOperations),
        fileSystemOperations_(fileSystemOperations) {}
  virtual ~TestAlgorithmFactory() = default;
  // The algorithm of the first row whose objectType equals the parameter's text exactly;
  // std::invalid_argument for a text no row has, before any device operations are made.
  virtual boost::shared_ptr<TestAlgorithm> create(const TestParameters& parameters);

 private:
  DeviceOperationsFactory* deviceOperationsFactory_;
  TimeOperations* timeOperations_;
  FileSystemOperations* fileSystemOperations_;
};

}  // namespace thermalbench
