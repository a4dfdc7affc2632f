// Text to XmlObject trees and back: the character scanner, entity decoding, the indented writer and
// the file operations.
#include <cctype>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "common/text/debugoutput.h"
#include "common/config/scrambler.h"
#include "common/text/stringutils.h"
#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"

namespace {

// Shared by the nested element parses of one outermost parse; each outermost parse starts it afresh.
struct ErrorPosition {
  int line = 1;
  int position = 0;
};
thread_local ErrorPosition errorPosition;

// The set of isXmlWhitespace, inline: the scanner asks for every character.
inline bool isWhite(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// isdigit or ispunct of the C locale.
inline bool isBadNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x21 && u <= 0x2F) || (u >= 0x30 && u <= 0x39) || (u >= 0x3A && u <= 0x40) ||
         (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// The XML writer of these trees keeps UTF-8 text as it is; any other byte from 0x80 up goes out as a
// character reference, which the readers of both parsers turn back into the same byte.
// The bytes that stand for themselves in a text ([0]) and in an attribute value ([1]).
struct PlainBytes {
  bool table[2][256] = {};
  PlainBytes() {
    for (unsigned u = 0x20; u < 0x80; ++u) table[0][u] = table[1][u] = u != '&' && u != '<' && u != '>';
    table[1][static_cast<unsigned char>('"')] = false;
  }
};
const PlainBytes plainBytes;

void appendEscapedText(std::string& out, const std::string& text, bool attributeValue) {
  const bool* plainByte = plainBytes.table[attributeValue ? 1 : 0];
  for (std::size_t i = 0; i < text.size();) {
    // A run of bytes that stand for themselves goes out in one piece.
    std::size_t plain = i;
    while (plain < text.size() && plainByte[static_cast<unsigned char>(text[plain])]) ++plain;
    if (plain > i) {
      out.append(text, i, plain - i);
      i = plain;
      continue;
    }
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte >= 0x80) {
      // std::string keeps a zero byte after its text, so a sequence is never read past its end.
      i += xml::appendCarriedCharacter(out, text.c_str() + i);
      continue;
    }
    ++i;
    switch (c) {
      case '\t':
        out += "&#09;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attributeValue)
          out += "&quot;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

void appendAttribute(std::string& out, const XmlAttribute& attribute) {
  if (attribute.name.empty()) return;
  out += attribute.name;
  out += "=\"";
  appendEscapedText(out, attribute.value, true);
  out += '"';
}

}  // namespace

// The scanner. Every examined character goes through one loop, so comment markers are seen everywhere,
// also inside start tags and attribute values, as the files this reads expect.
struct XmlObjectParser {
  enum class State { before, tagNameStart, tagName, attributes, attributeName, afterAttributeName, afterEqual, value,
                     content, done };

  XmlObject& node;
  const char* const begin;
  const bool lenient;
  const int depth;

  [[noreturn]] void fail(const std::string& message) {
    debugPrint("XML:'%s'\n", begin);
    node.setLevel(node.level);
    node.linkChildren();
    std::string error = "XML Parsing Error (line " + std::to_string(errorPosition.line) + ", position " +
                        std::to_string(errorPosition.position) + ") " + message;
    error += node.toString();
    throw XmlObjectParsingError(error);
  }

  // Returns the position after the element, or the text's end with found false when no element began.
  const char* parse(bool& found) {
    found = false;
    State state = State::before;
    const char* p = begin;
    int commentDepth = 0;
    const char* token = nullptr;
    std::string attributeName;
    char quote = 0;
    const char* textStart = nullptr;
    bool textHasNonWhite = false;
    bool textCaptured = false;
    bool begun = false;

    auto endStartTag = [&]() {
      state = p[-1] == '/' ? State::done : State::content;
      ++p;
    };
    // An attribute named again (in any letter case) takes the later value, as setStringAttribute would;
    // past a few attributes the names are looked up by index, so a tag of 100,000 costs linear time.
    std::unordered_map<std::string, std::size_t> attributeIndex;
    auto setParsedAttribute = [&](std::string value) {
      constexpr std::size_t indexFrom = 16;
      if (node.attributes.size() < indexFrom && attributeIndex.empty()) {
        node.setStringAttribute(attributeName, value);
        return;
      }
      auto folded = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
      };
      if (attributeIndex.empty())
        for (std::size_t i = 0; i < node.attributes.size(); ++i) attributeIndex.emplace(folded(node.attributes[i].name), i);
      auto [at, fresh] = attributeIndex.try_emplace(folded(attributeName), node.attributes.size());
      if (fresh)
        node.attributes.emplace_back(attributeName, xmlSafeText(value.c_str()));
      else
        node.attributes[at->second].value = xmlSafeText(value.c_str());
    };
    auto captureText = [&]() {
      if (!textCaptured && textHasNonWhite) {
        node.text = decodeXmlEntities(std::string(textStart, p));
        textCaptured = true;
      }
    };
    auto endAttributeName = [&](char c) {
      attributeName.assign(token, p);
      if (!lenient && (attributeName.empty() || isBadNameStart(attributeName[0])))
        fail("Invalid attribute name: " + attributeName);
      state = c == '=' ? State::afterEqual : State::afterAttributeName;
      ++p;
    };
    auto tagNameChar = [&](char c) {
      if (isWhite(c) || c == '>') {
        const char* end = p;
        if (c == '>' && end > token && end[-1] == '/') --end;
        node.name.assign(token, end);
        if (node.name.empty() || isBadNameStart(node.name[0]))
          fail(c == '>' ? std::string("Invalid tag name") : "Invalid tag name: " + node.name);
        if (c == '>')
          endStartTag();
        else {
          state = State::attributes;
          ++p;
        }
      } else {
        ++p;
      }
    };
    auto attributeNameChar = [&](char c) {
      if (c == '>')
        endStartTag();  // an attribute without its value is dropped
      else if (isWhite(c) || c == '=')
        endAttributeName(c);
      else
        ++p;
    };

    while (*p && state != State::done) {
      const char c = *p;
      if (c == '\n') {
        ++errorPosition.line;
        errorPosition.position = 0;
      }
      ++errorPosition.position;
      if (c == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
        ++commentDepth;
        p += 4;
        errorPosition.position += 4;
        continue;
      }
      if (c == '-' && p[1] == '-' && p[2] == '>') {
        --commentDepth;
        p += 3;
        errorPosition.position += 3;
        continue;
      }
      if (commentDepth > 0) {
        ++p;
        continue;
      }

      switch (state) {
        case State::before:
          if (isWhite(c)) {
            ++p;
          } else if (c != '<') {
            fail("Left angle bracket character expected");
          } else if (p[1] == '?') {
            readProcessingInstruction(p);
          } else {
            begun = true;
            state = State::tagNameStart;
            ++p;
          }
          break;
        case State::tagNameStart:
          if (isWhite(c)) {
            ++p;
          } else {
            token = p;
            state = State::tagName;
            tagNameChar(c);
          }
          break;
        case State::tagName:
          tagNameChar(c);
          break;
        case State::attributes:
          if (isWhite(c) || c == '/') {
            ++p;
          } else if (c == '>') {
            endStartTag();
          } else {
            token = p;
            state = State::attributeName;
            attributeNameChar(c);
          }
          break;
        case State::attributeName:
          attributeNameChar(c);
          break;
        case State::afterAttributeName:
          if (isWhite(c)) {
            ++p;
          } else if (c == '>') {
            endStartTag();
          } else if (c == '=') {
            state = State::afterEqual;
            ++p;
          } else {
            fail(std::string("Equal chracter expected: ") + c + " attribute value: " + attributeName +
                 " tag value: " + node.name);
          }
          break;
        case State::afterEqual:
          if (isWhite(c)) {
            ++p;
          } else if (c == '>') {
            endStartTag();
          } else if (c == '\'' || c == '"') {
            quote = c;
            token = p + 1;
            state = State::value;
            ++p;
          } else {
            fail(std::string("Single or double quote expected: ") + c + " attribute: " + attributeName +
                 " tag value: " + node.name + "\n\n\n");
          }
          break;
        case State::value:
          if (c == quote) {
            setParsedAttribute(decodeXmlEntities(std::string(token, p)));
            state = State::attributes;
            ++p;
          } else if (c == '>') {
            endStartTag();  // the rest of the value becomes content
          } else {
            ++p;
          }
          break;
        case State::content:
          if (c == '<') {
            captureText();
            if (p[1] == '/') {
              const char* close = std::strchr(p + 2, '>');
              if (!close) fail("Missing Right Angle Bracket Character");
              p = close + 1;
              state = State::done;
            } else {
              p = readChild(p);
            }
          } else if (c == '>') {
            if (p[-1] == '/') state = State::done;
            ++p;
          } else {
            if (!textStart) textStart = p;
            if (!isWhite(c)) textHasNonWhite = true;
            ++p;
          }
          break;
        case State::done:
          break;
      }
    }

    if (state == State::done) {
      found = true;
      return p;
    }
    if (!begun) return p;
    fail("Missing end tag: " + node.name);
  }

  void readProcessingInstruction(const char*& p) {
    const char* close = std::strstr(p + 1, "?>");
    if (!close) fail("Missing end tag: <?");
    std::string instruction(p, close);
    if (compareNoCase(p, "<?xml", 5) == 0 && isWhite(p[5])) {
      const std::string declaration = "<" + instruction.substr(2) + "/>";
      XmlObject declarationNode(declaration);
      node.declarationAttributes = declarationNode.attributes;
    } else {
      node.processingInstructions.push_back(instruction + "?>");
    }
    p = close + 2;
  }

  const char* readChild(const char* p) {
    if (depth + 1 >= XmlObject::maxParseDepth) fail("Elements nested too deeply");
    // The child examines its "<" again; count it once.
    --errorPosition.position;
    XmlObject child;
    XmlObjectParser childParser{child, p, lenient, depth + 1};
    bool childFound = false;
    const char* next = childParser.parse(childFound);
    if (childFound) {
      child.declarationAttributes.clear();
      child.parent = &node;
      node.children.push_back(std::move(child));
    }
    return next;
  }
};

const char* XmlObject::parseText(const char* source, const XmlObject* parentNode, bool lenientAttributeNames) {
  if (!source) return nullptr;
  if (!parentNode) errorPosition = ErrorPosition{};
  if (*source == '\0') return source;
  // Recursion is bounded per call, whatever the caller passes as parent.
  XmlObjectParser parser{*this, source, lenientAttributeNames, 0};
  bool found = false;
  const char* end = parser.parse(found);
  setLevel(level);
  linkChildren();
  return found ? end : nullptr;
}

std::string decodeXmlEntities(const std::string& source) {
  std::size_t amp = source.find('&');
  if (amp == std::string::npos) return source;
  static const struct {
    const char* entity;
    std::size_t length;
    char replacement;
  } entities[] = {{"&lt;", 4, '<'},    {"&gt;", 4, '>'},    {"&amp;", 5, '&'},   {"&apos;", 6, '\''},
                  {"&quot;", 6, '"'},  {"&#10;", 5, '\n'},  {"&#13;", 5, '\r'},  {"&#09;", 5, '\t'},
                  // The agent's document writer puts a grave accent out as this reference.
                  {"&#96;", 5, '`'}};
  std::string out;
  out.reserve(source.size());
  out.append(source, 0, amp);
  for (std::size_t i = amp; i < source.size();) {
    if (source[i] == '&') {
      bool replaced = false;
      for (const auto& e : entities) {
        if (source.compare(i, e.length, e.entity) == 0) {
          out += e.replacement;
          i += e.length;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
      // A reference to one byte from 0x80 up, as the writer makes them.
      std::size_t digits = 0;
      unsigned value = 0;
      while (digits < 3 && i + 2 + digits < source.size() && source[i + 2 + digits] >= '0' &&
             source[i + 2 + digits] <= '9')
        value = value * 10 + static_cast<unsigned>(source[i + 2 + (digits++)] - '0');
      if (i + 1 < source.size() && source[i + 1] == '#' && digits > 0 && i + 2 + digits < source.size() &&
          source[i + 2 + digits] == ';' && value >= 0x80 && value < 256) {
        out += static_cast<char>(value);
        i += 3 + digits;
        continue;
      }
    }
    out += source[i++];
  }
  return out;
}

void escapeXmlAttribute(std::ostream& stream, const XmlAttribute& attribute) {
  std::string out;
  appendAttribute(out, attribute);
  stream << out;
}

// ---- writer ----

void XmlObject::appendEscaped(std::string& out, const std::string& text, bool attributeValue) {
  appendEscapedText(out, text, attributeValue);
}

void XmlObject::writeNode(std::string& out, bool afterText) const {
  if (!parent && !declarationAttributes.empty()) {
    if (declarationAttributes.front().name != "version") {
      const std::string version = getDeclarationAttribute("version", "1.0");
      std::erase_if(declarationAttributes,
                    [](const XmlAttribute& a) { return compareStringsNoCase(a.name, "version", 0) == 0; });
      declarationAttributes.insert(declarationAttributes.begin(), XmlAttribute("version", version));
    }
    out += "<?xml";
    for (const XmlAttribute& a : declarationAttributes) {
      out += ' ';
      appendAttribute(out, a);
    }
    out += "?>\n";
  }
  const std::string indent(level > 0 ? 2 * static_cast<std::size_t>(level) : 0, ' ');
  // Blanks in front of a first child that follows its parent's text would be read back as that text.
  bool indentLine = !afterText;
  for (const std::string& instruction : processingInstructions) {
    if (instruction.empty()) continue;
    if (indentLine) out += indent;
    indentLine = true;
    out += instruction;
    out += '\n';
  }
  const bool named = !name.empty();
  if (named) {
    if (indentLine) out += indent;
    out += '<';
    out += name;
  }
  for (const XmlAttribute& a : attributes) {
    out += ' ';
    appendAttribute(out, a);
  }
  const bool hasChildren = !children.empty();
  if (named && !hasChildren && text.empty()) {
    out += "/>\n";
    return;
  }
  if (named) out += '>';
  appendEscapedText(out, text, false);
  if (hasChildren && text.empty()) out += '\n';
  for (std::size_t i = 0; i < children.size(); ++i) children[i].writeNode(out, i == 0 && !text.empty());
  if (named) {
    if (hasChildren) out += indent;
    out += "</";
    out += name;
    out += ">\n";
  }
}

std::string XmlObject::toString() const {
  std::string out;
  writeNode(out);
  return out;
}

void XmlObject::write(std::ostream& stream) const { stream << toString(); }

std::ostream& operator<<(std::ostream& stream, const XmlObject& node) {
  node.write(stream);
  return stream;
}

// ---- files ----

bool XmlObject::loadFromFile(const std::string& path, bool unscramble) {
  std::string content;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  if (!platform::readFile(path, content, limits)) return false;
  return loadFromContent(std::move(content), unscramble);
}

bool XmlObject::loadFromOwnFile(const std::string& path) {
  std::string content;
  return platform::readFile(path, content, platform::ownFileReadLimits()) && loadFromContent(std::move(content));
}

bool XmlObject::loadFromContent(std::string content, bool unscramble) {
  if (content.empty() || content[0] == '\0') return false;
  clear();
  parent = nullptr;
  content.resize(std::strlen(content.c_str()));
  if (unscramble) {
    unscrambleXmlText(content);
    content.resize(std::strlen(content.c_str()));
  }
  std::size_t end = content.size();
  while (end > 0 && isWhite(content[end - 1])) --end;
  content.resize(end);
  parseText(content.c_str(), nullptr, false);
  return true;
}

bool XmlObject::loadFromNamedFile(const std::string& path, bool unscramble) {
  try {
    return loadFromFile(path, unscramble);
  } catch (const XmlObjectParsingError& error) {
    throw XmlObjectParsingError(path + ": " + error.what());
  }
}

bool XmlObject::saveToFile(const std::string& path, bool scramble) const {
  std::string content = toString();
  if (scramble) {
    scrambleXmlText(content);
    content.resize(std::strlen(content.c_str()));
  }
  return platform::writeFileAtomic(path, content);
}

// ---- scrambling ----

void scrambleXmlText(char* text) {
  if (text) xml::scrambleBuffer(text, std::strlen(text));
}

void unscrambleXmlText(char* text) {
  if (text) xml::unscrambleText(text);
}

void scrambleXmlText(std::string& text) { scrambleXmlText(text.data()); }

void unscrambleXmlText(std::string& text) { unscrambleXmlText(text.data()); }
