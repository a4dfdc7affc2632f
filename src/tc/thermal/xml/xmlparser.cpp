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

// An element is made when it ends, with everything it read in one block of the parse's node storage
// (the shared parser's): until then its name, text and raw values are where they stand in the parsed
// text, a decoded value in one buffer and its children among the pending ones. Nothing is copied twice
// and no list grows per element.
class ParsingEventHandler final : public PellixXML::XML_SpanHandler {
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
    depth_ = 0;
    pending_.clear();
    attributes_.clear();
    decoded_.clear();
  }
  void OnProcessingInstruction(PellixXML::XML_Parser&, const char*, std::size_t) override {}
  void OnComment(PellixXML::XML_Parser&, const char*, std::size_t) override {}
  void OnCDATA(PellixXML::XML_Parser&, const char*, std::size_t) override {}
  void OnStartElement(PellixXML::XML_Parser&, const char* name, std::size_t length) override {
    if (depth_ == open_.size()) open_.emplace_back();
    OpenElement& element = open_[depth_++];
    element.name = name;
    element.nameSize = length;
    element.firstChild = pending_.size();
    element.firstAttribute = attributes_.size();
    element.firstDecoded = decoded_.size();
    element.text = nullptr;
    element.textSize = 0;
    element.textBuffered = false;
  }
  // An attribute goes to the innermost open element: its own tag's, and those of an instruction inside
  // it. A name it has already keeps its place and takes the new value; a new one comes last.
  void OnAttribute(PellixXML::XML_Parser& scanner, const char* name, std::size_t nameLength, const char* rawValue,
                   std::size_t valueLength) override {
    if (depth_ == 0) return;
    PendingAttribute value{{name, nameLength, rawValue, valueLength}, notDecoded};
    if (std::memchr(rawValue, '&', valueLength)) {
      value.decodedAt = decoded_.size();
      decoded_ += unescape(scanner, rawValue, valueLength);
      value.read.valueSize = decoded_.size() - value.decodedAt;
    }
    for (auto it = attributes_.begin() + static_cast<std::ptrdiff_t>(open_[depth_ - 1].firstAttribute);
         it != attributes_.end(); ++it)
      if (it->read.nameSize == nameLength && std::memcmp(it->read.name, name, nameLength) == 0) {
        *it = value;
        return;
      }
    attributes_.push_back(value);
  }
  void OnText(PellixXML::XML_Parser& scanner, const char* rawText, std::size_t length) override {
    if (depth_ == 0) return;
    OpenElement& element = open_[depth_ - 1];
    const bool reference = std::memchr(rawText, '&', length) != nullptr;
    if (!reference && !element.text && !element.textBuffered) {
      element.text = rawText;
      element.textSize = length;
      return;
    }
    // A text with a reference, or a second run, is gathered in the element's buffer.
    if (!element.textBuffered) {
      element.textBuffer.assign(element.text ? element.text : "", element.textSize);
      element.textBuffered = true;
    }
    if (reference)
      element.textBuffer += unescape(scanner, rawText, length);
    else
      element.textBuffer.append(rawText, length);
  }
  void OnEndElement(PellixXML::XML_Parser&, const char*, std::size_t) override {
    if (depth_ == 0) return;
    OpenElement& closed = open_[--depth_];
    const auto firstAttribute = attributes_.begin() + static_cast<std::ptrdiff_t>(closed.firstAttribute);
    read_.clear();
    for (auto it = firstAttribute; it != attributes_.end(); ++it) {
      read_.push_back(it->read);
      if (it->decodedAt != notDecoded) read_.back().value = decoded_.data() + it->decodedAt;
    }
    const std::string_view text = closed.textBuffered ? std::string_view(closed.textBuffer)
                                  : closed.text       ? std::string_view(closed.text, closed.textSize)
                                                      : std::string_view();
    boost::shared_ptr<XML_Element> element =
        XML_ElementStub::makeParsed(*arena_, std::string_view(closed.name, closed.nameSize), read_.data(), read_.size(),
                                    text, pending_.data() + closed.firstChild, pending_.size() - closed.firstChild);
    attributes_.erase(firstAttribute, attributes_.end());
    decoded_.resize(closed.firstDecoded);
    pending_.resize(closed.firstChild);
    if (depth_ == 0)
      root_ = std::move(element);
    else
      pending_.push_back(std::move(element));
  }
  void OnEndDocument(PellixXML::XML_Parser&) override { depth_ = 0; }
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
        inElement ? "Missing end tag of element '" + std::string(open_[depth_ - 1].name, open_[depth_ - 1].nameSize) + "'"
                  : "Missing end of comment or CDATA section";
    throw err::XML_ParsingError(__PRETTY_FUNCTION__, message,
                                lineText, line, static_cast<std::uint32_t>(lineText.size() + 1), fileName_);
  }

 private:
  // An open element as read so far: its text where it stands, or in its buffer when it held a reference
  // or came in runs. The slots are kept for the next element at their depth, buffers and all.
  struct OpenElement {
    const char* name = nullptr;
    std::size_t nameSize = 0;
    std::size_t firstChild = 0;
    std::size_t firstAttribute = 0;
    std::size_t firstDecoded = 0;
    const char* text = nullptr;
    std::size_t textSize = 0;
    bool textBuffered = false;
    std::string textBuffer;
  };
  static constexpr std::size_t notDecoded = SIZE_MAX;
  // A raw value where it stands, or a decoded one in decoded_ at decodedAt (its place is taken when the
  // element ends: the buffer may move until then).
  struct PendingAttribute {
    XML_ElementStub::ReadAttribute read;
    std::size_t decodedAt;
  };

  // References resolved in a text that holds one, given NUL-terminated (the thrower's name in its
  // refusal stays as it was).
  std::string unescape(PellixXML::XML_Parser& scanner, const char* raw) const {
    try {
      return unescaper.unescape(raw);
    } catch (const XML_TextNormalizer::NoCharacterError& error) {
      // The scanner stands at the end of the text or value that holds the reference.
      throw err::XML_ParsingError(__PRETTY_FUNCTION__, error.what(), scanner.getCurrentLineText(), scanner.getLine(),
                                  scanner.getColumn(), fileName_);
    }
  }
  std::string unescape(PellixXML::XML_Parser& scanner, const char* raw, std::size_t length) const {
    return unescape(scanner, std::string(raw, length).c_str());
  }

  std::string fileName_;
  boost::shared_ptr<XML_Element> root_;
  std::vector<OpenElement> open_;
  std::size_t depth_ = 0;
  // The children of every open element, gathered until it closes.
  std::vector<boost::shared_ptr<XML_Element> > pending_;
  // The attributes of every open element, and their decoded values.
  std::vector<PendingAttribute> attributes_;
  std::string decoded_;
  // The closing element's attributes as its block takes them.
  std::vector<XML_ElementStub::ReadAttribute> read_;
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
