// ostrelacpitables SOURCE OUTPUT [DIRECTORY]: writes the blob of the tables SOURCE describes; with a
// directory also each table as <signature>.dat there (the RSDP as RSDP.dat), the files a table
// disassembler reads.
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "acpitables.h"
#include "platform/files/fs.h"

namespace {

bool writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return platform::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()), 0644, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: ostrelacpitables SOURCE OUTPUT [DIRECTORY]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<acpitables::Placed> placed = acpitables::buildFromXml(text.str());
    if (!writeBytes(argv[2], acpitables::blobOf(placed))) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    if (argc == 4)
      for (const acpitables::Placed& p : placed) {
        const std::string name = p.signature == "RSD PTR " ? "RSDP" : p.signature;
        if (!writeBytes(platform::joinPath(argv[3], name + ".dat"), p.bytes))
          throw std::runtime_error("cannot write " + name + ".dat");
      }
  } catch (const std::exception& error) {
    std::cerr << "ostrelacpitables: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
