// The component's door to the file system: accessors, the first existing file of a list of candidates,
// directory listings and walks, and whole text files read trimmed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TextFileAccessor;
class BinaryFileAccessor;

// What needs the operating system.
class FileSystemOperationsHelper : private boost::noncopyable {
 public:
  virtual ~FileSystemOperationsHelper() = default;
  // A directory's entry names, or the names of the files (not directories) that a wildcard in the
  // pattern's last step matches.
  virtual std::vector<std::string> listEntries(const std::string& pattern) = 0;
  virtual std::string queryPlatformText(const std::string& text) = 0;
};

// Entries of a directory never include "." or "..", and a link is never listed through, so a walk cannot
// climb back or loop. A directory that cannot be read lists nothing.
class PosixFileSystemOperationsHelper : public FileSystemOperationsHelper {
 public:
  std::vector<std::string> listEntries(const std::string& pattern) override;
  // Nothing on this platform.
  std::string queryPlatformText(const std::string& text) override;
};

class FileSystemOperations : private boost::noncopyable {
 public:
  virtual ~FileSystemOperations() = default;
  // The first candidate that exists; else an accessor of "__file_does_not_exist__", the miss logged.
  virtual boost::shared_ptr<TextFileAccessor> createTextFileAccessor(const std::vector<std::string>& names) = 0;
  virtual boost::shared_ptr<TextFileAccessor> createTextFileAccessor(const std::string& name) = 0;
  virtual boost::shared_ptr<BinaryFileAccessor> createBinaryFileAccessor(const std::string& name, int mode) = 0;
  virtual boost::shared_ptr<BinaryFileAccessor> createBinaryFileAccessor(const std::string& name) = 0;
  virtual std::vector<std::string> listEntries(const std::string& pattern) = 0;
  virtual std::vector<std::string> listDirectory(const std::string& directory, const std::string& separator,
                                                 const std::string& suffix) = 0;
  virtual std::vector<std::string> listDirectory(const std::string& directory) = 0;
  // Names the regular expression matches whole.
  virtual std::vector<std::string> listMatching(const std::string& directory, const std::string& separator,
                                                const std::string& suffix, const std::string& pattern) = 0;
  virtual std::vector<std::string> listMatching(const std::string& directory, const std::string& pattern) = 0;
  // The leaves of the tree below the path.
  virtual void collectFiles(const std::string& path, const std::set<std::string>& excluded,
                            std::set<std::string>& result) = 0;
  // Paths whose successive steps match the successive expressions of the pattern path.
  virtual void findMatchingPaths(const std::string& base, const std::string& patternPath,
                                 std::set<std::string>& result) = 0;
  virtual std::string queryPlatformText(const std::string& text) = 0;
  // Trimmed; "" when the file cannot be read.
  virtual std::string readContents(const std::string& fileName) = 0;
};

class CommonFileSystemOperations : public FileSystemOperations {
 public:
  explicit CommonFileSystemOperations(const boost::shared_ptr<FileSystemOperationsHelper>& helper);

  boost::shared_ptr<TextFileAccessor> createTextFileAccessor(const std::vector<std::string>& names) override;
  boost::shared_ptr<TextFileAccessor> createTextFileAccessor(const std::string& name) override;
  boost::shared_ptr<BinaryFileAccessor> createBinaryFileAccessor(const std::string& name, int mode) override;
  boost::shared_ptr<BinaryFileAccessor> createBinaryFileAccessor(const std::string& name) override;
  std::vector<std::string> listEntries(const std::string& pattern) override;
  std::vector<std::string> listDirectory(const std::string& directory, const std::string& separator,
                                         const std::string& suffix) override;
  std::vector<std::string> listDirectory(const std::string& directory) override;
  std::vector<std::string> listMatching(const std::string& directory, const std::string& separator,
                                        const std::string& suffix, const std::string& pattern) override;
  std::vector<std::string> listMatching(const std::string& directory, const std::string& pattern) override;
  void collectFiles(const std::string& path, const std::set<std::string>& excluded,
                    std::set<std::string>& result) override;
  void findMatchingPaths(const std::string& base, const std::string& patternPath,
                         std::set<std::string>& result) override;
  std::string queryPlatformText(const std::string& text) override;
  std::string readContents(const std::string& fileName) override;

 private:
  boost::shared_ptr<FileSystemOperationsHelper> helper_;
};

class FileSystemOperationsFactory : private boost::noncopyable {
 public:
  virtual ~FileSystemOperationsFactory() = default;
  // New operations over a new helper on every call.
  virtual boost::shared_ptr<FileSystemOperations> createFileSystemOperations();
};
