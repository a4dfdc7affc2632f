// ostrelsmbiostable INPUT.xml OUTPUT.bin: builds an SMBIOS table dump from its readable description
// (smbiostable.h), so a broken description fails the build.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "platform/files/fs.h"
#include "smbiostable.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.xml OUTPUT.bin\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::uint8_t> dump = smbiostable::buildFromXml(text.str());
    if (!platform::writeFileAtomic(argv[2], std::string(dump.begin(), dump.end()), 0644, false))
      throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
