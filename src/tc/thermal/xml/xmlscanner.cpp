/*
 * Puts the shared xml::XmlParser behind the interface of PellixXML::XML_Parser. During parse the
 * scanner reports its events to the Adapter, which passes each to the owner's span handler if one
 * is set, otherwise to its plain handler. The plain handler gets zero-ended copies, the span
 * handler the pointer and length as they came. Line, column and line text come from the scanner
 * while parsing and afterwards from the copy taken at the last error.
 */
#include "tc/thermal/xml/xmlscanner.h"

#include "common/xml/xmldocument.h"

namespace PellixXML {

// Exactly one handler gets an event: with both set the plain one hears nothing, and with neither
// set the event is dropped.
class XML_Parser::Adapter : public xml::XmlEventHandler {
 public:
  explicit Adapter(XML_Parser& owner) : owner_(owner) { scanner_.nameMissingLeftBracket(true); }

  void declaration(xml::XmlParser&) override {
    if (auto* s = owner_.spanHandler_) return s->OnXmlDeclaration(owner_);
    if (auto* h = owner_.handler_) h->OnXmlDeclaration(owner_);
  }
  void startDocument(xml::XmlParser&) override {
    if (auto* s = owner_.spanHandler_) return s->OnStartDocument(owner_);
    if (auto* h = owner_.handler_) h->OnStartDocument(owner_);
  }
  void processingInstruction(xml::XmlParser&, const char* name, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnProcessingInstruction(owner_, name, length);
    // The copy lies in a buffer that the next event reuses, so a handler must take its own copy of
    // what it wants to keep.
    if (auto* h = owner_.handler_) h->OnProcessingInstruction(owner_, copy(first_, name, length));
  }
  void comment(xml::XmlParser&, const char* text, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnComment(owner_, text, length);
    if (auto* h = owner_.handler_) h->OnComment(owner_, copy(first_, text, length));
  }
  void cdata(xml::XmlParser&, const char* text, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnCDATA(owner_, text, length);
    if (auto* h = owner_.handler_) h->OnCDATA(owner_, copy(first_, text, length));
  }
  void startElement(xml::XmlParser&, const char* name, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnStartElement(owner_, name, length);
    if (auto* h = owner_.handler_) h->OnStartElement(owner_, copy(first_, name, length));
  }
  // Name and value must both be valid during one call, so they need separate buffers; with one,
  // the value would overwrite the name.
  void attribute(xml::XmlParser&, const char* name, std::size_t nameLength, const char* rawValue,
                 std::size_t valueLength) override {
    if (auto* s = owner_.spanHandler_) return s->OnAttribute(owner_, name, nameLength, rawValue, valueLength);
    if (auto* h = owner_.handler_)
      h->OnAttribute(owner_, copy(first_, name, nameLength), copy(second_, rawValue, valueLength));
  }
  void text(xml::XmlParser&, const char* rawText, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnText(owner_, rawText, length);
    if (auto* h = owner_.handler_) h->OnText(owner_, copy(first_, rawText, length));
  }
  void endElement(xml::XmlParser&, const char* name, std::size_t length) override {
    if (auto* s = owner_.spanHandler_) return s->OnEndElement(owner_, name, length);
    if (auto* h = owner_.handler_) h->OnEndElement(owner_, copy(first_, name, length));
  }
  void endDocument(xml::XmlParser&) override {
    if (auto* s = owner_.spanHandler_) return s->OnEndDocument(owner_);
    if (auto* h = owner_.handler_) h->OnEndDocument(owner_);
  }
  void error(xml::XmlParser&, const char* message) override {
    // The place is saved before the handler runs, so it stays readable after parse has ended, even
    // if the handler throws.
    owner_.capturePosition();
    if (auto* s = owner_.spanHandler_) return s->OnParseError(owner_, message);
    if (auto* h = owner_.handler_) h->OnParseError(owner_, message);
  }

  // Declared ahead of owner_, so it is built while owner_ is still unbound; no event may arrive
  // before the adapter is complete.
  xml::XmlParser scanner_{this};

 private:
  static const char* copy(std::string& into, const char* text, std::size_t length) {
    into.assign(text, length);
    return into.c_str();
  }
  XML_Parser& owner_;
  std::string first_;
  std::string second_;
};

XML_Parser::XML_Parser() : adapter_(new Adapter(*this)) {}
XML_Parser::~XML_Parser() = default;

void XML_Parser::capturePosition() {
  xml::XmlParser& scanner = adapter_->scanner_;
  line_ = static_cast<std::uint32_t>(scanner.getLine());
  column_ = static_cast<std::uint32_t>(scanner.getColumn());
  lineText_ = scanner.getLineText();
}

// Clears the place of an earlier error first, so a parse without errors leaves zeros and an empty
// line text.
void XML_Parser::parse(const char* text) {
  line_ = column_ = 0;
  lineText_.clear();
  parsing_ = true;
  try {
    adapter_->scanner_.parse(text, true);
  } catch (...) {
    // The flag must fall on this path too, or the getters would go on asking the scanner instead
    // of the saved place.
    parsing_ = false;
    throw;
  }
  parsing_ = false;
}

std::uint32_t XML_Parser::getLine() const {
  return parsing_ ? static_cast<std::uint32_t>(adapter_->scanner_.getLine()) : line_;
}

std::uint32_t XML_Parser::getColumn() const {
  return parsing_ ? static_cast<std::uint32_t>(adapter_->scanner_.getColumn()) : column_;
}

std::string XML_Parser::getCurrentLineText() const {
  return parsing_ ? adapter_->scanner_.getLineText() : lineText_;
}

// Unlike the place, this is always asked of the scanner, during a parse and after it.
std::size_t XML_Parser::getOpenElementCount() const { return adapter_->scanner_.getOpenTagCount(); }

bool XML_Parser::endedInsideMarkup() const { return adapter_->scanner_.endedInsideMarkup(); }

}  // namespace PellixXML
