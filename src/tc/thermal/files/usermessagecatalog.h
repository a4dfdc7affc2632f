// The user-message catalog: a UserMessage rendered in the current language from
// test_components/thermalbench_UserMessages.xml, English where a language has no text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/usermessage.h"

class TextFileAccessor;
class XML_Element;

class UserMessageStringifier : private boost::noncopyable {
 public:
  virtual ~UserMessageStringifier() = default;
  virtual std::string getString(const UserMessage& message) const = 0;
  // "" is English.
  virtual void setLanguage(const std::string& language) = 0;
};

class UserMessageStringifierImpl : public UserMessageStringifier {
 public:
  // Loads at once: a missing, damaged or changed file leaves the constructor as its error.
  UserMessageStringifierImpl(TextFileAccessor& file, std::uint32_t expectedChecksum);
  void initialize();
  std::string getString(const UserMessage& message) const override;
  void setLanguage(const std::string& language) override;
  // One of en, de, es, fr, it, ja, zh exactly.
  static bool isValidLanguage(const std::string& language);

 private:
  typedef std::map<std::string, std::string> MessageTexts;
  void handleMsgXML_Element(const XML_Element& message);

  std::uint32_t expectedChecksum_;
  TextFileAccessor& file_;
  std::map<std::uint64_t, MessageTexts> catalog_;
  std::string language_;
};
