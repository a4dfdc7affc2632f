// The text parser, the document built from its events, entity decoding and parse errors.
#include <cstring>
#include <ostream>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/xmldocument.h"

namespace xml {

namespace {

// One bit per class, so a single table lookup can test a byte, and the classes together fit in one
// unsigned char.
enum : unsigned char {
  kLegal = 1,
  kSpace = 2,
  kNameStart = 4,
  kNameChar = 8,
  kText = 16,   // legal, not "<" or "&"
  kPlain = 32,  // legal, not "<": runs of character data
  kValue = 64,  // legal, not "<", "&" or a quote: runs of an attribute value
};

// A constant table, laid down at build time.
struct CharClasses {
  unsigned char bits[256] = {};
  // Byte 0 gets no bit at all. The scanning loops depend on that: whichever class they run over,
  // they stop at the text's terminator without comparing against the end.
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      unsigned char b = 0;
      // Bytes from 0x80 up count as legal, so multi-byte UTF-8 sequences pass through character
      // data and values byte by byte.
      bool legal = c == 0x09 || c == 0x0A || c == 0x0D || c >= 0x20;
      bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
                    (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
      bool digit = c >= '0' && c <= '9';
      if (legal) b |= kLegal;
      if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20) b |= kSpace;
      if (letter || c == '_' || c == ':') b |= kNameStart;
      if (letter || digit || c == '.' || c == '-' || c == '_' || c == ':' || c == 0xB7) b |= kNameChar;
      if (legal && c != '<' && c != '&') b |= kText;
      if (legal && c != '<') b |= kPlain;
      if (legal && c != '<' && c != '&' && c != '"' && c != '\'') b |= kValue;
      bits[c] = b;
    }
  }
};
constexpr CharClasses classes;

// The cast matters where char is signed: a byte such as 0xC3 would otherwise give a negative
// index.
inline bool is(char c, unsigned char bit) { return classes.bits[static_cast<unsigned char>(c)] & bit; }

// Compares exactly n bytes, so the caller must know that many are readable at both pointers.
inline bool startsWith(const char* p, const char* prefix, std::size_t n) { return std::memcmp(p, prefix, n) == 0; }

// The first byte from `p` on that is no plain attribute-value byte (kValue), 16 at a time while 16 bytes
// are left before `end`. A tab, line feed or carriage return stops the fast run too; the caller's loop
// takes them as the legal bytes they are.
inline const char* skipValueRun(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The unsigned minimum of a byte and 0x1F equals the byte itself just when it is 0x1F or less,
    // so this marks control bytes, including the terminator, in one step.
    __m128i stop = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, lt));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, amp));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, quote));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, apostrophe));
    // Bit i of the mask stands for byte i. A quote at offset 5 as the first stop sets bit 5 as the
    // lowest bit, and counting trailing zeros returns 5.
    const int mask = _mm_movemask_epi8(stop);
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  (void)end;
#endif
  while (is(*p, kValue)) ++p;
  // The table loop above finishes the last bytes, fewer than 16, and ends at the terminator at the
  // latest.
  return p;
}

// Stops the parse when a handler's error event returns instead of throwing.
struct ParseStopped {};

// Stands in when a parser has no handler. Its error event returns, so fail then throws
// ParseStopped and the parse ends quietly.
class NullHandler : public XmlEventHandler {
 public:
  void declaration(XmlParser&) override {}
  void startDocument(XmlParser&) override {}
  void processingInstruction(XmlParser&, const char*, std::size_t) override {}
  void comment(XmlParser&, const char*, std::size_t) override {}
  void cdata(XmlParser&, const char*, std::size_t) override {}
  void startElement(XmlParser&, const char*, std::size_t) override {}
  void attribute(XmlParser&, const char*, std::size_t, const char*, std::size_t) override {}
  void text(XmlParser&, const char*, std::size_t) override {}
  void endElement(XmlParser&, const char*, std::size_t) override {}
  void endDocument(XmlParser&) override {}
  void error(XmlParser&, const char*) override {}
};
// It has no state, so all parsers can share the one object.
NullHandler nullHandler;

// Replaces `out` by the text with its references resolved.
void decodeInto(std::string& out, const char* s, std::size_t n) {
  const char* end = s + n;
  const char* amp = static_cast<const char*>(std::memchr(s, '&', n));
  if (!amp) {
    // Built at its exact size: assigning into a short string would double its capacity.
    out = std::string(s, n);
    return;
  }
  // The source must not lie inside out, whose content is dropped before the source is read.
  // Reserving n is enough, because a reference of several bytes becomes a single byte.
  out.clear();
  out.reserve(n);
  const char* p = s;
  while (p < end) {
    amp = static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
    if (!amp) {
      out.append(p, end);
      break;
    }
    out.append(p, amp);
    p = amp;
    std::size_t left = static_cast<std::size_t>(end - p);
    // Decimal references are handled here: "&#10;" runs through 1 and 10 and appends a line feed.
    // Taking the remainder at each digit keeps the number small however many digits follow.
    if (left >= 2 && p[1] == '#') {
      unsigned value = 0;
      for (const char* q = p + 2; q < end && *q >= '0' && *q <= '9'; ++q) value = (value * 10 + (*q - '0')) % 256;
      const char* semicolon = static_cast<const char*>(std::memchr(p, ';', left));
      char byte = static_cast<char>(value);
      if (byte == '\0') byte = semicolon ? ';' : '\0';
      out += byte;
      // Reading resumes after the semicolon, or stops at the end if there is none, so the loop
      // moves forward in both cases.
      p = semicolon ? semicolon + 1 : end;
      continue;
    }
    struct Named {
      const char* text;
      std::size_t length;
      char replacement;
    };
    static const Named named[] = {{"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'},
                                  {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};
    bool replaced = false;
    for (const auto& entity : named) {
      // The length test keeps the comparison inside the source. No entry is the beginning of
      // another, so their order does not affect the result.
      if (left >= entity.length && startsWith(p, entity.text, entity.length)) {
        out += entity.replacement;
        p += entity.length;
        replaced = true;
        break;
      }
    }
    // An unknown reference stays as written: "&foo;" comes out as "&foo;". The output is not
    // scanned again, so "&amp;lt;" yields "&lt;" and not "<".
    if (!replaced) {
      out += '&';
      ++p;
    }
  }
}

std::string decode(const char* s, std::size_t n) {
  if (!std::memchr(s, '&', n)) return std::string(s, n);
  std::string out;
  decodeInto(out, s, n);
  return out;
}

// Values are short: a loop beats the call.
inline bool holdsReference(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == '&') return true;
  return false;
}

}  // namespace

XmlAttribute::XmlAttribute(FromText, AttributeName&& name, const char* rawValue, std::size_t valueLength,
                           XmlTagObject* owner)
    : name(std::move(name)),
      value(holdsReference(rawValue, valueLength) ? std::string() : std::string(rawValue, valueLength)),
      owner(owner) {
  // An empty value from a non-empty source means that the initializer saw a reference and left the
  // work to this line. A plain copy of at least one byte cannot be empty.
  if (value.empty() && valueLength > 0) decodeInto(value, rawValue, valueLength);
}

std::string decodeEntities(const std::string& text) { return decode(text.data(), text.size()); }
// A null pointer gives an empty string.
std::string decodeEntities(const char* text) { return text ? decode(text, std::strlen(text)) : std::string(); }

// ---- errors

XmlParsingError::XmlParsingError(const std::string& message, int line, int column, std::string fileName,
                                 std::string lineText)
    : std::runtime_error(message),
      line(line),
      column(column),
      fileName(std::move(fileName)),
      lineText(std::move(lineText)) {}

std::ostream& printParsingError(std::ostream& out, const XmlParsingError& error) {
  // The echo is a window around the column, however long the line: a reply never carries megabytes
  // of the input back. The caret keeps its place relative to the echoed bytes.
  constexpr std::size_t before = 64;
  constexpr std::size_t after = 16;
  // A negative column is treated as 0, so the unsigned arithmetic below does not wrap.
  const std::size_t column = static_cast<std::size_t>(error.column > 0 ? error.column : 0);
  // For column 100 the window starts at 36, the echo takes up to 80 bytes and the caret follows 64
  // spaces. The size test in the next statement is needed because substr throws when its start
  // lies past the end.
  const std::size_t first = column > before ? column - before : 0;
  const std::string echo = first < error.lineText.size() ? error.lineText.substr(first, column - first + after)
                                                         : std::string();
  out << "XML parsing error" << ": " << error.what() << '\n'
      << error.fileName << '\n'
      << "Line " << error.line << ", Column " << error.column << '\n'
      << echo << '\n'
      << std::string(column - first, ' ') << "^" << '\n';
  return out;
}

XmlEventHandler::~XmlEventHandler() = default;

// ---- parser

void XmlParser::reset() {
  // Clears the results of an earlier parse as well, so one parser can be used again.
  strict_ = true;
  // A null cur_ means that no text is being read; the position getters test it to decide between
  // live and stored results.
  start_ = cur_ = end_ = lineStart_ = synced_ = nullptr;
  rootStart_ = endPosition_ = commentStart_ = cdataStart_ = pendingText_ = nullptr;
  declarationSeen_ = false;
  inCdata_ = false;
  commentDepth_ = 0;
  line_ = 1;
  finalColumn_ = 1;
  tagStack_.clear();
  innermostOpenTag_.clear();
}

const std::string& XmlParser::getInnermostOpenTag() const {
  // Gives callers a reference that stays valid even when no tag is open.
  static const std::string none;
  if (tagStack_.empty()) return none;
  // After a parse the text is gone and the copy taken when it ended stands.
  if (cur_) innermostOpenTag_.assign(tagStack_.back().first, tagStack_.back().second);
  return innermostOpenTag_;
}

// Line and column are counted only when asked for (an error, a handler that wants them), over the text
// read since the last time.
void XmlParser::syncPosition() {
  if (!cur_) return;
  // A line feed at cur_ itself is not counted yet. For "a\nb" with cur_ at "b", the line is 2 and
  // lineStart_ points at "b", which makes the column 1.
  while (synced_ < cur_) {
    const char* lf = static_cast<const char*>(std::memchr(synced_, '\n', static_cast<std::size_t>(cur_ - synced_)));
    if (!lf) break;
    ++line_;
    synced_ = lineStart_ = lf + 1;
  }
  synced_ = cur_;
}

int XmlParser::getLine() {
  // After a parse this does nothing, and line_ keeps the line where reading stopped.
  syncPosition();
  return line_;
}

int XmlParser::getColumn() {
  if (!cur_) return finalColumn_;
  syncPosition();
  // Counts bytes from 1, so a multi-byte character takes up several columns.
  return static_cast<int>(cur_ - lineStart_) + 1;
}

std::string XmlParser::getLineText() {
  if (!cur_) return {};
  syncPosition();
  // The line is cut just after the current byte, and the terminator is left out. Once the parse
  // has ended the result is empty, so a handler must ask for it during the event.
  const char* end = *cur_ ? cur_ + 1 : cur_;
  return std::string(static_cast<const char*>(lineStart_), end);
}

// Does not return: either the handler's error event throws or ParseStopped is thrown here. The
// checks in the parser rely on this and carry on after the call as if the test had passed.
void XmlParser::fail(const char* message) {
  syncPosition();
  (handler_ ? handler_ : &nullHandler)->error(*this, message);
  throw ParseStopped();
}

// The text must be terminated by a zero byte and stay in place during the call, as names and
// values reach the handler as pointers into it. Null is read as empty text. Reading stops once the
// root element is closed. Text that ends between tags with elements still open raises no error;
// getInnermostOpenTag then names the innermost one.
void XmlParser::parse(const char* text, bool strict) {
  reset();
  strict_ = strict;
  start_ = cur_ = lineStart_ = synced_ = text ? text : "";
  end_ = start_ + std::strlen(start_);
  XmlEventHandler* saved = handler_;
  if (!handler_) handler_ = &nullHandler;
  try {
    while (*cur_ && !endPosition_) step();
  } catch (const ParseStopped&) {
  } catch (...) {
    handler_ = saved;
    throw;
  }
  handler_ = saved;
  // The text is not needed any more; keep only where the parse stopped.
  syncPosition();
  finalColumn_ = static_cast<int>(cur_ - lineStart_) + 1;
  // The last open tag's name has to be copied before the pointers are cleared and the caller is
  // free to drop the text.
  if (!tagStack_.empty()) innermostOpenTag_.assign(tagStack_.back().first, tagStack_.back().second);
  start_ = cur_ = end_ = lineStart_ = synced_ = nullptr;
  rootStart_ = endPosition_ = commentStart_ = cdataStart_ = pendingText_ = nullptr;
}

namespace {
inline std::size_t span(const char* from, const char* to) { return static_cast<std::size_t>(to - from); }
}  // namespace

// Expects p at an "&". The comparisons stop at the terminator, so a reference cut off by the end
// of the text is simply not matched.
bool XmlParser::strictReferenceAt(const char* p) const {
  static const char* const named[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
  for (const char* entity : named)
    if (std::strncmp(p, entity, std::strlen(entity)) == 0) return true;
  // "&#10;", "&#13;", "&#09;", "&#96;" are among these.
  if (p[1] != '#') return false;
  const char* q = p + 2;
  while (*q >= '0' && *q <= '9') ++q;
  // At least one digit and a semicolon are required, so "&#10;" passes while "&#;" and "&#x41;" do
  // not.
  return q > p + 2 && *q == ';';
}

// Each call consumes character data up to the next tag, if outside comments and sections, and then
// handles at most one marker or tag. What must survive between calls is kept in commentDepth_,
// inCdata_ and pendingText_.
void XmlParser::step() {
  if (commentDepth_ == 0 && !inCdata_) {
    // Character data up to the next tag.
    const char* run = cur_;
    const char* p = cur_;
    while (is(*p, kSpace)) ++p;
    if (*p != '<' && *p != '\0') {
      if (!is(*p, kLegal)) {
        cur_ = p;
        fail("Illegal XML character");
      }
      // Text other than blanks needs an open element to belong to.
      if (tagStack_.empty()) {
        cur_ = p;
        fail("Missing left bracket character ('>')");
      }
      if (!pendingText_) pendingText_ = run;
      ++p;
      for (;;) {
        while (is(*p, kPlain)) ++p;
        if (*p == '<' || *p == '\0') break;
        cur_ = p;
        fail("Illegal XML character");
      }
    }
    cur_ = p;
  }
  // The remaining length guards the fixed-size comparisons below against reading past the text.
  std::size_t left = static_cast<std::size_t>(end_ - cur_);
  if (!inCdata_ && left >= 4 && startsWith(cur_, "<!--", 4)) {
    cur_ += 4;
    if (commentDepth_ == 0) commentStart_ = cur_;
    // Comments nest: "<!--a<!--b-->c-->" goes to depth 2 and back, and the handler gets one
    // comment with the text "a<!--b-->c".
    ++commentDepth_;
    return;
  }
  if (!inCdata_ && commentDepth_ > 0 && left >= 3 && startsWith(cur_, "-->", 3)) {
    if (--commentDepth_ == 0) {
      // Sent while cur_ is still at the closing marker, so the marker is not part of the comment.
      handler_->comment(*this, commentStart_, span(commentStart_, cur_));
    }
    cur_ += 3;
    return;
  }
  if (commentDepth_ == 0 && left >= 9 && startsWith(cur_, "<![CDATA[", 9)) {
    cur_ += 9;
    // A second opening marker inside a section leaves the start alone, so the content is still
    // reported from the first one.
    if (!inCdata_) cdataStart_ = cur_;
    inCdata_ = true;
    return;
  }
  if (inCdata_ && left >= 3 && startsWith(cur_, "]]>", 3)) {
    handler_->cdata(*this, cdataStart_, span(cdataStart_, cur_));
    cur_ += 3;
    inCdata_ = false;
    return;
  }
  if (commentDepth_ == 0 && !inCdata_) {
    // Waiting text goes out before the tag is read, so the handler sees it while the element it
    // belongs to is still the innermost.
    if (pendingText_) {
      handler_->text(*this, pendingText_, span(pendingText_, cur_));
      pendingText_ = nullptr;
    }
    if (*cur_) {
      readTag();
      // readTag returns with cur_ on the closing ">", which is stepped over here.
      ++cur_;
    }
    return;
  }
  // Inside a comment or CDATA section only the markers matter; move to the next place one could start
  // (a "<![CDATA[" inside a section changes nothing and holds no "]").
  const char* p = cur_ + 1;
  if (inCdata_) {
    while (p < end_) {
      p = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end_ - p)));
      if (!p) {
        // With no "]" left the section cannot close, so cur_ goes to the end and the parse loop
        // finishes.
        p = end_;
        break;
      }
      if (end_ - p >= 3 && p[1] == ']' && p[2] == '>') break;
      ++p;
    }
  } else {
    while (p < end_ && *p != '<' && *p != '-') ++p;
  }
  // The stop may be a lone "<" or "-". The next call then finds no marker and moves on by at least
  // one byte, so the loop cannot stall.
  cur_ = p;
}

// Entered with cur_ on "<" and left with it on the matching ">"; any other ending goes through
// fail.
void XmlParser::readTag() {
  const char* tagStart = cur_;
  ++cur_;
  if (is(*cur_, kSpace)) fail("Missing element tagname");
  enum { Start, End, Instruction } kind = Start;
  if (*cur_ == '/') {
    kind = End;
    ++cur_;
  } else if (*cur_ == '?') {
    kind = Instruction;
    ++cur_;
  }
  const char* nameStart = cur_;
  if (!is(*cur_, kNameStart)) fail("Illegal first character in element tagname or attribute name");
  // The runs use a local pointer: a byte read through the member could alias it, and the member would
  // be written back on every step.
  const char* p = cur_ + 1;
  while (is(*p, kNameChar)) ++p;
  cur_ = p;
  char c = *p;
  // A slash directly after the name is accepted just before ">", as in "<a/>".
  if (c != '\0' && !is(c, kSpace) && c != '>' && !(c == '/' && p[1] == '>'))
    fail("Illegal character in element name or attribute name");
  const char* nameEnd = cur_;
  std::size_t nameLength = static_cast<std::size_t>(nameEnd - nameStart);
  // The whole name must be "xml"; "<?xml-stylesheet" has a longer name and is treated as an
  // ordinary instruction.
  bool isDeclaration = kind == Instruction && nameLength == 3 && startsWith(nameStart, "xml", 3);
  // The first tag that is not the XML declaration starts the document, even when it is a
  // processing instruction. A declaration after that point is refused below.
  if (!isDeclaration && !rootStart_) {
    rootStart_ = tagStart;
    handler_->startDocument(*this);
  }
  // A close tag must end right after its name, so "</a >" is an error, found before any end event
  // is sent.
  if (kind == End && *cur_ != '>') fail("Missing right bracket character ('>')");
  if (isDeclaration) {
    if (declarationSeen_) fail("Multiple XML declarations");
    if (rootStart_) fail("XML declaration not at the beginning of document");
    declarationSeen_ = true;
    handler_->declaration(*this);
  } else if (kind == Start) {
    if (tagStack_.size() >= static_cast<std::size_t>(maxElementDepth)) fail("Elements nested too deeply");
    // Pushed before the event, so a handler that asks for the innermost open tag gets the new
    // element.
    tagStack_.emplace_back(nameStart, nameLength);
    handler_->startElement(*this, nameStart, nameLength);
  } else if (kind == End) {
    // Comparing the lengths first makes the byte comparison cover both whole names. An empty stack
    // means a close tag with nothing open.
    if (tagStack_.empty() || tagStack_.back().second != nameLength ||
        !startsWith(nameStart, tagStack_.back().first, nameLength))
      fail("Wrong element tagname in close tag");
    endElement();
  } else {
    handler_->processingInstruction(*this, nameStart, nameLength);
  }
  // The tag's own event has to come first, because the attribute events carry no element and
  // belong to the tag last announced.
  readAttributes();
  // "<a/>" gets its end event after its attributes, as if a close tag had followed.
  if (kind == Start && *cur_ == '/') {
    ++cur_;
    endElement();
  }
  if (kind == Instruction || isDeclaration) {
    if (*cur_ != '?') fail("Incorrect closing to processing instruction");
    ++cur_;
  }
  // This also catches text that ends inside a tag, since readAttributes returns at the terminator
  // without an error.
  if (*cur_ != '>') fail("Missing right bracket character ('>')");
}

void XmlParser::readAttributes() {
  const char* p = cur_;
  // Moves cur_ to the offending byte first, so the reported line and column point there and not at
  // the start of the attributes.
  auto failAt = [this](const char* at, const char* message) {
    cur_ = at;
    fail(message);
  };
  for (;;) {
    while (is(*p, kSpace)) ++p;
    char c = *p;
    // The end of the text stops the reading; the tag's own check reports it.
    if (c == '\0' || c == '>' || ((c == '/' || c == '?') && p[1] == '>')) break;
    if (!is(c, kLegal)) failAt(p, "Illegal XML character");
    const char* nameStart = p;
    // Name characters are legal and end nothing: skipped in one run. Whatever follows up to "=" or a
    // blank is not a name character, so the strict check below needs only where the run stopped.
    while (is(*p, kNameChar)) ++p;
    // In the name "a$b" the run stops at "$" but the name ends after "b". The two positions
    // differ, and strict mode refuses the name.
    const char* nameRunEnd = p;
    for (;;) {
      c = *p;
      if (c == '\0' || c == '=' || is(c, kSpace)) break;
      if (strict_ && !is(c, kLegal)) failAt(p, "Illegal XML character");
      ++p;
    }
    const char* nameEnd = p;
    while (is(*p, kSpace)) ++p;
    if (*p == '\0') break;
    // An attribute without a value, as in "<a b c='1'>", fails here at the "c".
    if (*p != '=') failAt(p, "Missing equal character ('=')");
    ++p;
    while (is(*p, kSpace)) ++p;
    if (*p == '\0') break;
    char quote = *p;
    if (quote != '\'' && quote != '"') failAt(p, "Missing open quote (' or \")");
    ++p;
    const char* valueStart = p;
    if (strict_) {
      for (;;) {
        p = skipValueRun(p, end_);
        c = *p;
        if (c == quote || c == '\0') break;
        // The run also stops at the other kind of quote and at tabs and line breaks, which are
        // allowed. An "&" must begin a complete reference; "<" and other control bytes are errors.
        if (!is(c, kText) && (c != '&' || !strictReferenceAt(p))) failAt(p, "Illegal XML character");
        ++p;
      }
    } else {
      // Without strict checking the value is whatever stands before the matching quote, including
      // "<" and a bare "&". If that quote is missing, p reaches the end and the tag's closing
      // check reports it.
      const char* q = static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end_ - p)));
      p = q ? q : end_;
    }
    if (*p == '\0') break;
    // The name is judged after the value has been read, so a bad byte in the value is reported
    // first.
    if (strict_) {
      if (nameStart == nameEnd || !is(*nameStart, kNameStart))
        failAt(p, "Illegal first character in element tagname or attribute name");
      if (nameRunEnd != nameEnd) failAt(p, "Illegal character in element name or attribute name");
    }
    // Lets a handler that asks for the position get that of this attribute. The value is passed on
    // raw, with its references unresolved.
    cur_ = p;
    handler_->attribute(*this, nameStart, span(nameStart, nameEnd), valueStart, span(valueStart, p));
    ++p;
  }
  cur_ = p;
}

void XmlParser::endElement() {
  // Sent before the pop, so the closing element is still the innermost open tag during the event.
  handler_->endElement(*this, tagStack_.back().first, tagStack_.back().second);
  tagStack_.pop_back();
  if (tagStack_.empty()) {
    // Closing the root sets the mark that ends the loop in parse; the current tag is still read to
    // its end.
    endPosition_ = cur_;
    handler_->endDocument(*this);
  }
}

// ---- the document as event handler

void XmlDocument::placeNode(XmlObject* node) {
  if (openElements_.empty()) {
    topLevelNodes_.push_back(node);
  } else {
    // Children of all open elements wait in this one list. startElement records its length in
    // childMarks_ whenever an element opens, so what lies beyond that mark was placed inside the
    // element.
    pendingChildren_.push_back(node);
    node->parent_ = openElements_.back();
  }
}

// Whatever was read stays in the tree, also when the parse stops early.
void XmlDocument::closeAllOpenElements() {
  try {
    while (!openElements_.empty()) closeOpenElement();
  } catch (...) {
    // Nodes still waiting have no place in a finished child list, so they are deleted here. The
    // open elements may be among them, which is why those pointers are dropped too.
    for (XmlObject* node : pendingChildren_) delete node;
    pendingChildren_.clear();
    openElements_.clear();
    childMarks_.clear();
    throw;
  }
}

void XmlDocument::resetReceiverIndex() {
  // Swap rather than clear: clearing a once-large map costs its bucket count every time.
  if (!receiverIndex_.empty()) std::unordered_map<std::string, std::size_t>().swap(receiverIndex_);
}

void XmlDocument::declaration(XmlParser&) {
  // Waiting attributes belong to the current receiver, so the handlers that change receiver_ flush
  // them first.
  flushAttributes();
  receiver_ = &declaration_;
  receiverIsDeclaration_ = true;
  resetReceiverIndex();
}

void XmlDocument::startDocument(XmlParser&) {
  flushAttributes();
  closeAllOpenElements();
  // With no receiver set, attributes are ignored until the next tag names one.
  receiver_ = nullptr;
  receiverIsDeclaration_ = false;
  resetReceiverIndex();
}

void XmlDocument::processingInstruction(XmlParser&, const char* name, std::size_t length) {
  flushAttributes();
  auto* instruction = new XmlProcessingInstruction(std::string(name, length));
  // The new node is handed to the top-level list or to the waiting children, depending on whether
  // an element is open.
  placeNode(instruction);
  receiver_ = instruction;
  receiverIsDeclaration_ = false;
  resetReceiverIndex();
}

void XmlDocument::comment(XmlParser&, const char* text, std::size_t length) {
  flushAttributes();
  // The text is stored raw, without resolving references, and the receiver stays as it is.
  placeNode(new XmlComment(std::string(text, length)));
}

void XmlDocument::cdata(XmlParser&, const char* text, std::size_t length) {
  flushAttributes();
  placeNode(new XmlCDATA(std::string(text, length)));
}

void XmlDocument::startElement(XmlParser&, const char* name, std::size_t length) {
  flushAttributes();
  XmlElement* element;
  if (openElements_.empty()) {
    // The document is itself the root element, so its earlier content is cleared and no new node
    // is made. Elements inside it are created and placed as children.
    XmlElement::clear();
    getName().assign(name, length);
    element = this;
  } else {
    element = newParsedElement(name, length);
    placeNode(element);
  }
  openElements_.push_back(element);
  // Taken after placeNode, so an element lies before its own mark. The root gets mark 0; its first
  // child is stored at index 0 and gets mark 1.
  childMarks_.push_back(pendingChildren_.size());
  receiver_ = element;
  receiverIsDeclaration_ = false;
  resetReceiverIndex();
}

void XmlDocument::setReceivedAttribute(const char* name, std::size_t nameLength, const char* rawValue,
                                       std::size_t valueLength) {
  // Entries here are pointers into the parsed text, not copies, so they must be flushed while that
  // text is still there.
  auto& list = pendingAttributes_;
  // Few attributes: a scan is fastest. Many: an index built once, so repeats stay cheap. A repeat keeps
  // the first one's place and takes the last one's value.
  constexpr std::size_t indexFrom = 16;
  if (list.size() < indexFrom) {
    for (auto& attribute : list) {
      if (attribute.nameLength == nameLength && std::memcmp(attribute.name, name, nameLength) == 0) {
        attribute.value = rawValue;
        attribute.valueLength = valueLength;
        return;
      }
    }
  } else {
    // The first 16 names are compared one by one. When another arrives, the index is built from
    // those 16 and used from then on.
    if (receiverIndex_.empty())
      for (std::size_t i = 0; i < list.size(); ++i)
        receiverIndex_.emplace(std::string(list[i].name, list[i].nameLength), i);
    std::string key(name, nameLength);
    auto found = receiverIndex_.find(key);
    if (found != receiverIndex_.end()) {
      list[found->second].value = rawValue;
      list[found->second].valueLength = valueLength;
      return;
    }
    // The size before the append is the position the new entry will take, so this must come before
    // push_back.
    receiverIndex_.emplace(std::move(key), list.size());
  }
  list.push_back({name, nameLength, rawValue, valueLength});
}

void XmlDocument::attribute(XmlParser&, const char* name, std::size_t nameLength, const char* rawValue,
                            std::size_t valueLength) {
  if (!receiver_) return;
  if (receiverIsDeclaration_) {
    // Declaration attributes are copied and set at once, with their references left unresolved.
    setDeclarationAttribute(std::string(name, nameLength), std::string(rawValue, valueLength));
    return;
  }
  setReceivedAttribute(name, nameLength, rawValue, valueLength);
}

void XmlDocument::text(XmlParser&, const char* rawText, std::size_t length) {
  flushAttributes();
  if (openElements_.empty()) return;
  XmlElement* element = openElements_.back();
  // The element's first text becomes its own; later text becomes a nameless child that keeps its
  // place. In "<a>x<b/>y</a>", "x" is the text of a, and its children are b and a nameless element
  // holding "y".
  if (element->text_.empty()) {
    decodeInto(element->text_, rawText, length);
  } else {
    placeNode(newParsedElement(std::string(), decode(rawText, length)));
  }
}

void XmlDocument::endElement(XmlParser&, const char*, std::size_t) {
  flushAttributes();
  if (!openElements_.empty()) closeOpenElement();
  // After a child closes, its parent is the receiver again; after the root closes there is none.
  receiver_ = openElements_.empty() ? nullptr : openElements_.back();
  receiverIsDeclaration_ = false;
  resetReceiverIndex();
}

void XmlDocument::endDocument(XmlParser&) {
  flushAttributes();
  closeAllOpenElements();
  receiver_ = nullptr;
}

void XmlDocument::error(XmlParser& parser, const char* message) {
  // Attributes read before the error are still given to their element. The exception copies
  // position and line text now, while the parser still has the text.
  flushAttributes();
  throw XmlParsingError(message, parser.getLine(), parser.getColumn(), fileName_, parser.getLineText());
}

}  // namespace xml
