// The system configuration database, sysconf.xml or its scrambled sysconf.dat: the apparatus of one
// server model, selected by its system key.
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/xml/xmlelement.h"

class TextFileAccessor;

class SysConfFileReader : private boost::noncopyable {
 public:
  explicit SysConfFileReader(const boost::shared_ptr<TextFileAccessor>& file);
  virtual ~SysConfFileReader() = default;
  // Parses again whenever the key differs from the last one's.
  virtual void parseFile(const std::string& systemKey);
  virtual bool hasSystemEntry(const std::string& systemKey);
  virtual std::string getSystemKey() const;
  // "" when the system or the value is not there.
  virtual std::string getApparatusAttribute(const std::string& systemKey, const std::string& apparatus,
                                            const std::string& attribute);
  // What APPARATUS[<predicate>] selects in the system's entry.
  virtual XML_Element::ElementList getApparatusElements(const std::string& systemKey, const std::string& predicate);
  virtual bool isFRU_ParsingEnabled(const std::string& systemKey);
  virtual bool hasMezzanineSlot(const std::string& systemKey, std::uint16_t slot);
  virtual XML_Element::ElementList getMezzanineApparatus(const std::string& systemKey, std::uint16_t slot);
  // 500 when not configured or unreadable.
  virtual std::uint32_t getHalfPowerCap(const std::string& systemKey);

  // The key as the file writes it: upper-case hexadecimal without leading zeros. A key that is not all
  // hexadecimal digits, or is above 16 bits, names no entry: "".
  static std::string removeMS_Zeros(const std::string& systemKey);

 private:
  boost::shared_ptr<TextFileAccessor> file_;
  std::string systemKey_;
  bool scrambled_ = false;
  bool parsed_ = false;
  bool found_ = false;
  boost::shared_ptr<XML_Element> system_;
};
