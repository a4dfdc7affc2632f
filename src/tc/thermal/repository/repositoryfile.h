// The discovery repository's own file, which carries the devices from the id command to later test runs
// (usually in another process): devices with their properties and associations, as XML.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class DiscoveryRepository;
class DiscoveryRepositoryImpl;
class TextFileAccessor;
class UserMessageStringifier;

class DiscoveryRepositoryDataSource : private boost::noncopyable {
 public:
  virtual ~DiscoveryRepositoryDataSource() = default;
  virtual void saveRepository(const DiscoveryRepository& repository, TextFileAccessor& file) = 0;
  // A new repository of the file's devices; the first error leaves as the exception, nothing partial.
  virtual boost::shared_ptr<DiscoveryRepositoryImpl> loadRepository(TextFileAccessor& file) = 0;
};

class XML_DiscoveryRepositoryDataSource : public DiscoveryRepositoryDataSource {
 public:
  void saveRepository(const DiscoveryRepository& repository, TextFileAccessor& file) override;
  boost::shared_ptr<DiscoveryRepositoryImpl> loadRepository(TextFileAccessor& file) override;
};

// The marker texts of every message language, so that a file saved in one language loads with this
// process's markers. Filled when the language is set; the untranslated markers until then.
extern std::vector<std::string> notAvailableValueTranslations;
extern std::vector<std::string> invalidValueTranslations;
// Both lists from the catalog's texts of the markers (messages 151 and 1833) in all seven languages; the
// stringifier is left in `currentLanguage`.
void learnMarkerTranslations(UserMessageStringifier& stringifier, const std::string& currentLanguage);

// Where a repository file of that name lives: in the write directory. std::invalid_argument for a name
// that is not a plain file name (empty, with a directory part, "." or "..").
std::string repositoryFilePath(const std::string& fileName, const std::string& context);
// Where a repository file of that name is read from: the write directory's, when anything stands there
// (a link or a FIFO there is refused by the read, never hidden), else the one an installation ships
// beside the programs.
std::string repositoryLoadPath(const std::string& fileName, const std::string& context);
