#include "platform/files/placed_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/files/fs.h"

namespace platform {

bool liesUnder(const std::string& path, const std::string& directory) {
  if (directory.empty()) return false;
  if (directory == "/") return true;
  return path == directory ||
         (path.compare(0, directory.size(), directory) == 0 && path.size() > directory.size() && path[directory.size()] == '/');
}

PlacedFile readPlacedFile(const std::string& name, const std::vector<std::string>& places, const std::string& placesText,
                          std::size_t maxBytes, std::string& content) {
  using Problem = PlacedFile::Problem;
  PlacedFile file;
  auto refuse = [&](Problem problem, const std::string& reason) {
    file.problem = problem;
    file.reason = reason;
    return file;
  };
  content.clear();
  if (name.empty()) return refuse(Problem::missing, "not found");
  if (hasParentStep(name)) return refuse(Problem::parentStep, "a \"..\" step is not taken");
  const std::string absolute = name[0] == pathSeparator ? name : joinPath(currentDirectory(), name);
  const std::size_t slash = absolute.find_last_of(pathSeparator);
  const std::string last = absolute.substr(slash + 1);
  const std::string parent = realPath(slash == 0 ? std::string(1, pathSeparator) : absolute.substr(0, slash));
  if (parent.empty()) return refuse(Problem::missing, "not found");
  // A name ending in a separator names its directory.
  file.path = last.empty() || last == "." ? parent : joinPath(parent, last);
  bool inside = false;
  for (const std::string& place : places) inside = inside || liesUnder(file.path, realPath(place));
  struct stat st{};
  if (::lstat(file.path.c_str(), &st) != 0) {
    if (!inside) return refuse(Problem::outside, "not in " + placesText);
    return errno == ENOENT || errno == ENOTDIR ? refuse(Problem::missing, "not found")
                                               : refuse(Problem::unreadable, std::strerror(errno));
  }
  if (!inside) return refuse(Problem::outside, "not in " + placesText);
  if (S_ISLNK(st.st_mode)) return refuse(Problem::link, "a symbolic link, which is not followed");
  if (S_ISFIFO(st.st_mode)) return refuse(Problem::fifo, "a FIFO, not a regular file");
  if (S_ISDIR(st.st_mode)) return refuse(Problem::directory, "a directory, not a file");
  if (!S_ISREG(st.st_mode)) return refuse(Problem::special, "a device or socket, not a regular file");
  if (!readFile(file.path, content, ReadLimits{maxBytes, false, nullptr})) {
    if (errno == EFBIG) return refuse(Problem::tooLarge, readRefusalText());
    if (errno == ELOOP) return refuse(Problem::link, "a symbolic link, which is not followed");
    return refuse(Problem::unreadable, readRefusalText());
  }
  if (content.empty()) return refuse(Problem::empty, "empty");
  return file;
}

PlacedFile placeFileToWrite(const std::string& name, const std::vector<std::string>& places, const std::string& base) {
  using Problem = PlacedFile::Problem;
  PlacedFile file;
  file.path = !name.empty() && name[0] == pathSeparator ? name : joinPath(base, name);
  if (hasParentStep(name)) {
    file.problem = Problem::parentStep;
    return file;
  }
  auto inPlaces = [&](const std::string& path, bool asNamed) {
    for (const std::string& place : places)
      if (!place.empty() && ((asNamed && liesUnder(path, absolutePath(place))) || liesUnder(path, realPath(place))))
        return true;
    return false;
  };
  if (!inPlaces(file.path, true)) {
    file.problem = Problem::outside;
    return file;
  }
  const std::size_t slash = file.path.find_last_of(pathSeparator);
  const std::string folder = realPath(slash == 0 ? std::string(1, pathSeparator) : file.path.substr(0, slash));
  if (!folder.empty() && !inPlaces(folder, false)) {
    file.problem = Problem::link;
    file.reason = folder;
  }
  return file;
}

}  // namespace platform
