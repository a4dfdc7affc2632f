// libFuzzer target for the repository file's load: any input either loads or is refused with a standard
// exception; a repository that loaded saves to a text that loads again, and from there on saving and
// loading change nothing. (The first save may differ from what was read: a character a reference named
// that XML cannot carry is written "?".)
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
    MemoryFile savedAgain("saved-again.dat");
    source.saveRepository(*again, savedAgain);
    if (savedAgain.contents() != saved.contents()) std::abort();
    const boost::shared_ptr<DiscoveryRepositoryImpl> third = source.loadRepository(savedAgain);
    if (third->getDeviceIdentifiers() != again->getDeviceIdentifiers()) std::abort();
    for (const std::string& identifier : again->getDeviceIdentifiers())
      if (third->getDiscoveredDevice(identifier) != again->getDiscoveredDevice(identifier) ||
          third->getChildren(identifier) != again->getChildren(identifier))
        std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
