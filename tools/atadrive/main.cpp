// ostrelatadrive INPUT.xml OUTDIR: writes the blobs an ATA drive description names into OUTDIR.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "atadrive.h"
#include "platform/files/fs.h"

// Exits with 2 for wrong usage and 1 when reading, building or writing fails.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.xml OUTDIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // The whole map is built before the first file is written, so a bad description leaves OUTDIR
    // untouched. A failed write stops the loop, and the files already written, in name order,
    // stay.
    for (const auto& [name, bytes] : atadrive::buildFromXml(text.str())) {
      const std::string path = std::string(argv[2]) + "/" + name;
      if (!platform::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()), 0644, false)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
      }
    }
  } catch (const atadrive::BuildError& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
