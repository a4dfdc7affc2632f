/*
 * Loads the board list once into a map keyed by the id text and answers look-ups from it. Loading
 * and look-up share that map: readFile must run first, since findBoard on an empty map reports
 * nothing found. Keys are matched as text, so a listed id has to be upper case hex, 8 or 16 digits
 * long, to be reachable.
 */
#include "tc/thermal/files/pciboardsreader.h"

#include <cstdio>
#include <stdexcept>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/xml/xmlparser.h"

namespace {

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

std::string firstChildText(const XML_Element& element, const std::string& name) {
  for (const auto& child : element.getChildren())
    if (child->getName() == name) return child->getText();
  return std::string();
}

}  // namespace

PCI_BoardsFileReader::PCI_BoardsFileReader(const boost::shared_ptr<TextFileAccessor>& file) : file_(file) {
  if (!file_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid TextFileAccessor pointer in PCI_BoardsFileReader ctor.");
}

void PCI_BoardsFileReader::readFile() {
  // read_ is set at the very end, so a load that throws leaves the next call free to try again.
  if (read_) return;
  boards_.clear();
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root = parser.parseFile(*file_, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false);
  if (root->getName() != "SSBoardList")
    throw std::runtime_error("PCI_BoardsFileReader file format invalid : root tag not SSBoardList");
  boost::shared_ptr<XML_Element> pci;
  for (const auto& child : root->getChildren()) {
    if (child->getName() == "PCI") {
      pci = child;
      break;
    }
  }
  if (!pci) throw std::runtime_error("PCI_BoardsFileReader file format invalid : SSBoardList does not contain tag PCI");
  for (const auto& dev : pci->getChildren()) {
    if (dev->getName() != "dev") continue;
    const std::string id = findAttributeValue(dev->getAttributes(), "id");
    if (id.empty()) continue;
    // emplace keeps the first entry when an id occurs twice.
    boards_.emplace(id, PCI_BoardInfo{firstChildText(*dev, "name"), firstChildText(*dev, "type")});
  }
  read_ = true;
}

bool PCI_BoardsFileReader::findBoard(std::uint16_t vendorId, std::uint16_t deviceId, std::uint16_t subsystemVendorId,
                                     std::uint16_t subsystemId, PCI_BoardInfo& info) const {
  const std::string shortKey = hex4(vendorId) + hex4(deviceId);
  // 1234, 00AB, 5A6B, 0001 give the key 123400AB5A6B0001; if that is absent, 123400AB is tried.
  auto found = boards_.find(shortKey + hex4(subsystemVendorId) + hex4(subsystemId));
  if (found == boards_.end()) found = boards_.find(shortKey);
  if (found == boards_.end()) return false;
  info = found->second;
  return true;
}
