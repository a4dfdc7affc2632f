// XML text to the component's element tree: a string, or a whole file (descrambled first for the ".dat"
// forms). Syntax errors are err::XML_ParsingError with the line, the column, the line's text and the file.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/xml/xmlelement.h"

class TextFileAccessor;

class XML_Parser : private boost::noncopyable {
 public:
  enum FileCheckingMode { FILE_MUST_NOT_BE_EMPTY = 0, FILE_MAY_BE_EMPTY = 1 };
  virtual ~XML_Parser() = default;
  // A text without an element gives an element with the empty name, never an empty pointer.
  virtual boost::shared_ptr<XML_Element> parseString(const std::string& text) = 0;
  virtual boost::shared_ptr<XML_Element> parseFile(TextFileAccessor& file, FileCheckingMode mode, bool scrambled) = 0;
};

class XML_ParserStub : public XML_Parser {
 public:
  boost::shared_ptr<XML_Element> parseString(const std::string& text) override;
  boost::shared_ptr<XML_Element> parseFile(TextFileAccessor& file, FileCheckingMode mode, bool scrambled) override;
  // Each byte less the key's byte at its place, the key repeating every 67 bytes; zero bytes included.
  static void descramble(std::string& text);

 private:
  static boost::shared_ptr<XML_Element> parse(const std::string& text, const std::string& fileName);
};
