#include "common/config/configfile.h"

#include <map>
#include <mutex>

#include "common/text/sourceposition.h"
#include "platform/files/fs.h"
#include "platform/windows/file_version.h"

namespace {

struct CachedFile {
  platform::FileVersion version;
  std::string text;
};

std::mutex cacheMutex;
std::map<std::string, CachedFile>& cache() {
  static std::map<std::string, CachedFile> files;
  return files;
}

}  // namespace

bool readConfigFile(const std::string& path, std::string& text) {
  const std::string key = platform::absolutePath(path);
  platform::FileVersion version;
  std::lock_guard<std::mutex> guard(cacheMutex);
  if (!platform::fileVersion(key, version)) {
    cache().erase(key);
    return false;
  }
  auto found = cache().find(key);
  if (found != cache().end() && found->second.version == version) {
    text = found->second.text;
    return true;
  }
  std::string content;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  limits.followLinks = false;
  if (!platform::readFile(key, content, limits)) return false;
  cache()[key] = CachedFile{version, content};
  text = std::move(content);
  return true;
}

bool loadConfigDocument(xml::XmlDocument& document, const std::string& path, bool strict) {
  document.clear();
  std::string text;
  if (!readConfigFile(path, text)) return false;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    ZUN_THROW_RUNTIME(path + " is unicode format, but should not be");
  document.setFileName(path);
  try {
    document.parseText(text.c_str(), strict);
  } catch (const xml::XmlParsingError& error) {
    throw xml::withEscapedLine(error);
  }
  return true;
}
