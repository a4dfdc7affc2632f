/*
 * Serves configuration files from a cache keyed by absolute path and shared by the threads of the
 * process under one mutex. A cached text is handed out only while the version just taken from the
 * disk equals the stored one. loadConfigDocument gets its bytes through readConfigFile and parses
 * them anew on each call, since texts are cached and parsed documents are not.
 */
#include "common/config/configfile.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "common/text/sourceposition.h"
#include "platform/files/error_text.h"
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
  // Held through the disk read as well, so two threads asking for the same new file do not both
  // read it.
  std::lock_guard<std::mutex> guard(cacheMutex);
  if (!platform::fileVersion(key, version)) {
    const bool missing = platform::lastErrorCode() == ENOENT;
    // Dropped on every version failure, so the lookup below cannot serve bytes of a file that is
    // gone or replaced.
    cache().erase(key);
    // Anything else that is there is refused by the read below, which tells why.
    if (missing) return false;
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
  if (!platform::readFile(key, content, limits)) {
    if (platform::lastErrorCode() == ENOENT) return false;
    // Taken for missing, a planted or damaged file would silently give every default (all components
    // loaded, factory mode off).
    ZUN_THROW_RUNTIME(key + " cannot be read: " + platform::readRefusalText());
  }
  // The version was taken before the read: had the file changed in between, the stored version is
  // the older one and the next call reads again.
  cache()[key] = CachedFile{version, content};
  text = std::move(content);
  return true;
}

bool loadConfigDocument(xml::XmlDocument& document, const std::string& path, bool strict) {
  document.clear();
  std::string text;
  if (!readConfigFile(path, text)) return false;
  // FF FE is the UTF-16 little-endian byte order mark. The casts matter where char is signed, as
  // 0xFF would compare as -1.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    ZUN_THROW_RUNTIME(path + " is unicode format, but should not be");
  // Set before parsing, so that a parsing error carries the path.
  document.setFileName(path);
  try {
    document.parseText(text.c_str(), strict);
  } catch (const xml::XmlParsingError& error) {
    throw xml::withEscapedLine(error);
  }
  return true;
}
