// A command module: one per command root the adapter knows.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>

#include "tc/thermal/component/tcadapter.h"

class PellixTC_Module : private boost::noncopyable {
 public:
  virtual ~PellixTC_Module() = default;
  // The whole command text in, the result XML out.
  virtual std::string run(const std::string& command) = 0;
  virtual void setCallback(TC_Callback callback) = 0;
};

// Raised by a cancelTest command and carried back through the host callback into a running test. It is
// deliberately no std::exception, so that no handler for those swallows it on its way.
class Canceled {
 public:
  virtual ~Canceled() = default;
  virtual const char* what() const;
};
