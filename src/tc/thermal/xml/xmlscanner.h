// The component's low-level XML scanner: one pass over a NUL-terminated text, reported as calls on an
// event handler. It is the shared scanner (src/common) in strict form, with this component's wording and
// NUL-terminated copies of every name and text for the handler, or, for the tree builder, every name and
// text where it stands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PellixXML {

class XML_Parser;

// Texts are copies valid only during the call.
class XML_EventHandler {
 public:
  virtual ~XML_EventHandler() = default;
  virtual void OnXmlDeclaration(XML_Parser& parser) = 0;
  virtual void OnStartDocument(XML_Parser& parser) = 0;
  virtual void OnProcessingInstruction(XML_Parser& parser, const char* target) = 0;
  virtual void OnComment(XML_Parser& parser, const char* text) = 0;
  virtual void OnCDATA(XML_Parser& parser, const char* text) = 0;
  virtual void OnStartElement(XML_Parser& parser, const char* name) = 0;
  virtual void OnAttribute(XML_Parser& parser, const char* name, const char* rawValue) = 0;
  virtual void OnText(XML_Parser& parser, const char* rawText) = 0;
  virtual void OnEndElement(XML_Parser& parser, const char* name) = 0;
  virtual void OnEndDocument(XML_Parser& parser) = 0;
  // The position is still that of the error.
  virtual void OnParseError(XML_Parser& parser, const char* message) = 0;
};

// The same events with every name and text by start and length where it stands in the parsed text: no
// copy and no terminating NUL, valid until the parse ends. The tree builder keeps what it needs itself.
class XML_SpanHandler {
 public:
  virtual ~XML_SpanHandler() = default;
  virtual void OnXmlDeclaration(XML_Parser& parser) = 0;
  virtual void OnStartDocument(XML_Parser& parser) = 0;
  virtual void OnProcessingInstruction(XML_Parser& parser, const char* target, std::size_t length) = 0;
  virtual void OnComment(XML_Parser& parser, const char* text, std::size_t length) = 0;
  virtual void OnCDATA(XML_Parser& parser, const char* text, std::size_t length) = 0;
  virtual void OnStartElement(XML_Parser& parser, const char* name, std::size_t length) = 0;
  virtual void OnAttribute(XML_Parser& parser, const char* name, std::size_t nameLength, const char* rawValue,
                           std::size_t valueLength) = 0;
  virtual void OnText(XML_Parser& parser, const char* rawText, std::size_t length) = 0;
  virtual void OnEndElement(XML_Parser& parser, const char* name, std::size_t length) = 0;
  virtual void OnEndDocument(XML_Parser& parser) = 0;
  virtual void OnParseError(XML_Parser& parser, const char* message) = 0;
};

class XML_Parser {
 public:
  XML_Parser();
  ~XML_Parser();
  XML_Parser(const XML_Parser&) = delete;
  XML_Parser& operator=(const XML_Parser&) = delete;

  // One handler at a time: setting either kind drops the other.
  void setEventHandler(XML_EventHandler* handler) {
    handler_ = handler;
    spanHandler_ = nullptr;
  }
  void setEventHandler(XML_SpanHandler* handler) {
    spanHandler_ = handler;
    handler_ = nullptr;
  }
  // Syntax errors reach only the handler; a handler's own exception passes through.
  void parse(const char* text);

  std::uint32_t getLine() const;
  std::uint32_t getColumn() const;
  // The current line up to and including the byte at the cursor.
  std::string getCurrentLineText() const;
  // After a parse: the number of elements the text left open.
  std::size_t getOpenElementCount() const;
  // After a parse: whether the text ended inside a comment or a CDATA section.
  bool endedInsideMarkup() const;

 private:
  class Adapter;
  friend class Adapter;
  // The position the shared scanner has now, kept when a parse stops.
  void capturePosition();

  XML_EventHandler* handler_ = nullptr;
  XML_SpanHandler* spanHandler_ = nullptr;
  std::unique_ptr<Adapter> adapter_;
  bool parsing_ = false;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  std::string lineText_;
};

}  // namespace PellixXML
