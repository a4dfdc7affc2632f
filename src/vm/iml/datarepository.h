// The process-wide registry of shared objects by name (the health-driver facade is found through it).
// A host can hand every component library one repository through a provider, so shared objects exist
// once per host process.
#pragma once

#include <map>
#include <string>

class DataRepository {
 public:
  virtual void* Find(const std::string& name);
  // Takes the place of an earlier object of that name, which is not destroyed.
  virtual void Register(const std::string& name, void* object);
  virtual void Remove(const std::string& name);
  virtual ~DataRepository() = default;

 private:
  std::map<std::string, void*> objects;  // owns none of them
};

using DataRepositoryProvider = DataRepository* (*)();

// The provider's repository when one is set, else the process's own, created on first use.
DataRepository* GetDataRepository();
void SetRepositoryProvider(DataRepositoryProvider provider);
