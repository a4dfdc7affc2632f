#include "platform/windows/os_version.h"

#include <mutex>

namespace platform {
namespace {

std::mutex versionMutex;
// Made on first use: most processes never ask.
OsVersionInfo& currentVersion() {
  static OsVersionInfo version;
  return version;
}
OsVersionQuery currentQuery = OsVersionQuery::Answers;

}  // namespace

void setOsVersion(const OsVersionInfo& version, OsVersionQuery query) {
  std::lock_guard<std::mutex> lock(versionMutex);
  currentVersion() = version;
  currentQuery = query;
}

bool getOsVersion(OsVersionInfo& version, bool extended) {
  std::lock_guard<std::mutex> lock(versionMutex);
  if (currentQuery == OsVersionQuery::Fails || (extended && currentQuery == OsVersionQuery::BasicOnly)) return false;
  version = currentVersion();
  if (!extended) {
    version.servicePackMajor = version.servicePackMinor = 0;
    version.suiteMask = 0;
    version.productType = 0;
  }
  return true;
}

OsVersionInfo gatedOsVersion(const OsVersionInfo& version) {
  if (version.release.empty()) return version;
  const OsVersionInfo standIn;
  OsVersionInfo gated = version;
  gated.platformId = standIn.platformId;
  gated.major = standIn.major;
  gated.minor = standIn.minor;
  gated.build = standIn.build;
  return gated;
}

}  // namespace platform
