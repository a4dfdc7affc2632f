// libFuzzer target for the repository file's load: any input either loads or is refused with a standard
// exception; a repository that loaded saves to a text that loads again to the same devices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/repository/repositorytestsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file("fuzz.dat", std::string(reinterpret_cast<const char*>(data), size));
  XML_DiscoveryRepositoryDataSource source;
  boost::shared_ptr<DiscoveryRepositoryImpl> loaded;
  try {
    loaded = source.loadRepository(file);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    MemoryFile saved("saved.dat");
    source.saveRepository(*loaded, saved);
    const boost::shared_ptr<DiscoveryRepositoryImpl> again = source.loadRepository(saved);
    if (again->getDeviceIdentifiers() != loaded->getDeviceIdentifiers()) std::abort();
    for (const std::string& identifier : loaded->getDeviceIdentifiers())
      if (again->getDiscoveredDevice(identifier) != loaded->getDiscoveredDevice(identifier) ||
          again->getChildren(identifier) != loaded->getChildren(identifier))
        std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
