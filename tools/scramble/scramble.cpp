// ostrelscramble INPUT OUTPUT: checks that INPUT is well-formed XML and writes it scrambled to OUTPUT, so
// a broken data file fails the build instead of the agent's start.
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/config/scrambler.h"
#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    xml::XmlDocument check;
    check.loadFile(argv[1], false, true);
    std::string content;
    if (!platform::readFile(argv[1], content)) throw std::runtime_error(std::string(argv[1]) + " cannot be read");
    xml::scrambleString(content);
    // Shipped beside the programs, it reads for every user of the installation, as the other data files
    // do (the agent refuses to start without the supported-systems list). The earlier output goes first,
    // so a build tree whose file was made owner-only is mended too.
    platform::removeFile(argv[2]);
    if (!platform::writeFileAtomic(argv[2], content, 0644, false))
      throw std::runtime_error(std::string(argv[2]) + " cannot be written");
  } catch (const xml::XmlParsingError& error) {
    xml::printParsingError(std::cerr, error);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
