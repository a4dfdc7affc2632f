// Whole-file reading and writing of one named file, opened anew for every operation. A file that cannot be
// opened is an err::FileOpenError with the system's text, the name and the direction (READ or WRITE).
// Writes go through a temporary file renamed over the target, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TextFileAccessor {
 public:
  explicit TextFileAccessor(const std::string& fileName) : fileName_(fileName) {}
  TextFileAccessor(const TextFileAccessor&) = delete;
  TextFileAccessor& operator=(const TextFileAccessor&) = delete;
  virtual ~TextFileAccessor() = default;
  virtual std::string getFileName() const { return fileName_; }
  // Replaces the whole file.
  virtual void writeContents(const std::string& contents);
  // Every byte, carriage returns kept.
  virtual std::string readContents() const;
  virtual bool exists() const;

 private:
  std::string fileName_;
};

class BinaryFileAccessor {
 public:
  enum BufferingMode { BUFFERED = 0, UNBUFFERED = 1 };
  // Each operation reads or writes the file whole at once, so the mode changes nothing here.
  BinaryFileAccessor(const std::string& fileName, int bufferingMode) : fileName_(fileName), bufferingMode_(bufferingMode) {}
  BinaryFileAccessor(const BinaryFileAccessor&) = delete;
  BinaryFileAccessor& operator=(const BinaryFileAccessor&) = delete;
  virtual ~BinaryFileAccessor() = default;
  virtual std::string getFileName() const { return fileName_; }
  int getBufferingMode() const { return bufferingMode_; }
  virtual void writeContents(const std::vector<std::uint8_t>& contents);
  virtual std::vector<std::uint8_t> readContents() const;
  // At most `count` bytes from `offset` on: fewer at the end of the file, none past it.
  // std::invalid_argument for a count of 0, before the file is touched.
  virtual std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::uint64_t count) const;
  virtual bool exists() const;

 private:
  std::string fileName_;
  int bufferingMode_;
};
