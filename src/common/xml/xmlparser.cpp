// The text parser, the document built from its events, entity decoding and parse errors.
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/xml/xmldocument.h"
#include "common/xml/xmlnodearena.h"

namespace xml {

namespace {

enum : unsigned char {
  kLegal = 1,
  kSpace = 2,
  kNameStart = 4,
  kNameChar = 8,
  kText = 16,   // legal, not "<" or "&"
  kPlain = 32,  // legal, not "<": runs of character data
  kValue = 64,  // legal, not "<", "&" or a quote: runs of an attribute value
  kTagMark = 128,  // what may end a tag's attributes: "\0", ">", "/" or "?"
};

// A constant table, laid down at build time.
struct CharClasses {
  unsigned char bits[256] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      unsigned char b = 0;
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
      if (c == 0 || c == '>' || c == '/' || c == '?') b |= kTagMark;
      bits[c] = b;
    }
  }
};
constexpr CharClasses classes;

inline bool is(char c, unsigned char bit) { return classes.bits[static_cast<unsigned char>(c)] & bit; }

inline bool startsWith(const char* p, const char* prefix, std::size_t n) { return std::memcmp(p, prefix, n) == 0; }

// Names are short: a loop beats the call.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The first byte from `p` on that may end or break a run of an attribute value quoted by `quote`: a control
// byte, "<", "&" or that quote, 16 at a time while 16 bytes are left before `end`, then the first that is
// no plain value byte (kValue). A tab, line feed or carriage return stops the fast run too, and the other
// quote the slow one; the caller's loop takes them as the legal bytes they are. `closed` tells whether
// the byte is the closing quote, judged from the same 16 bytes: read back, it held up every attribute.
inline const char* skipValueRun(const char* p, const char* end, char quote, bool& closed) {
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i closing = _mm_set1_epi8(quote);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quotes = _mm_cmpeq_epi8(v, closing);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v), _mm_cmpeq_epi8(v, lt)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, amp), quotes));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      closed = (static_cast<unsigned>(_mm_movemask_epi8(quotes)) >> at) & 1;
      return p + at;
    }
    p += 16;
  }
#else
  (void)end;
#endif
  while (is(*p, kValue)) ++p;
  closed = *p == quote;
  return p;
}

// Character data (kPlain), 16 bytes at a time while 16 are left before `end`, then byte by byte: the
// fast run stops at every control byte, tab, line feed and carriage return too, which the caller takes
// as the legal bytes they are.
inline const char* skipPlainRun(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i control = _mm_set1_epi8(0x1F);
  const __m128i lt = _mm_set1_epi8('<');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto stop = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v), _mm_cmpeq_epi8(v, lt))));
    if (stop) return p + __builtin_ctz(stop);
    p += 16;
  }
#else
  (void)end;
#endif
  while (is(*p, kPlain)) ++p;
  return p;
}

// Whether the `n` bytes (1 to 15) at `a` are those at `b`; 16 bytes must be readable at both.
inline bool sameLead(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
  const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))));
  const unsigned wanted = (1u << n) - 1;
  return (equal & wanted) == wanted;
#else
  return std::memcmp(a, b, n) == 0;
#endif
}

// Where the run of name characters from `p` ends when it holds the same bytes as `expected`, a name read
// before (a run of name characters of 1 to 15 bytes), and the byte after them is no name character;
// null otherwise. Compared at once, a repeated name costs no byte loop: names repeat from tag to tag,
// and reading them byte by byte was most of the scan.
inline const char* repeatedNameEnd(const char* p, const char* end, const char* expected, std::size_t n) {
  if (n == 0 || end - p < 16 || is(p[n], kNameChar) || !sameLead(p, expected, n)) return nullptr;
  return p + n;
}

// Stops the parse when a handler's error event returns instead of throwing.
struct ParseStopped {};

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
NullHandler nullHandler;

// The check that a text parses whole: its events are only counted as failed or not, so the scan calls
// them directly (a final class), not through the handler's table, a few times for every tag.
class FailureHandler final : public NullHandler {
 public:
  FailureHandler() = default;
  FailureHandler(std::string_view text, const TextPassed& passed) : passed_(passed ? &passed : nullptr) {
    if (passed_) nextMark_ = reinterpret_cast<std::uintptr_t>(text.data()) + textPassedStride;
  }
  // The only event of every tag that names where it stands.
  void startElement(XmlParser&, const char* name, std::size_t) override {
    if (reinterpret_cast<std::uintptr_t>(name) < nextMark_) return;
    (*passed_)(name);
    nextMark_ = reinterpret_cast<std::uintptr_t>(name) + textPassedStride;
  }
  void error(XmlParser&, const char*) override { failed = true; }
  bool failed = false;

 private:
  const TextPassed* passed_ = nullptr;
  std::uintptr_t nextMark_ = UINTPTR_MAX;
};

// Replaces `out` by the text with its references resolved. The result is never longer than the text, so
// it is written into one string of the text's size and cut to what it holds.
void decodeInto(std::string& out, const char* s, std::size_t n) {
  const char* end = s + n;
  const char* amp = static_cast<const char*>(std::memchr(s, '&', n));
  if (!amp) {
    // Built at its exact size: assigning into a short string would double its capacity.
    out = std::string(s, n);
    return;
  }
  std::string decoded(n, '\0');
  char* to = decoded.data();
  const char* p = s;
  while (amp) {
    std::memcpy(to, p, static_cast<std::size_t>(amp - p));
    to += amp - p;
    p = amp;
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (left >= 2 && p[1] == '#') {
      unsigned value = 0;
      for (const char* q = p + 2; q < end && *q >= '0' && *q <= '9'; ++q) value = (value * 10 + (*q - '0')) % 256;
      const char* semicolon = static_cast<const char*>(std::memchr(p, ';', left));
      char byte = static_cast<char>(value);
      if (byte == '\0') byte = semicolon ? ';' : '\0';
      *to++ = byte;
      p = semicolon ? semicolon + 1 : end;
    } else {
      const auto named = [p, left](const char* entity, std::size_t length) {
        return left >= length && startsWith(p, entity, length);
      };
      char replacement = '&';
      std::size_t used = 1;
      switch (left >= 2 ? p[1] : '\0') {
        case 'l':
          if (named("&lt;", 4)) replacement = '<', used = 4;
          break;
        case 'g':
          if (named("&gt;", 4)) replacement = '>', used = 4;
          break;
        case 'a':
          if (named("&amp;", 5))
            replacement = '&', used = 5;
          else if (named("&apos;", 6))
            replacement = '\'', used = 6;
          break;
        case 'q':
          if (named("&quot;", 6)) replacement = '"', used = 6;
          break;
        default:
          break;
      }
      *to++ = replacement;
      p += used;
    }
    amp = p < end ? static_cast<const char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p))) : nullptr;
  }
  std::memcpy(to, p, static_cast<std::size_t>(end - p));
  to += end - p;
  decoded.resize(static_cast<std::size_t>(to - decoded.data()));
  out = std::move(decoded);
}

std::string decode(const char* s, std::size_t n) {
  if (!std::memchr(s, '&', n)) return std::string(s, n);
  std::string out;
  decodeInto(out, s, n);
  return out;
}

}  // namespace

XmlAttribute::XmlAttribute(FromText, SharedName* name, const char* rawValue, std::size_t valueLength,
                           bool mayHoldReference, XmlTagObject* owner)
    : name(AttributeName::adopt(name)),
      value(mayHoldReference ? std::string() : std::string(rawValue, valueLength)),
      owner(owner) {
  if (mayHoldReference) decodeInto(value, rawValue, valueLength);
}

std::string decodeEntities(const std::string& text) { return decode(text.data(), text.size()); }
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
  // The window's edges never split a character: a front end would show its stray bytes as others.
  const std::string& text = error.lineText;
  const auto continues = [&text](std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  const std::size_t column = static_cast<std::size_t>(error.column > 0 ? error.column : 0);
  std::size_t first = column > before ? column - before : 0;
  while (first + 1 < column && continues(first)) ++first;
  std::size_t last = std::min(column + after, text.size());
  while (last > column && continues(last)) --last;
  const std::string echo = first < last ? text.substr(first, last - first) : std::string();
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
  strict_ = true;
  start_ = cur_ = end_ = lineStart_ = synced_ = nullptr;
  rootStart_ = endPosition_ = commentStart_ = cdataStart_ = pendingText_ = nullptr;
  declarationSeen_ = false;
  inCdata_ = false;
  commentDepth_ = 0;
  line_ = 1;
  finalColumn_ = 1;
  finalLineText_.clear();
  tagStack_.clear();
  innermostOpenTag_.clear();
  for (RecentName& recent : recentNames_) recent = RecentName();
  for (RecentName& recent : recentTags_) recent = RecentName();
  trailing_ = Trailing();
}

const std::string& XmlParser::getInnermostOpenTag() const {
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
  while (synced_ < cur_) {
    const char* lf = static_cast<const char*>(std::memchr(synced_, '\n', static_cast<std::size_t>(cur_ - synced_)));
    if (!lf) break;
    ++line_;
    synced_ = lineStart_ = lf + 1;
  }
  synced_ = cur_;
}

int XmlParser::getLine() {
  syncPosition();
  return line_;
}

int XmlParser::getColumn() {
  if (!cur_) return finalColumn_;
  syncPosition();
  return static_cast<int>(cur_ - lineStart_) + 1;
}

std::string XmlParser::getLineText() {
  if (!cur_) return finalLineText_;
  syncPosition();
  const char* end = *cur_ ? cur_ + 1 : cur_;
  return std::string(static_cast<const char*>(lineStart_), end);
}

void XmlParser::fail(const char* message) {
  syncPosition();
  (handler_ ? handler_ : &nullHandler)->error(*this, message);
  throw ParseStopped();
}

void XmlParser::parse(const char* text, bool strict) {
  if (!text) text = "";
  parse(text, std::strlen(text), strict);
}

// The scans stop at the first NUL, wherever it stands; `end_` only bounds what they may read ahead.
void XmlParser::parse(const char* text, std::size_t length, bool strict) {
  reset();
  strict_ = strict;
  start_ = cur_ = lineStart_ = synced_ = text;
  end_ = start_ + length;
  XmlEventHandler* saved = handler_;
  if (!handler_) handler_ = &nullHandler;
  try {
    if (auto* document = dynamic_cast<XmlDocument*>(handler_))
      run(*document);
    else if (auto* check = dynamic_cast<FailureHandler*>(handler_))
      run(*check);
    else
      run(*handler_);
  } catch (const ParseStopped&) {
  } catch (...) {
    handler_ = saved;
    throw;
  }
  handler_ = saved;
  // After the root only blanks, comments and processing instructions may follow; whatever else does is
  // noted for the callers that take a document whole (a command, a file), which refuse it.
  if (endPosition_) {
    const char* p = endPosition_ + 1;
    for (;;) {
      while (is(*p, kSpace)) ++p;
      const char* close = nullptr;
      if (std::strncmp(p, "<!--", 4) == 0) close = std::strstr(p + 4, "-->");
      if (!close && std::strncmp(p, "<?", 2) == 0) close = std::strstr(p + 2, "?>");
      if (close) {
        p = close + (*close == '-' ? 3 : 2);
        continue;
      }
      if (!*p) break;
      cur_ = p;
      syncPosition();
      trailing_.what = p[0] == '<' && is(p[1], kNameStart) ? "A second root element follows the root element"
                                                              : "Text follows the root element";
      trailing_.line = line_;
      trailing_.column = static_cast<int>(cur_ - lineStart_) + 1;
      const char* lineEnd = strchrnul(cur_, '\n');
      trailing_.lineText.assign(lineStart_, lineEnd);
      break;
    }
  }
  // The text is not needed any more; keep only where the parse stopped, when it left an element, a
  // comment or a CDATA section open (the cases in which anyone asks): counting the lines of a large text
  // is a tenth of its scan.
  if (!tagStack_.empty() || commentDepth_ > 0 || inCdata_) {
    syncPosition();
    finalColumn_ = static_cast<int>(cur_ - lineStart_) + 1;
    // The error that names what was left open echoes this line under its caret.
    finalLineText_.assign(lineStart_, cur_);
    if (!tagStack_.empty()) innermostOpenTag_.assign(tagStack_.back().first, tagStack_.back().second);
  }
  start_ = cur_ = end_ = lineStart_ = synced_ = nullptr;
  rootStart_ = endPosition_ = commentStart_ = cdataStart_ = pendingText_ = nullptr;
}

namespace {
inline std::size_t span(const char* from, const char* to) { return static_cast<std::size_t>(to - from); }
}  // namespace

template <typename Handler>
void XmlParser::run(Handler& handler) {
  while (*cur_ && !endPosition_) step(handler);
}

bool XmlParser::strictReferenceAt(const char* p) const {
  // By the second byte: each reference is then one comparison (the text ends in a NUL, so no
  // comparison reads past it).
  const auto named = [p](const char* entity, std::size_t length) { return std::strncmp(p, entity, length) == 0; };
  switch (p[1]) {
    case 'l':
      return named("&lt;", 4);
    case 'g':
      return named("&gt;", 4);
    case 'a':
      return named("&amp;", 5) || named("&apos;", 6);
    case 'q':
      return named("&quot;", 6);
    default:
      break;
  }
  // "&#10;", "&#13;", "&#09;", "&#96;" are among these.
  if (p[1] != '#') return false;
  const char* q = p + 2;
  while (*q >= '0' && *q <= '9') ++q;
  return q > p + 2 && *q == ';';
}

inline void XmlParser::remember(RecentName& recent, const char* name, const char* nameEnd) const {
  const std::size_t offset = span(start_, name);
  const std::size_t length = span(name, nameEnd);
  if (length < 16 && offset <= UINT32_MAX)
    recent = {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
}

template <typename Handler>
void XmlParser::step(Handler& handler) {
  // Character data read since the last tag goes to the handler before the next tag.
  const auto textUpTo = [this, &handler](const char* end) {
    if (!pendingText_) return;
    handler.text(*this, pendingText_, span(pendingText_, end));
    pendingText_ = nullptr;
  };
  if (commentDepth_ == 0 && !inCdata_) {
    // Character data up to the next tag, and tags one after another while none opens a comment or a
    // CDATA section (none of the markers below can stand there).
    const char* p = cur_;
    const char* const end = end_;
    for (;;) {
      const char* run = p;
      while (is(*p, kSpace)) ++p;
      if (*p != '<' && *p != '\0') {
        if (!is(*p, kLegal)) {
          cur_ = p;
          fail("Illegal XML character");
        }
        if (tagStack_.empty()) {
          cur_ = p;
          fail(namesLeftBracket_ ? "Missing left bracket character ('<')" : "Missing left bracket character ('>')");
        }
        if (!pendingText_) pendingText_ = run;
        ++p;
        for (;;) {
          p = skipPlainRun(p, end);
          if (*p == '<' || *p == '\0') break;
          if (!is(*p, kPlain)) {
            cur_ = p;
            fail("Illegal XML character");
          }
          ++p;
        }
      }
      cur_ = p;
      if (*p != '<' || p[1] == '!') break;
      textUpTo(p);
      p = readTag(handler, p) + 1;
      cur_ = p;
      if (endPosition_ || !*p) return;
    }
  }
  std::size_t left = static_cast<std::size_t>(end_ - cur_);
  if (!inCdata_ && left >= 4 && startsWith(cur_, "<!--", 4)) {
    cur_ += 4;
    if (commentDepth_ == 0) commentStart_ = cur_;
    ++commentDepth_;
    return;
  }
  if (!inCdata_ && commentDepth_ > 0 && left >= 3 && startsWith(cur_, "-->", 3)) {
    if (--commentDepth_ == 0) {
      handler.comment(*this, commentStart_, span(commentStart_, cur_));
    }
    cur_ += 3;
    return;
  }
  if (commentDepth_ == 0 && left >= 9 && startsWith(cur_, "<![CDATA[", 9)) {
    cur_ += 9;
    if (!inCdata_) cdataStart_ = cur_;
    inCdata_ = true;
    return;
  }
  if (inCdata_ && left >= 3 && startsWith(cur_, "]]>", 3)) {
    handler.cdata(*this, cdataStart_, span(cdataStart_, cur_));
    cur_ += 3;
    inCdata_ = false;
    return;
  }
  if (commentDepth_ == 0 && !inCdata_) {
    textUpTo(cur_);
    if (*cur_) cur_ = readTag(handler, cur_) + 1;
    return;
  }
  // Inside a comment or CDATA section only the markers matter; move to the next place one could start
  // (a "<![CDATA[" inside a section changes nothing and holds no "]").
  const char* p = cur_ + 1;
  if (inCdata_) {
    for (;;) {
      p = strchrnul(p, ']');
      if (!*p || (p[1] == ']' && p[2] == '>')) break;
      ++p;
    }
  } else {
    while (*p && *p != '<' && *p != '-') ++p;
  }
  cur_ = p;
}

// From the "<" at `p` to the ">" that ends the tag, which it returns. The position goes from step to step in
// a register and is written to the member for the handler's events and errors only: read back from the
// member, every tag waited for the write before.
template <typename Handler>
const char* XmlParser::readTag(Handler& handler, const char* p) {
  auto failAt = [this](const char* at, const char* message) {
    cur_ = at;
    fail(message);
  };
  const char* tagStart = p;
  ++p;
  if (is(*p, kSpace)) failAt(p, "Missing element tagname");
  enum { Start, End, Instruction } kind = Start;
  if (*p == '/') {
    kind = End;
    ++p;
  } else if (*p == '?') {
    kind = Instruction;
    ++p;
  }
  const char* nameStart = p;
  // An end tag names the open element, and a start tag mostly the element last opened at its depth.
  const char* known = nullptr;
  if (kind == End && !tagStack_.empty()) {
    const auto& [open, openLength] = tagStack_.back();
    known = repeatedNameEnd(p, end_, open, openLength < 16 ? openLength : 0);
  } else if (kind == Start && tagStack_.size() < recentDepths) {
    const RecentName& recent = recentTags_[tagStack_.size()];
    known = repeatedNameEnd(p, end_, start_ + recent.offset, recent.length);
  }
  if (known) {
    p = known;
  } else {
    if (!is(*p, kNameStart)) failAt(p, "Illegal first character in element tagname or attribute name");
    ++p;
    while (is(*p, kNameChar)) ++p;
    if (kind == Start && tagStack_.size() < recentDepths) remember(recentTags_[tagStack_.size()], nameStart, p);
  }
  char c = *p;
  if (c != '\0' && !is(c, kSpace) && c != '>' && !(c == '/' && p[1] == '>'))
    failAt(p, "Illegal character in element name or attribute name");
  cur_ = p;
  const std::size_t nameLength = span(nameStart, p);
  bool isDeclaration = kind == Instruction && nameLength == 3 && startsWith(nameStart, "xml", 3);
  if (!isDeclaration && !rootStart_) {
    rootStart_ = tagStart;
    handler.startDocument(*this);
  }
  if (kind == End && *p != '>') fail("Missing right bracket character ('>')");
  if (isDeclaration) {
    if (declarationSeen_) fail("Multiple XML declarations");
    if (rootStart_) fail("XML declaration not at the beginning of document");
    declarationSeen_ = true;
    handler.declaration(*this);
  } else if (kind == Start) {
    if (tagStack_.size() >= static_cast<std::size_t>(maxElementDepth)) fail("Elements nested too deeply");
    tagStack_.emplace_back(nameStart, nameLength);
    handler.startElement(*this, nameStart, nameLength);
  } else if (kind == End) {
    if (tagStack_.empty() || tagStack_.back().second != nameLength ||
        !sameBytes(nameStart, tagStack_.back().first, nameLength))
      fail("Wrong element tagname in close tag");
    endElement(handler);
  } else {
    handler.processingInstruction(*this, nameStart, nameLength);
  }
  p = readAttributes(handler, p);
  if (kind == Start && *p == '/') {
    cur_ = ++p;
    endElement(handler);
  }
  if (kind == Instruction || isDeclaration) {
    if (*p != '?') failAt(p, "Incorrect closing to processing instruction");
    ++p;
  }
  if (*p != '>') failAt(p, "Missing right bracket character ('>')");
  return p;
}

template <typename Handler>
[[gnu::flatten]] const char* XmlParser::readAttributes(Handler& handler, const char* p) {
  auto failAt = [this](const char* at, const char* message) {
    cur_ = at;
    fail(message);
  };
  // Kept in registers: every byte the document writes for an attribute might alias a member.
  const bool strict = strict_;
  const char* const end = end_;
  for (std::size_t position = 0;; ++position) {
    while (is(*p, kSpace)) ++p;
    char c = *p;
    // The end of the text stops the reading; the tag's own check reports it.
    if (is(c, kTagMark) && (c == '\0' || c == '>' || p[1] == '>')) break;
    if (!is(c, kLegal)) failAt(p, "Illegal XML character");
    const char* nameStart = p;
    // Name characters are legal and end nothing: skipped in one run. Whatever follows up to "=" or a
    // blank is not a name character, so the strict check below needs only where the run stopped.
    // Mostly the name the last tag had in this place.
    RecentName* recent = position < recentNames ? &recentNames_[position] : nullptr;
    if (const char* known = recent ? repeatedNameEnd(p, end, start_ + recent->offset, recent->length) : nullptr) {
      p = known;
    } else {
      while (is(*p, kNameChar)) ++p;
      if (recent) remember(*recent, nameStart, p);
    }
    const char* nameRunEnd = p;
    const char* nameEnd = p;
    char quote = *p == '=' ? p[1] : '\0';
    if (quote == '"' || quote == '\'') {
      // The usual form, name="value": nothing between the name, "=" and the quote.
      p += 2;
    } else {
      for (;;) {
        c = *p;
        if (c == '\0' || c == '=' || is(c, kSpace)) break;
        if (strict && !is(c, kLegal)) failAt(p, "Illegal XML character");
        ++p;
      }
      nameEnd = p;
      while (is(*p, kSpace)) ++p;
      if (*p == '\0') break;
      if (*p != '=') failAt(p, "Missing equal character ('=')");
      ++p;
      while (is(*p, kSpace)) ++p;
      if (*p == '\0') break;
      quote = *p;
      if (quote != '\'' && quote != '"') failAt(p, "Missing open quote (' or \")");
      ++p;
    }
    const char* valueStart = p;
    bool reference = false;
    bool unterminated = false;
    if (strict) {
      for (;;) {
        bool closed;
        p = skipValueRun(p, end, quote, closed);
        if (closed) break;
        c = *p;
        if (c == '\0') {
          unterminated = true;
          break;
        }
        if (c == '&') {
          if (!strictReferenceAt(p)) failAt(p, "Illegal XML character");
          reference = true;
        } else if (!is(c, kText)) {
          failAt(p, "Illegal XML character");
        }
        ++p;
      }
    } else {
      p = strchrnul(p, quote);
      reference = std::memchr(valueStart, '&', span(valueStart, p)) != nullptr;
      unterminated = *p == '\0';
    }
    if (unterminated) break;
    if (strict) {
      if (nameStart == nameEnd || !is(*nameStart, kNameStart))
        failAt(p, "Illegal first character in element tagname or attribute name");
      if (nameRunEnd != nameEnd) failAt(p, "Illegal character in element name or attribute name");
    }
    cur_ = p;
    valueHoldsReference_ = reference;
    handler.attribute(*this, nameStart, span(nameStart, nameEnd), valueStart, span(valueStart, p));
    ++p;
  }
  cur_ = p;
  return p;
}

template <typename Handler>
void XmlParser::endElement(Handler& handler) {
  handler.endElement(*this, tagStack_.back().first, tagStack_.back().second);
  tagStack_.pop_back();
  if (tagStack_.empty()) {
    endPosition_ = cur_;
    handler.endDocument(*this);
  }
}

// ---- the document as event handler

namespace {
// The reference a parse holds on each of its names until it ends: more than it can give out, so the
// attributes that go during the parse never bring a count to zero before the parse has added its own.
constexpr std::uint64_t parseReference = std::uint64_t{1} << 62;

inline std::uint32_t load32(const char* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// A name of up to eight bytes is its own key, with its length: two overlapping four-byte windows, or its
// first, middle and last byte. A longer one is hashed whole and compared when found.
inline std::uint64_t nameKey(const char* p, std::size_t n) {
  if (n >= 4 && n <= 8) return std::uint64_t{load32(p)} << 32 | load32(p + n - 4);
  if (n < 4) {
    if (n == 0) return 0;
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    return byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }
  // Eight bytes at a time, the last eight overlapping.
  const auto load64 = [](const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  std::uint64_t hash = n;
  for (std::size_t i = 0; i + 8 < n; i += 8) hash = (hash ^ load64(p + i)) * 0x9E3779B97F4A7C15u;
  hash = (hash ^ load64(p + n - 8)) * 0x9E3779B97F4A7C15u;
  return hash ^ hash >> 29;
}

inline std::size_t nameSlot(std::uint64_t key, std::size_t length, std::size_t mask) {
  return static_cast<std::size_t>(((key ^ length) * 0x9E3779B97F4A7C15u) >> 32) & mask;
}
}  // namespace

XmlDocument::NameSlot XmlDocument::noNames_{nullptr, 0, 0, 0};

inline bool XmlDocument::slotHolds(const NameSlot& slot, const char* name, std::size_t length, std::uint64_t key) {
  return slot.key == key && slot.length == length && slot.entry &&
         (length <= 8 || std::memcmp(slot.entry->text.data(), name, length) == 0);
}

// The entry of the name of a tag's attribute at the given position, with one more attribute counted
// for it.
inline SharedName* XmlDocument::internName(const char* name, std::size_t length, std::size_t position) {
  const std::uint64_t key = nameKey(name, length);
  NameSlot*& recent = recentNames_[position % recentNameCount];
  if (!slotHolds(*recent, name, length, key)) return findName(name, length, key, recent);
  ++recent->uses;
  return recent->entry;
}

SharedName* XmlDocument::findName(const char* name, std::size_t length, std::uint64_t key, NameSlot*& recent) {
  for (std::size_t i = nameSlot(key, length, nameMask_);; i = (i + 1) & nameMask_) {
    NameSlot& slot = nameSlots_[i];
    if (!slot.entry) {
      recent = &noNames_;
      return addName(name, length, key);
    }
    if (slotHolds(slot, name, length, key)) {
      ++slot.uses;
      recent = &slot;
      return slot.entry;
    }
  }
}

// A name the parse has not had yet. The table is kept at most half full.
SharedName* XmlDocument::addName(const char* name, std::size_t length, std::uint64_t key) {
  if (length == 0) return nullptr;
  if (2 * (namesHeld_ + 1) > nameMask_ + 1) {
    const std::size_t size = nameTable_ ? 2 * (nameMask_ + 1) : 16;
    std::unique_ptr<NameSlot[]> table(new NameSlot[size]());
    for (std::size_t i = 0; nameTable_ && i <= nameMask_; ++i) {
      const NameSlot& slot = nameSlots_[i];
      if (!slot.entry) continue;
      std::size_t j = nameSlot(slot.key, slot.length, size - 1);
      while (table[j].entry) j = (j + 1) & (size - 1);
      table[j] = slot;
    }
    nameTable_ = std::move(table);
    nameSlots_ = nameTable_.get();
    nameMask_ = size - 1;
    for (NameSlot*& recent : recentNames_) recent = &noNames_;
  }
  std::size_t i = nameSlot(key, length, nameMask_);
  while (nameSlots_[i].entry) i = (i + 1) & nameMask_;
  // An entry of the parse's own, even for a common name: its count then changes only with this
  // parse's attributes and their copies, not with every thread's.
  auto* entry = new SharedName{std::string(name, length), parseReference};
  nameSlots_[i] = NameSlot{entry, key, length, 1};
  ++namesHeld_;
  return entry;
}

void XmlDocument::settleNames() noexcept {
  for (std::size_t i = 0; nameTable_ && i <= nameMask_; ++i) {
    SharedName* entry = nameSlots_[i].entry;
    if (!entry) continue;
    // One step: the parse's reference goes and its attributes' references come (unsigned, wrapping).
    const std::uint64_t change = nameSlots_[i].uses - parseReference;
    if (entry->refs.fetch_add(change, std::memory_order_acq_rel) + change == 0) delete entry;
  }
  nameTable_.reset();
  nameSlots_ = &noNames_;
  nameMask_ = 0;
  namesHeld_ = 0;
  for (NameSlot*& recent : recentNames_) recent = &noNames_;
}


NodeArena& XmlDocument::arena() {
  if (!arena_) arena_ = new NodeArena;
  return *arena_;
}

XmlElement* XmlDocument::newParsedElement(std::string name, std::string text) {
  return arena().makeElement(std::move(name), std::move(text));
}

[[gnu::always_inline]] inline XmlElement* XmlDocument::newParsedElement(const char* name, std::size_t length) {
  return arena().makeElement(name, length);
}

// An element's children are handed over in one exactly sized list when it closes, so a tree of many
// small elements carries no spare child slots and its lists are never grown and copied.
void XmlDocument::closeOpenElement() {
  XmlElement* element = openElements_.back().element;
  const auto first = pendingChildren_.begin() + static_cast<std::ptrdiff_t>(openElements_.back().firstChild);
  if (first != pendingChildren_.end()) {
    if (element->children_.empty()) {
      const auto count = static_cast<std::size_t>(pendingChildren_.end() - first);
      element->children_.reserveIn(count, arena());
      std::memcpy(static_cast<void*>(element->children_.items_), &*first, count * sizeof(XmlObject*));
      element->children_.header()->size = static_cast<std::uint32_t>(count);
    } else
      element->children_.insert(element->children_.end(), first, pendingChildren_.end());
    pendingChildren_.erase(first, pendingChildren_.end());
  }
  openElements_.pop_back();
}

[[gnu::always_inline]] inline void XmlDocument::placeNode(XmlObject* node) {
  if (openElements_.empty()) {
    topLevelNodes_.push_back(node);
  } else {
    // Grown in the node blocks: a list of a kilobyte from the heap has it sort every small chunk it has
    // been given back (the last tree's values) first, and later values are then slower to take.
    if (pendingChildren_.size() == pendingChildren_.capacity())
      pendingChildren_.reserveIn(std::max<std::size_t>(16, 2 * pendingChildren_.capacity()), arena());
    pendingChildren_.push_back(node);
    node->parent_ = openElements_.back().element;
  }
}

// Whatever was read stays in the tree, also when the parse stops early.
void XmlDocument::closeAllOpenElements() {
  try {
    while (!openElements_.empty()) closeOpenElement();
  } catch (...) {
    for (XmlObject* node : pendingChildren_) delete node;
    pendingChildren_.clear();
    openElements_.clear();
    throw;
  }
}

void XmlDocument::resetReceiverIndex() {
  // Swap rather than clear: clearing a once-large map costs its bucket count every time.
  if (!receiverIndex_.empty()) decltype(receiverIndex_)().swap(receiverIndex_);
}

void XmlDocument::declaration(XmlParser&) {
  flushAttributes();
  receiver_ = &declaration_;
  receiverIsDeclaration_ = true;
}

void XmlDocument::startDocument(XmlParser&) {
  flushAttributes();
  closeAllOpenElements();
  receiver_ = nullptr;
  receiverIsDeclaration_ = false;
}

void XmlDocument::processingInstruction(XmlParser&, const char* name, std::size_t length) {
  flushAttributes();
  auto* instruction = new XmlProcessingInstruction(std::string(name, length));
  placeNode(instruction);
  receiver_ = instruction;
  receiverIsDeclaration_ = false;
}

void XmlDocument::comment(XmlParser&, const char* text, std::size_t length) {
  flushAttributes();
  placeNode(new XmlComment(std::string(text, length)));
}

void XmlDocument::cdata(XmlParser&, const char* text, std::size_t length) {
  flushAttributes();
  placeNode(new XmlCDATA(std::string(text, length)));
}

[[gnu::flatten]] void XmlDocument::startElement(XmlParser&, const char* name, std::size_t length) {
  flushAttributes();
  XmlElement* element;
  if (openElements_.empty()) {
    XmlElement::clear();
    getName().assign(name, length);
    element = this;
  } else {
    element = newParsedElement(name, length);
    placeNode(element);
  }
  openElements_.push_back({element, pendingChildren_.size()});
  receiver_ = element;
  receiverIsDeclaration_ = false;
}

// A repeat keeps the first one's place and takes the last one's value. Names are the parse's own entries,
// one per name, so a repeat has the same entry. Many attributes: an index built once, so a tag with
// thousands of them is not checked quadratically.
XmlAttribute* XmlDocument::findRepeatedAttributeByIndex(const SharedName* entry) {
  const std::size_t count = buildCount_;
  if (receiverIndex_.empty())
    for (std::size_t i = 0; i < count; ++i) receiverIndex_.emplace(buildItems_[i].name.entry_, i);
  const auto [found, added] = receiverIndex_.emplace(entry, count);
  if (added) return nullptr;
  return found->second < count ? &buildItems_[found->second] : nullptr;
}

// The receiver's first attribute: its list starts last in the node block, with room for a few.
bool XmlDocument::startAttributeList() {
  AttributeList& list = receiver_->attributes_;
  if (!list.empty()) return false;
  list.reserveIn(firstAttributeRoom, arena());
  building_ = &list;
  buildItems_ = list.items_;
  buildCount_ = 0;
  buildRoom_ = list.capacity();
  return true;
}

void XmlDocument::growAttributeList() {
  AttributeList& list = *building_;
  list.header()->size = static_cast<std::uint32_t>(buildCount_);
  const std::size_t room = buildRoom_;
  if (arena().resizeLast(list.header(), attributeListBytes(room), attributeListBytes(2 * room)))
    list.header()->capacity = static_cast<std::uint32_t>(2 * room);
  else
    list.reserveIn(2 * room, arena());
  buildItems_ = list.items_;
  buildRoom_ = list.capacity();
}

// A tag's attributes are made in place, in a list that lies last in its node block and grows there, and
// that is cut to its exact size when the tag has been read: a tree of many small elements carries no
// spare attribute slots, and nothing is gathered first and copied.
inline void XmlDocument::addParsedAttribute(const char* name, std::size_t nameLength, const char* rawValue,
                                            std::size_t valueLength) {
  if (!building_ && !startAttributeList()) {
    receiver_->setAttribute(std::string(name, nameLength), decode(rawValue, valueLength));
    return;
  }
  const std::size_t count = buildCount_;
  SharedName* entry = internName(name, nameLength, count);
  constexpr std::size_t indexFrom = 16;
  XmlAttribute* repeat = nullptr;
  if (count < indexFrom) {
    for (std::size_t i = 0; i < count; ++i)
      if (buildItems_[i].name.entry_ == entry) repeat = &buildItems_[i];
  } else {
    repeat = findRepeatedAttributeByIndex(entry);
  }
  if (repeat) {
    // The reference internName took goes back with the name not kept.
    AttributeName::adopt(entry);
    decodeInto(repeat->value, rawValue, valueLength);
    return;
  }
  if (count == buildRoom_) {
    try {
      growAttributeList();
    } catch (...) {
      // The reference internName took goes back with the name not kept.
      AttributeName::adopt(entry);
      throw;
    }
  }
  ::new (static_cast<void*>(buildItems_ + count)) XmlAttribute(XmlAttribute::FromText(), entry, rawValue, valueLength,
                                                               parser_.valueMayHoldReference(), receiver_);
  // The list's own count is set when the tag ends (or the list grows).
  buildCount_ = count + 1;
}

// The tag has been read: its list gives back the room it did not use.
void XmlDocument::flushAttributes() {
  if (!building_) return;
  AttributeList& list = *building_;
  building_ = nullptr;
  const std::size_t size = buildCount_;
  list.header()->size = static_cast<std::uint32_t>(size);
  if (size < list.capacity() && arena_ &&
      arena_->resizeLast(list.header(), attributeListBytes(list.capacity()), attributeListBytes(size)))
    list.header()->capacity = static_cast<std::uint32_t>(size);
  resetReceiverIndex();
}

void XmlDocument::attribute(XmlParser&, const char* name, std::size_t nameLength, const char* rawValue,
                            std::size_t valueLength) {
  if (!receiver_) return;
  if (receiverIsDeclaration_) {
    setDeclarationAttribute(std::string(name, nameLength), std::string(rawValue, valueLength));
    return;
  }
  addParsedAttribute(name, nameLength, rawValue, valueLength);
}

void XmlDocument::text(XmlParser&, const char* rawText, std::size_t length) {
  flushAttributes();
  if (openElements_.empty()) return;
  XmlElement* element = openElements_.back().element;
  if (element->text_.empty()) {
    decodeInto(element->text_, rawText, length);
  } else {
    placeNode(newParsedElement(std::string(), decode(rawText, length)));
  }
}

[[gnu::flatten]] void XmlDocument::endElement(XmlParser&, const char*, std::size_t) {
  flushAttributes();
  if (!openElements_.empty()) closeOpenElement();
  receiver_ = openElements_.empty() ? nullptr : openElements_.back().element;
  receiverIsDeclaration_ = false;
}

void XmlDocument::endDocument(XmlParser&) {
  flushAttributes();
  closeAllOpenElements();
  receiver_ = nullptr;
}

void XmlDocument::error(XmlParser& parser, const char* message) {
  flushAttributes();
  throw XmlParsingError(message, parser.getLine(), parser.getColumn(), fileName_, parser.getLineText());
}

bool holdsMarkupDeclaration(std::string_view text) {
  for (const char mark : {'!', '?'}) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end;) {
      const void* found = std::memchr(p, mark, static_cast<std::size_t>(end - p));
      if (!found) break;
      const char* at = static_cast<const char*>(found);
      if (at > begin && at[-1] == '<') return true;
      p = at + 1;
    }
  }
  return false;
}

namespace {

// What a tag-per-line text is judged by, one bit for each of 64 bytes.
struct LineMarks {
  std::uint64_t faults = 0;    // a NUL or CR; "<!" or "<?"; a blank or tab after '>'
  std::uint64_t blanks = 0;    // ' '
  std::uint64_t newlines = 0;  // '\n'
  std::uint64_t openers = 0;   // '<'
};

// The marks of the 64 bytes at `p`; the byte after them is read too, as the one that follows the last.
#if defined(__SSE2__)
std::uint64_t bitsOf(__m128i found, int shift) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(found))) << shift;
}

LineMarks lineMarks(const char* p) {
  LineMarks marks;
  for (int q = 0; q < 4; ++q) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q + 1));
    const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i opener = is(here, '<');
    const __m128i declaration = _mm_and_si128(opener, _mm_or_si128(is(next, '!'), is(next, '?')));
    const __m128i blankAfterTag = _mm_and_si128(is(here, '>'), _mm_or_si128(is(next, ' '), is(next, '\t')));
    const __m128i control = _mm_or_si128(is(here, '\0'), is(here, '\r'));
    marks.faults |= bitsOf(_mm_or_si128(_mm_or_si128(control, declaration), blankAfterTag), 16 * q);
    marks.blanks |= bitsOf(is(here, ' '), 16 * q);
    marks.newlines |= bitsOf(is(here, '\n'), 16 * q);
    marks.openers |= bitsOf(opener, 16 * q);
  }
  return marks;
}
#else
LineMarks lineMarks(const char* p) {
  LineMarks marks;
  for (int i = 0; i < 64; ++i) {
    const char here = p[i], next = p[i + 1];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (here == '\0' || here == '\r' || (here == '<' && (next == '!' || next == '?')) ||
        (here == '>' && (next == ' ' || next == '\t')))
      marks.faults |= bit;
    if (here == ' ') marks.blanks |= bit;
    if (here == '\n') marks.newlines |= bit;
    if (here == '<') marks.openers |= bit;
  }
  return marks;
}
#endif

}  // namespace

bool isTagPerLineText(std::string_view text) {
  // The result this decides on runs to tens of megabytes: judged 64 bytes at a time, each byte by its
  // neighbour and each line by the first byte after its indentation, which is a tag's '<'.
  const char* const p = text.data();
  const std::size_t size = text.size();
  if (size == 0) return true;
  // A last line of blanks alone (the pass below sees no end to its indentation).
  const void* lastNewline = ::memrchr(p, '\n', size);
  std::size_t lastLine = lastNewline ? static_cast<std::size_t>(static_cast<const char*>(lastNewline) - p) + 1 : 0;
  if (lastLine < size) {
    while (lastLine < size && p[lastLine] == ' ') ++lastLine;
    if (lastLine == size) return false;
  }
  // Where lines begin: the text's start, and after each newline (carried into the next 64 bytes).
  std::uint64_t lineStartCarried = 1;
  // Whether the indentation of a line runs on into the next 64 bytes.
  std::uint64_t indentCarried = 0;
  char tail[128];
  for (std::size_t at = 0; at < size; at += 64) {
    const std::size_t left = size - at;
    const char* block = p + at;
    std::uint64_t inText = ~std::uint64_t{0};
    if (left <= 64) {
      // The last bytes, followed by newlines: the byte after the text counts as one.
      std::memset(tail, '\n', sizeof tail);
      std::memcpy(tail, block, left);
      block = tail;
      if (left < 64) inText = (std::uint64_t{1} << left) - 1;
    }
    const LineMarks marks = lineMarks(block);
    const std::uint64_t lineStarts = (marks.newlines << 1) | lineStartCarried;
    lineStartCarried = marks.newlines >> 63;
    // Added at each line's start, a bit carries through its run of blanks to the first byte after it.
    std::uint64_t sum = 0;
    const bool carriedOut = __builtin_add_overflow(marks.blanks, lineStarts, &sum);
    const bool carriedOn = __builtin_add_overflow(sum, indentCarried, &sum);
    indentCarried = carriedOut || carriedOn;
    const std::uint64_t lineFirsts = sum & ~marks.blanks;
    if ((marks.faults | (lineFirsts & ~marks.openers)) & inText) return false;
  }
  return true;
}

bool parsesStrictlyAndWhole(std::string_view text, const TextPassed& passed) {
  FailureHandler handler(text, passed);
  XmlParser parser(&handler);
  try {
    parser.parse(text.data(), text.size(), true);
  } catch (const std::exception&) {
    return false;
  }
  return !handler.failed && parser.getOpenTagCount() == 0;
}

namespace {

// Finds the root's child of one name while the text is checked: where its first element starts, whether
// it is the only one and holds elements alone, and where the next element of the root after it starts.
class ChildContentHandler final : public NullHandler {
 public:
  explicit ChildContentHandler(std::string_view child) : child_(child) {}
  void startElement(XmlParser&, const char* name, std::size_t length) override {
    if (++depth_ == 1) root = std::string_view(name, length);
    if (depth_ == 2 && after_ && !next) next = name - 1;
    if (depth_ == 2 && std::string_view(name, length) == child_) {
      if (seen_) failed = true;
      seen_ = inside_ = true;
    } else if (depth_ == 3 && inside_ && !first) {
      first = name - 1;
    }
  }
  void endElement(XmlParser&, const char*, std::size_t) override {
    if (depth_ == 2 && inside_) inside_ = false, after_ = true;
    --depth_;
  }
  // Only elements within the child are left out; one of these after it could hold what its end tag is
  // looked for by.
  void comment(XmlParser&, const char*, std::size_t) override { besideElements(); }
  void cdata(XmlParser&, const char*, std::size_t) override { besideElements(); }
  void processingInstruction(XmlParser&, const char*, std::size_t) override { besideElements(); }
  void text(XmlParser&, const char*, std::size_t) override {
    if (inside_ && depth_ == 2) failed = true;
  }
  void error(XmlParser&, const char*) override { failed = true; }

  bool failed = false;
  const char* first = nullptr;
  const char* next = nullptr;
  std::string_view root;

 private:
  void besideElements() {
    if ((inside_ && depth_ == 2) || (after_ && depth_ >= 1)) failed = true;
  }
  std::string_view child_;
  std::size_t depth_ = 0;
  bool seen_ = false, inside_ = false, after_ = false;
};

}  // namespace

std::pair<std::size_t, std::size_t> elementsWithinChild(std::string_view text, std::string_view child) {
  ChildContentHandler handler(child);
  XmlParser parser(&handler);
  try {
    parser.parse(text.data(), text.size(), true);
  } catch (const std::exception&) {
    return {0, 0};
  }
  if (handler.failed || !handler.first || parser.getOpenTagCount() != 0 || !parser.trailing().what.empty()) return {0, 0};
  // The root's end tag ends the text but for blanks (no comment or instruction ends with it).
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  const std::size_t rootEnd = last == std::string_view::npos ? 0 : text.rfind("</", last);
  if (rootEnd == std::string_view::npos || text[last] != '>' || text.compare(rootEnd + 2, handler.root.size(), handler.root) != 0 ||
      text.find_first_not_of(" \t\r\n", rootEnd + 2 + handler.root.size()) != last)
    return {0, 0};
  const std::size_t first = static_cast<std::size_t>(handler.first - text.data());
  // The child's end tag is the last one of its name before the root's next element or the root's end.
  const std::size_t bound = handler.next ? static_cast<std::size_t>(handler.next - text.data()) : rootEnd;
  const std::string endTag = "</" + std::string(child);
  if (bound < first + endTag.size()) return {0, 0};
  const std::size_t end = text.rfind(endTag, bound - endTag.size());
  // Not the end tag of a longer name (an end tag's name is closed at once).
  if (end == std::string_view::npos || end <= first || text[end + endTag.size()] != '>') return {0, 0};
  return {first, end};
}

}  // namespace xml
