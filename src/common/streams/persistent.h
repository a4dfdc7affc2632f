// Streamable objects: the Persistent interface, the by-proxy mixin and the process-wide class registry
// that turns a class name read from a stream back into a new object.
#pragma once

#include <cstdint>
#include <string>

class ptstream;
class iptstream;
class optstream;
class StreamProxy;
class PersistentByProxy;

// Every streamable class derives from Persistent. Serialize writes the members to an optstream
// (storing true, version 0) or reads them from an iptstream (storing false, version as stored); a class
// streams its bases' members first, then its own. The stream argument is the one the caller holds:
// cast it with ptstream::output() / ptstream::input().
class Persistent {
 public:
  virtual ~Persistent();
  virtual int32_t GetStreamVersion() const;
  virtual void Serialize(ptstream& stream, bool storing, int32_t version) = 0;
  // Copies another object of the same class into this one; anything else is ignored.
  virtual void Assign(const Persistent& other) = 0;
  virtual const char* GetClassName() const = 0;
  // A new copy, owned by the caller.
  virtual Persistent* Clone() const = 0;
};

// A streamable mixin that is not itself a Persistent. Streams identify it by its own StreamProxy, which
// it creates with itself as owner and deletes with itself. Slot order differs from Persistent on
// purpose: Clone comes before GetClassName.
class PersistentByProxy {
 public:
  PersistentByProxy();
  // A copy gets a proxy of its own: two objects never share one identity in a stream.
  PersistentByProxy(const PersistentByProxy& other);
  PersistentByProxy& operator=(const PersistentByProxy& other);
  virtual ~PersistentByProxy();
  virtual int32_t GetStreamVersion() const;
  virtual void Serialize(ptstream& stream, bool storing, int32_t version) = 0;
  virtual void Assign(const PersistentByProxy& other) = 0;
  virtual PersistentByProxy* Clone() const = 0;
  virtual const char* GetClassName() const = 0;

  StreamProxy* proxy;
};

// Stands in the object index for the PersistentByProxy that owns it.
class StreamProxy : public Persistent {
 public:
  StreamProxy() : proxyOwner(nullptr) {}
  explicit StreamProxy(PersistentByProxy* owner) : proxyOwner(owner) {}
  ~StreamProxy() override;
  int32_t GetStreamVersion() const override;
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override;
  // A new proxy without owner, not a copy.
  Persistent* Clone() const override;

  PersistentByProxy* proxyOwner;  // not owning
};

// ---- class registry ----

using PersistentFactory = Persistent* (*)();
using PersistentByProxyFactory = PersistentByProxy* (*)();

struct PersistentClassEntry {
  std::string className;
  PersistentFactory factory = nullptr;
  PersistentByProxyFactory byProxyFactory = nullptr;
};

// Adds an entry; a name that is already registered keeps its first entry. Names compare exactly.
void registerPersistentClass(const PersistentClassEntry& entry);
void registerPersistentClass(const char* name, PersistentFactory factory);
void registerPersistentClass(const char* name, PersistentByProxyFactory factory);
// The factory registered for the name, or null (also while nothing is registered at all).
PersistentFactory findPersistentClass(const std::string& name);
PersistentByProxyFactory findPersistentByProxyClass(const std::string& name);
// Removes the name's entry (a test's stand-in for a class that is not built yet); false when absent.
bool unregisterPersistentClass(const std::string& name);
// Both factories of the entry; false when the name is not registered.
bool lookupPersistentClass(const std::string& name, PersistentClassEntry& entry);

namespace persistent_detail {
template <class T>
Persistent* createPersistent() {
  return new T();
}
template <class T>
PersistentByProxy* createPersistentByProxy() {
  return new T();
}
}  // namespace persistent_detail

// Registers T under the name a default-constructed T reports. Use one static instance per class, in the
// class's own .cpp file (a static library drops object files nothing refers to).
template <class T>
struct PersistentRegistration {
  PersistentRegistration() {
    T prototype;
    registerPersistentClass(prototype.GetClassName(), &persistent_detail::createPersistent<T>);
  }
};

template <class T>
struct PersistentByProxyRegistration {
  PersistentByProxyRegistration() {
    T prototype;
    registerPersistentClass(prototype.GetClassName(), &persistent_detail::createPersistentByProxy<T>);
  }
};

#define ZUN_PERSISTENT_CONCAT2(a, b) a##b
#define ZUN_PERSISTENT_CONCAT(a, b) ZUN_PERSISTENT_CONCAT2(a, b)
// ZUN_REGISTER_PERSISTENT(XmlObject); at namespace scope in the class's .cpp file.
#define ZUN_REGISTER_PERSISTENT(T) \
  static const ::PersistentRegistration<T> ZUN_PERSISTENT_CONCAT(persistentRegistration_, __COUNTER__)
// For a class whose default object is costly to make (every process registers at start-up): registers T
// under the name its GetClassName reports, given here, without making one.
#define ZUN_REGISTER_PERSISTENT_NAMED(T, name)                                     \
  static const bool ZUN_PERSISTENT_CONCAT(persistentRegistration_, __COUNTER__) = \
      (::registerPersistentClass(name, &::persistent_detail::createPersistent<T>), true)
#define ZUN_REGISTER_PERSISTENT_BY_PROXY(T) \
  static const ::PersistentByProxyRegistration<T> ZUN_PERSISTENT_CONCAT(persistentRegistration_, __COUNTER__)
