#include "vm/iml/datarepository.h"

#include "common/windows/windowsmutex.h"

namespace {
WindowsMutex repositoryMutex;
DataRepositoryProvider repositoryProvider = nullptr;
DataRepository* ownRepository = nullptr;
}  // namespace

void* DataRepository::Find(const std::string& name) {
  auto it = objects.find(name);
  return it == objects.end() ? nullptr : it->second;
}

void DataRepository::Register(const std::string& name, void* object) { objects[name] = object; }

void DataRepository::Remove(const std::string& name) { objects.erase(name); }

DataRepository* GetDataRepository() {
  WindowsMutexLock lock(repositoryMutex, 9999);  // throws rather than touch the repository unlocked
  if (repositoryProvider) return repositoryProvider();
  if (!ownRepository) ownRepository = new DataRepository;  // lives until the process ends
  return ownRepository;
}

void SetRepositoryProvider(DataRepositoryProvider provider) {
  WindowsMutexLock lock(repositoryMutex, 9999);
  repositoryProvider = provider;
}
