// A cross-process binary lock found by name.
#pragma once

#include <string>

// The name with each of / \ : * ? " < > | replaced by an underscore, then lower-cased.
std::string makeValidObjectName(const std::string& name);

class NamedSemaphoreBase {
 public:
  virtual ~NamedSemaphoreBase() = default;
  // Waits at most timeoutSeconds; 0 waits for ever. Throws on failure.
  virtual void ObtainLock(unsigned int timeoutSeconds) = 0;
  virtual void ReleaseLock() = 0;
  const std::string& getName() const { return name; }
  bool isHeld() const { return held; }

 protected:
  std::string name;
  bool held = false;
};
