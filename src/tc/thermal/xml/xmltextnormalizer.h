// Between the characters an XML tree holds and their written form: the tree builder unescapes every
// attribute value and text run, the writer escapes element text and attribute values so that a written
// element never spans lines.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include <boost/noncopyable.hpp>

class XML_TextNormalizer : private boost::noncopyable {
 public:
  enum EscapeMode { ELEMENT_TEXT = 0, ATTRIBUTE_VALUE = 1 };

  // A numeric reference that names no character (past U+10FFFF, a surrogate, a value too long to read):
  // the parser reports it as a syntax error at the place it read it.
  class NoCharacterError : public std::runtime_error {
   public:
    explicit NoCharacterError(const std::string& reference)
        : std::runtime_error("Character reference to no character: " + reference) {}
  };

  XML_TextNormalizer();
  virtual ~XML_TextNormalizer() = default;

  // Every recognised reference replaced by its character; a numeric one above 255 by its UTF-8 bytes.
  virtual std::string unescape(const std::string& text) const;
  // ATTRIBUTE_VALUE also writes quotes and apostrophes as references; every other mode is ELEMENT_TEXT.
  virtual std::string escape(const std::string& text, int mode) const;

 private:
  std::map<std::string, char> references_;
  std::map<char, std::string> elementText_;
  std::map<char, std::string> attributeValue_;
};
