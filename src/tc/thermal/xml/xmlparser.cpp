#include "tc/thermal/xml/xmlparser.h"

#include <cstring>
#include <iterator>
#include <vector>

#include <boost/make_shared.hpp>

#include "common/config/scrambler.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/inputerrors.h"
#include "common/xml/xmlnodearena.h"
#include "tc/thermal/xml/xmlscanner.h"
#include "tc/thermal/xml/xmltextnormalizer.h"

namespace {
const XML_TextNormalizer unescaper;
}  // namespace

// Elements and their members lie in the parse's node blocks (the shared parser's), each with its count;
// an element's attributes and children are handed over in one exactly sized list each when its tag or it
// ends, and the open elements are plain pointers into the tree: no list grows and no count changes per
// event.
class ParsingEventHandler final : public PellixXML::XML_EventHandler {
 public:
  // The file name goes into every error; empty for a string.
  explicit ParsingEventHandler(const std::string& fileName) : fileName_(fileName), arena_(new xml::NodeArena) {}
  ParsingEventHandler(const ParsingEventHandler&) = delete;
  ParsingEventHandler& operator=(const ParsingEventHandler&) = delete;
  // The tree's nodes hold the blocks from here on.
  ~ParsingEventHandler() override { arena_->release(); }

  void OnXmlDeclaration(PellixXML::XML_Parser&) override {}
  void OnStartDocument(PellixXML::XML_Parser&) override {
    root_.reset();
    open_.clear();
    pending_.clear();
    attributes_.clear();
  }
  void OnProcessingInstruction(PellixXML::XML_Parser&, const char*) override { flushAttributes(); }
  void OnComment(PellixXML::XML_Parser&, const char*) override { flushAttributes(); }
  void OnCDATA(PellixXML::XML_Parser&, const char*) override { flushAttributes(); }
  void OnStartElement(PellixXML::XML_Parser&, const char* name) override {
    flushAttributes();
    const xml::NodeArenaAllocator<XML_ElementStub> allocator(*arena_);
    auto element = boost::allocate_shared<XML_ElementStub>(allocator, name, allocator);
    XML_ElementStub* raw = element.get();
    if (open_.empty())
      root_ = std::move(element);
    else
      pending_.push_back(std::move(element));
    open_.push_back({raw, pending_.size()});
  }
  void OnAttribute(PellixXML::XML_Parser& scanner, const char* name, const char* rawValue) override {
    if (open_.empty()) return;
    std::string value = unescape(scanner, rawValue);
    const std::size_t nameLength = std::strlen(name);
    // A repeated name keeps its first place and takes the last value.
    for (auto& attribute : attributes_)
      if (attribute.first.size() == nameLength && attribute.first.compare(0, nameLength, name, nameLength) == 0) {
        attribute.second = std::move(value);
        return;
      }
    attributes_.emplace_back(std::string(name, nameLength), std::move(value));
  }
  void OnText(PellixXML::XML_Parser& scanner, const char* rawText) override {
    flushAttributes();
    if (open_.empty()) return;
    std::string& text = open_.back().element->members_->text;
    if (text.empty())
      text = unescape(scanner, rawText);
    else
      text += unescape(scanner, rawText);
  }
  void OnEndElement(PellixXML::XML_Parser&, const char*) override {
    flushAttributes();
    if (open_.empty()) return;
    const OpenElement closed = open_.back();
    open_.pop_back();
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(closed.firstChild);
    if (first != pending_.end()) {
      closed.element->members_->children.assign(std::make_move_iterator(first), std::make_move_iterator(pending_.end()));
      pending_.erase(first, pending_.end());
    }
  }
  void OnEndDocument(PellixXML::XML_Parser&) override {
    flushAttributes();
    open_.clear();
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
        inElement ? "Missing end tag of element '" + open_.back().element->getName() + "'" : "Missing end of comment or CDATA section";
    throw err::XML_ParsingError(__PRETTY_FUNCTION__, message,
                                lineText, line, static_cast<std::uint32_t>(lineText.size() + 1), fileName_);
  }

 private:
  struct OpenElement {
    XML_ElementStub* element;
    std::size_t firstChild;
  };

  // A text without a reference is its own unescaped form.
  std::string unescape(PellixXML::XML_Parser& scanner, const char* raw) const {
    const char* amp = strchrnul(raw, '&');
    if (!*amp) return std::string(raw, static_cast<std::size_t>(amp - raw));
    try {
      return unescaper.unescape(raw);
    } catch (const XML_TextNormalizer::NoCharacterError& error) {
      // The scanner stands at the end of the text or value that holds the reference.
      throw err::XML_ParsingError(__PRETTY_FUNCTION__, error.what(), scanner.getCurrentLineText(), scanner.getLine(),
                                  scanner.getColumn(), fileName_);
    }
  }

  // The tag's attributes go to its element in one list when the tag has been read.
  void flushAttributes() {
    if (attributes_.empty()) return;
    if (!open_.empty()) {
      XML_ElementStub& element = *open_.back().element;
      XML_Element::AttributeList& list = element.members_->attributes;
      if (list.empty())
        list.assign(std::make_move_iterator(attributes_.begin()), std::make_move_iterator(attributes_.end()));
      else
        // A processing instruction's attributes inside an element go to that element as well.
        for (const auto& attribute : attributes_) element.setAttribute(attribute.first, attribute.second);
    }
    attributes_.clear();
  }

  std::string fileName_;
  boost::shared_ptr<XML_Element> root_;
  std::vector<OpenElement> open_;
  // The children of every open element, gathered until it closes.
  std::vector<boost::shared_ptr<XML_Element> > pending_;
  XML_Element::AttributeList attributes_;
  xml::NodeArena* arena_;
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
