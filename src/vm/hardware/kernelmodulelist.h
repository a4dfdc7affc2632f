// The operating-system driver modules the agent depends on where drivers come as loadable modules. The
// list is built as designed, but nothing here loads modules: needsLoading is always false.
#pragma once

#include <string>
#include <utility>
#include <vector>

class KernelModuleList {
 public:
  // A module name and its argument text.
  using Entry = std::pair<std::string, std::string>;

  // The IPMI modules, and outside factory mode the network module as well.
  KernelModuleList();
  virtual ~KernelModuleList() = default;

  bool needsLoading() const { return false; }
  void load() {}
  void unload() {}

  const std::vector<Entry>& getModules() const { return modules; }
  const std::vector<Entry>& getLoaded() const { return loaded; }

 private:
  std::vector<Entry> modules;
  std::vector<Entry> loaded;
};
