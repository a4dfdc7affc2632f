/*
 * Gives the component its file access: opening accessors, listing directories, matching names and
 * walking trees. The helper class asks the platform for bare entry names, and the common class
 * turns them into paths and builds its searches on them. The tree walk and the stepwise pattern
 * search both end in listEntries, so its treatment of links and missing directories decides what
 * they see. The factory joins a new helper to a new operations object on each call.
 */
#include "tc/thermal/files/filesystemoperations.h"

#include <regex>

#include <boost/algorithm/string/trim.hpp>

#include "platform/files/fs.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"

namespace {
// The separator of the one-argument forms: this platform's.
const std::string separator(1, platform::pathSeparator);
}  // namespace

// Returns an empty list for a link, a plain file or a missing path without wildcards, so callers
// cannot tell these from an empty directory.
std::vector<std::string> PosixFileSystemOperationsHelper::listEntries(const std::string& pattern) {
  std::vector<std::string> names;
  // A link is a leaf: a walk never goes through it, so no loop of links can hold it.
  if (platform::isSymbolicLink(pattern)) return names;
  // A directory that is there is listed, whatever characters its name holds; only a path that names
  // none is read as a pattern.
  if (!platform::directoryExists(pattern)) {
    const std::size_t last = pattern.rfind(platform::pathSeparator);
    const std::string step = last == std::string::npos ? pattern : pattern.substr(last + 1);
    if (step.find_first_of("*?[") != std::string::npos) return platform::findFiles(pattern);
    return names;
  }
  // The entries "." and ".." must be dropped, or a recursive walk would re-enter the same
  // directory or climb to its parent without end.
  for (const platform::DirectoryEntry& entry : platform::listDirectory(pattern))
    if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
  return names;
}

std::string PosixFileSystemOperationsHelper::queryPlatformText(const std::string&) { return std::string(); }

CommonFileSystemOperations::CommonFileSystemOperations(const boost::shared_ptr<FileSystemOperationsHelper>& helper)
    : helper_(helper) {
  if (!helper_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid FileSystemOperationsHelper pointer in ctor.");
}

// Returns the accessor of the first name that exists, so the order of the names is their priority.
// The result is never null: when no name exists, the attempt is logged and a placeholder accessor
// is returned.
boost::shared_ptr<TextFileAccessor> CommonFileSystemOperations::createTextFileAccessor(
    const std::vector<std::string>& names) {
  std::string message = names.empty() ? " empty file list." : " missing =filelist= file(s).";
  std::string list;
  for (const std::string& name : names) {
    boost::shared_ptr<TextFileAccessor> accessor = createTextFileAccessor(name);
    if (accessor->exists()) return accessor;
    list += name + ", ";
  }
  if (list.size() >= 2) {
    // Each name was added with ", " behind it, so the last two characters go: "a.xml, a.dat, "
    // becomes "a.xml, a.dat". That text then replaces the 10 characters of "=filelist=".
    list.erase(list.size() - 2);
    const std::size_t at = message.find("=filelist=");
    if (at != std::string::npos) message.replace(at, 10, list);
  }
  dbg::infoStream(0) << __PRETTY_FUNCTION__ << message << std::endl;
  dbg::traceStream(0) << __PRETTY_FUNCTION__ << message << std::endl;
  return createTextFileAccessor("__file_does_not_exist__");
}

boost::shared_ptr<TextFileAccessor> CommonFileSystemOperations::createTextFileAccessor(const std::string& name) {
  return boost::shared_ptr<TextFileAccessor>(new TextFileAccessor(name));
}

boost::shared_ptr<BinaryFileAccessor> CommonFileSystemOperations::createBinaryFileAccessor(const std::string& name,
                                                                                           int mode) {
  return boost::shared_ptr<BinaryFileAccessor>(new BinaryFileAccessor(name, mode));
}

boost::shared_ptr<BinaryFileAccessor> CommonFileSystemOperations::createBinaryFileAccessor(const std::string& name) {
  return createBinaryFileAccessor(name, 0);
}

std::vector<std::string> CommonFileSystemOperations::listEntries(const std::string& pattern) {
  return helper_->listEntries(pattern);
}

// Joins the four parts as plain text: "/dev", "/", "sda" and an empty suffix give "/dev/sda". The
// directory argument goes to listEntries unchanged.
std::vector<std::string> CommonFileSystemOperations::listDirectory(const std::string& directory,
                                                                   const std::string& separatorText,
                                                                   const std::string& suffix) {
  std::vector<std::string> paths;
  for (const std::string& name : listEntries(directory)) paths.push_back(directory + separatorText + name + suffix);
  return paths;
}

std::vector<std::string> CommonFileSystemOperations::listDirectory(const std::string& directory) {
  return listDirectory(directory, separator, "");
}

std::vector<std::string> CommonFileSystemOperations::listMatching(const std::string& directory,
                                                                  const std::string& separatorText,
                                                                  const std::string& suffix,
                                                                  const std::string& pattern) {
  // Compiled before the listing, so an invalid expression throws std::regex_error even if the
  // directory is empty.
  const std::regex expression(pattern);
  std::vector<std::string> paths;
  // The expression has to cover the whole bare name: "tty" does not match "tty0", but "tty[0-9]+"
  // does. The directory and suffix are added afterwards and play no part in the match.
  for (const std::string& name : listEntries(directory))
    if (std::regex_match(name, expression)) paths.push_back(directory + separatorText + name + suffix);
  return paths;
}

std::vector<std::string> CommonFileSystemOperations::listMatching(const std::string& directory,
                                                                  const std::string& pattern) {
  return listMatching(directory, separator, "", pattern);
}

// Walks depth first and adds the leaves to result, which is not cleared first. Exclusion compares
// the exact path text as the walk builds it, and an excluded directory takes its whole subtree
// with it.
void CommonFileSystemOperations::collectFiles(const std::string& path, const std::set<std::string>& excluded,
                                              std::set<std::string>& result) {
  if (excluded.count(path)) return;
  const std::vector<std::string> children = listDirectory(path);
  // A path that lists nothing is recorded itself; this is how plain files and links get into the
  // result.
  if (children.empty()) result.insert(path);
  for (const std::string& child : children) collectFiles(child, excluded, result);
}

// Resolves one path step per call, each step being a regular expression for a single name. From
// base "/sys", "bus/pci.*" first matches "bus", then searches "/sys/bus" with "pci.*". Since the
// text is split at each separator, an expression cannot span two steps.
void CommonFileSystemOperations::findMatchingPaths(const std::string& base, const std::string& patternPath,
                                                   std::set<std::string>& result) {
  const std::size_t split = patternPath.find(platform::pathSeparator);
  const std::string head = patternPath.substr(0, split);
  // Without a separator the head is the whole text and the rest is empty, which marks the last
  // step; only matches of that step are inserted.
  const std::string rest = split == std::string::npos ? std::string() : patternPath.substr(split + 1);
  for (const std::string& match : listMatching(base, separator, "", head)) {
    if (!rest.empty())
      findMatchingPaths(match, rest, result);
    else
      result.insert(match);
  }
}

std::string CommonFileSystemOperations::queryPlatformText(const std::string& text) {
  return helper_->queryPlatformText(text);
}

// Strips white space from both ends. A file that cannot be read gives an empty string and a log
// line instead of an exception, so the result alone does not distinguish it from a blank file.
std::string CommonFileSystemOperations::readContents(const std::string& fileName) {
  try {
    std::string text = createTextFileAccessor(fileName)->readContents();
    boost::algorithm::trim(text);
    return text;
  } catch (const std::exception&) {
    dbg::infoStream(0) << "CommonFileSystemOperations::readContents() : " << fileName
                       << " file doesn't exist or could not be read" << std::endl;
    return std::string();
  }
}

// The operations object shares ownership of the helper, which therefore lives as long as it is
// needed after this local pointer is gone.
boost::shared_ptr<FileSystemOperations> FileSystemOperationsFactory::createFileSystemOperations() {
  boost::shared_ptr<FileSystemOperationsHelper> helper(new PosixFileSystemOperationsHelper);
  return boost::shared_ptr<FileSystemOperations>(new CommonFileSystemOperations(helper));
}
