// Finds the machine's power and cooling devices and adds them to the component's repository, handing the
// events of its steps to the facade; a failed step leaves as a std::exception.
#pragma once

#include <boost/noncopyable.hpp>

class UI_Facade;

class DiscoveryAlgorithm : private boost::noncopyable {
 public:
  virtual ~DiscoveryAlgorithm() = default;
  virtual void run(UI_Facade& facade) = 0;
};
