#include "tc/thermal/xml/xmlparser.h"

#include <cstring>
#include <stack>

#include "common/config/scrambler.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/inputerrors.h"
#include "tc/thermal/xml/xmlscanner.h"
#include "tc/thermal/xml/xmltextnormalizer.h"

namespace {
const XML_TextNormalizer unescaper;
}  // namespace

class ParsingEventHandler : public PellixXML::XML_EventHandler {
 public:
  // The file name goes into every error; empty for a string.
  explicit ParsingEventHandler(const std::string& fileName) : fileName_(fileName) {}

  void OnXmlDeclaration(PellixXML::XML_Parser&) override {}
  void OnStartDocument(PellixXML::XML_Parser&) override {
    root_.reset();
    current_.reset();
    stack_ = {};
  }
  void OnProcessingInstruction(PellixXML::XML_Parser&, const char*) override {}
  void OnComment(PellixXML::XML_Parser&, const char*) override {}
  void OnCDATA(PellixXML::XML_Parser&, const char*) override {}
  void OnStartElement(PellixXML::XML_Parser&, const char* name) override {
    if (!current_) {
      current_.reset(new XML_ElementStub(name));
      root_ = current_;
    } else {
      current_ = current_->addChild(name);
    }
    stack_.push(current_);
  }
  void OnAttribute(PellixXML::XML_Parser& scanner, const char* name, const char* rawValue) override {
    if (current_) current_->setAttribute(name, unescape(scanner, rawValue));
  }
  void OnText(PellixXML::XML_Parser& scanner, const char* rawText) override {
    if (current_) current_->appendText(unescape(scanner, rawText));
  }
  void OnEndElement(PellixXML::XML_Parser&, const char*) override {
    if (stack_.empty()) return;
    stack_.pop();
    if (stack_.empty())
      current_.reset();
    else
      current_ = stack_.top();
  }
  void OnEndDocument(PellixXML::XML_Parser&) override {
    current_.reset();
    stack_ = {};
  }
  void OnParseError(PellixXML::XML_Parser& scanner, const char* message) override {
    throw err::XML_ParsingError(__PRETTY_FUNCTION__, message, scanner.getCurrentLineText(), scanner.getLine(),
                                scanner.getColumn(), fileName_);
  }

  boost::shared_ptr<XML_Element> getRootElement() const { return root_; }

  // A text that stops inside an element or a comment is damaged, not a smaller document: refused where
  // it ends.
  void requireComplete(const PellixXML::XML_Parser& scanner, const char* text) const {
    const bool inElement = scanner.getOpenElementCount() != 0;
    if (!inElement && !scanner.endedInsideMarkup()) return;
    const char* lineStart = std::strrchr(text, '\n');
    lineStart = lineStart ? lineStart + 1 : text;
    std::uint32_t line = 1;
    for (const char* p = text; (p = std::strchr(p, '\n')); ++p) ++line;
    const std::string lineText(lineStart);
    const std::string message =
        inElement ? "Missing end tag of element '" + stack_.top()->getName() + "'" : "Missing end of comment or CDATA section";
    throw err::XML_ParsingError(__PRETTY_FUNCTION__, message,
                                lineText, line, static_cast<std::uint32_t>(lineText.size() + 1), fileName_);
  }

 private:
  std::string unescape(PellixXML::XML_Parser& scanner, const char* raw) const {
    try {
      return unescaper.unescape(raw);
    } catch (const XML_TextNormalizer::NoCharacterError& error) {
      // The scanner stands at the end of the text or value that holds the reference.
      throw err::XML_ParsingError(__PRETTY_FUNCTION__, error.what(), scanner.getCurrentLineText(), scanner.getLine(),
                                  scanner.getColumn(), fileName_);
    }
  }

  std::string fileName_;
  boost::shared_ptr<XML_Element> current_;
  boost::shared_ptr<XML_Element> root_;
  std::stack<boost::shared_ptr<XML_Element> > stack_;
};

boost::shared_ptr<XML_Element> XML_ParserStub::parse(const std::string& text, const std::string& fileName) {
  ParsingEventHandler handler(fileName);
  PellixXML::XML_Parser scanner;
  scanner.setEventHandler(&handler);
  scanner.parse(text.c_str());
  handler.requireComplete(scanner, text.c_str());
  boost::shared_ptr<XML_Element> root = handler.getRootElement();
  if (!root) root.reset(new XML_ElementStub(""));
  return root;
}

boost::shared_ptr<XML_Element> XML_ParserStub::parseString(const std::string& text) { return parse(text, std::string()); }

boost::shared_ptr<XML_Element> XML_ParserStub::parseFile(TextFileAccessor& file, FileCheckingMode mode, bool scrambled) {
  std::string text = file.readContents();
  if (scrambled) descramble(text);
  if (mode != FILE_MAY_BE_EMPTY && text.empty())
    throw err::XML_ParsingError(__PRETTY_FUNCTION__, "XML file is empty.", "", 0, 0, file.getFileName());
  return parse(text, file.getFileName());
}

void XML_ParserStub::descramble(std::string& text) { xml::unscrambleBuffer(text.data(), text.size()); }
