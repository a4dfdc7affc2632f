// A cross-process binary lock found by name.
#pragma once

#include <cstddef>
#include <string>

// The name with each of / \ : * ? " < > | replaced by an underscore, then lower-cased.
std::string makeValidObjectName(const std::string& name);

// The name as it is when it has at most `limit` bytes; a longer one (made from a long path) becomes the
// digest of it in 16 hex digits, an underscore and its last bytes, `limit` in all. The same name always
// gives the same result, so every process still finds the one object.
std::string boundedObjectName(const std::string& name, std::size_t limit);
// The file name under locks/ of the lock of that name: its valid object name, bounded to what a file name
// may hold.
std::string lockFileName(const std::string& name);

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
