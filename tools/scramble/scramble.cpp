// ostrelscramble INPUT OUTPUT: checks that INPUT is well-formed XML and writes it scrambled to OUTPUT, so
// a broken data file fails the build instead of the agent's start.
#include <cstdio>
#include <exception>
#include <iostream>

#include "common/config/scrambler.h"
#include "common/xml/xmldocument.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  try {
    xml::XmlDocument check;
    check.loadFile(argv[1], false, true);
    xml::scrambleFile(argv[1], argv[2]);
  } catch (const xml::XmlParsingError& error) {
    xml::printParsingError(std::cerr, error);
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
