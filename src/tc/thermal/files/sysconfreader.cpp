#include "tc/thermal/files/sysconfreader.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <typeinfo>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/files/scrambledform.h"
#include "tc/thermal/xml/xmlparser.h"
#include "tc/thermal/xml/xpath.h"

SysConfFileReader::SysConfFileReader(const boost::shared_ptr<TextFileAccessor>& file) : file_(file) {
  if (!file_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid TextFileAccessor pointer in SysConfFileReader ctor.");
}

std::string SysConfFileReader::removeMS_Zeros(const std::string& systemKey) {
  dbg::traceStream(0) << __PRETTY_FUNCTION__ << "systemKey IN is '" << systemKey << "'" << std::endl;
  std::string result;
  // A key with anything but hex digits, or past 16 bits, would select some other model's entry and drive
  // its ports: it selects none.
  bool hex = !systemKey.empty();
  for (char c : systemKey) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (hex) {
    const std::size_t first = systemKey.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : systemKey.substr(first);
    if (digits.size() <= 4) {
      char text[8];
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(std::stoul(digits, nullptr, 16)));
      result = text;
    }
  }
  dbg::traceStream(0) << __PRETTY_FUNCTION__ << "systemKey OUT is '" << result << "'" << std::endl;
  return result;
}

void SysConfFileReader::parseFile(const std::string& systemKey) {
  if (parsed_ && systemKey == systemKey_) return;
  const std::string name = file_->getFileName();
  chooseScrambledForm(name, scrambled_);
  if (!file_->exists()) throw std::invalid_argument("SysConfFileReader::parseFile(): File does not exist: " + name);
  // Parsed as the file it is, so that damage names it.
  XML_ParserStub parser;
  const boost::shared_ptr<XML_Element> root =
      parser.parseFile(*file_, XML_ParserStub::FILE_MUST_NOT_BE_EMPTY, scrambled_);
  const std::string key = removeMS_Zeros(systemKey);
  const std::string expression = (boost::format("SYSTEM[@key=\"%1%\"]") % key).str();
  const XML_Element::ElementList systems =
      key.empty() ? XML_Element::ElementList() : Utility::XML::selectElements(root, expression);
  found_ = !systems.empty();
  if (found_) system_ = systems.front();
  if (!found_)
    dbg::infoStream(0) << __PRETTY_FUNCTION__ << expression << " no elements found for key: " << systemKey
                       << " on sysconf.xml(dat)" << std::endl;
  parsed_ = true;
  systemKey_ = systemKey;
}

bool SysConfFileReader::hasSystemEntry(const std::string& systemKey) {
  parseFile(systemKey);
  return found_;
}

std::string SysConfFileReader::getSystemKey() const { return systemKey_; }

std::string SysConfFileReader::getApparatusAttribute(const std::string& systemKey, const std::string& apparatus,
                                                     const std::string& attribute) {
  dbg::traceStream(0) << __PRETTY_FUNCTION__ << "systemKey is '" << systemKey << "'" << std::endl;
  parseFile(systemKey);
  if (!hasSystemEntry(systemKey)) return std::string();
  Optional<std::string> value = Utility::XML::selectValue(
      system_, (boost::format("APPARATUS[@name='%1%']/@%2%") % apparatus % attribute).str());
  return value.isValid() ? value.value() : std::string();
}

XML_Element::ElementList SysConfFileReader::getApparatusElements(const std::string& systemKey,
                                                                 const std::string& predicate) {
  if (!hasSystemEntry(systemKey)) return XML_Element::ElementList();
  return Utility::XML::selectElements(system_, (boost::format("APPARATUS[%1%]") % predicate).str());
}

bool SysConfFileReader::isFRU_ParsingEnabled(const std::string& systemKey) {
  const std::string enable = getApparatusAttribute(systemKey, "FRUPARSING", "enable");
  return !enable.empty() && boost::lexical_cast<std::uint32_t>(enable) != 0;
}

bool SysConfFileReader::hasMezzanineSlot(const std::string& systemKey, std::uint16_t slot) {
  return !getMezzanineApparatus(systemKey, slot).empty();
}

XML_Element::ElementList SysConfFileReader::getMezzanineApparatus(const std::string& systemKey, std::uint16_t slot) {
  return getApparatusElements(systemKey, (boost::format("@type='MEZZ'][@slotNumber='%1%'") % slot).str());
}

std::uint32_t SysConfFileReader::getHalfPowerCap(const std::string& systemKey) {
  std::uint32_t cap = 500;
  try {
    const std::string value = getApparatusAttribute(systemKey, "ServerPowerSettings", "HalfPowerCap");
    if (!value.empty()) cap = boost::lexical_cast<std::uint32_t>(value);
  } catch (const std::exception& e) {
    dbg::traceStream(0) << __PRETTY_FUNCTION__ << " has caught an exception of type '" << typeid(e).name()
                        << "' with message of: " << e.what() << std::endl;
    cap = 500;
  } catch (...) {
    dbg::traceStream(0) << __PRETTY_FUNCTION__ << " has caught an unknown exception " << std::endl;
    cap = 500;
  }
  return cap;
}
