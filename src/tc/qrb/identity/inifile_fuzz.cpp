// The settings-file functions over files of arbitrary bytes (long lines, no line end, NUL, bytes above
// 7Fh): every read stays inside its buffer, and what a write puts in is what the next read finds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files/fs.h"
#include "tc/qrb/identity/inifile.h"
#include "fuzzwritedir.h"

namespace {

// One round over the file's bytes. A write adds no section line, so only a file that begins with the
// section must show the value to the next read; any file must hold the written line afterwards.
void oneRound(const std::string& path, const std::string& bytes, bool sectionFirst) {
  if (!platform::writeFile(path, bytes, platform::WriteOpen::replace)) std::abort();
  // A buffer of exactly its size: a read past it is the sanitizer's.
  constexpr std::uint32_t bufferSize = 25;
  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  const std::uint64_t placed = ReadIniValue("XMC", "Password", "default", buffer.get(), bufferSize, path.c_str());
  if (placed > bufferSize - 1 || std::memchr(buffer.get(), '\0', bufferSize) == nullptr) std::abort();
  ReadIniString(path, "XMC", "Password", "");
  if (WriteIniValue("XMC", "Password", "fuzz-value", path.c_str())) {
    std::string written;
    if (!platform::readFile(path, written) || written.find("Password=fuzz-value\n") == std::string::npos) std::abort();
    if (sectionFirst && ReadIniString(path, "XMC", "Password", "") != "fuzz-value") std::abort();
  }
  RemoveIniKey(path.c_str(), "XMC", "Password");
  if (ReadIniString(path, "XMC", "Password", "gone") != "gone") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = std::string(fuzzWriteDirectory()) + "/diaginfo.ini";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  oneRound(path, bytes, false);
  oneRound(path, "[XMC]\n" + bytes, true);
  return 0;
}
