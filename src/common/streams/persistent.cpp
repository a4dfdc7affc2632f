#include "common/streams/persistent.h"

#include <map>

Persistent::~Persistent() = default;

int32_t Persistent::GetStreamVersion() const { return 0; }

PersistentByProxy::PersistentByProxy() : proxy(new StreamProxy(this)) {}

PersistentByProxy::PersistentByProxy(const PersistentByProxy&) : proxy(new StreamProxy(this)) {}

PersistentByProxy& PersistentByProxy::operator=(const PersistentByProxy&) { return *this; }

PersistentByProxy::~PersistentByProxy() { delete proxy; }

int32_t PersistentByProxy::GetStreamVersion() const { return 0; }

StreamProxy::~StreamProxy() { proxyOwner = nullptr; }

int32_t StreamProxy::GetStreamVersion() const { return 0; }

void StreamProxy::Serialize(ptstream&, bool, int32_t) {}

void StreamProxy::Assign(const Persistent& other) {
  if (&other == this) return;
  if (const auto* proxyOther = dynamic_cast<const StreamProxy*>(&other)) proxyOwner = proxyOther->proxyOwner;
}

const char* StreamProxy::GetClassName() const { return "StreamProxy"; }

Persistent* StreamProxy::Clone() const { return new StreamProxy(); }

namespace {

using Registry = std::map<std::string, PersistentClassEntry>;

// Filled during static initialisation, so it is created on first use. It goes with the module that
// holds it (a component library is unloaded after each host command); a registration or look-up
// from a static object that is torn down later finds it gone (null), never freed.
Registry* theRegistry = nullptr;

struct RegistryRelease {
  ~RegistryRelease() {
    delete theRegistry;
    theRegistry = nullptr;
  }
};

Registry*& registryPointer() { return theRegistry; }

const PersistentClassEntry* findEntry(const std::string& name) {
  Registry* registry = registryPointer();
  if (!registry) return nullptr;
  auto it = registry->find(name);
  return it == registry->end() ? nullptr : &it->second;
}

}  // namespace

void registerPersistentClass(const PersistentClassEntry& entry) {
  Registry*& registry = registryPointer();
  if (!registry) {
    // Built during the first registration, so destroyed after every registering object.
    static RegistryRelease release;
    registry = new Registry();
  }
  registry->emplace(entry.className, entry);
}

void registerPersistentClass(const char* name, PersistentFactory factory) {
  PersistentClassEntry entry;
  entry.className = name;
  entry.factory = factory;
  registerPersistentClass(entry);
}

void registerPersistentClass(const char* name, PersistentByProxyFactory factory) {
  PersistentClassEntry entry;
  entry.className = name;
  entry.byProxyFactory = factory;
  registerPersistentClass(entry);
}

PersistentFactory findPersistentClass(const std::string& name) {
  const PersistentClassEntry* entry = findEntry(name);
  return entry ? entry->factory : nullptr;
}

PersistentByProxyFactory findPersistentByProxyClass(const std::string& name) {
  const PersistentClassEntry* entry = findEntry(name);
  return entry ? entry->byProxyFactory : nullptr;
}

bool unregisterPersistentClass(const std::string& name) {
  Registry* registry = registryPointer();
  return registry && registry->erase(name) != 0;
}

bool lookupPersistentClass(const std::string& name, PersistentClassEntry& entry) {
  const PersistentClassEntry* found = findEntry(name);
  if (!found) return false;
  entry = *found;
  return true;
}
