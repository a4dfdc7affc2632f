// The agent's own XML object model: documents, elements, comments, CDATA sections and processing
// instructions, the text parser that builds them, the writer that lays them out, document files and the
// small path language used to find things in a tree. All text is 8-bit and passes through unconverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xml {

class XmlObject;
class XmlTagObject;
class XmlElement;
class XmlDocument;
class XmlParser;
class NodeArena;

// Deepest element nesting the parser accepts. Everything that walks a tree recurses, so this bounds the
// stack that a hostile text can make us use.
inline constexpr int maxElementDepth = 1024;

// What a node is, so that walks need no dynamic_cast.
enum class NodeKind { Element, Document, Comment, CData, ProcessingInstruction };

class XmlAttribute {
 public:
  XmlAttribute() = default;
  XmlAttribute(std::string name, std::string value);
  // As the parser reads it: the name and the raw value (references not yet resolved) where they stand in
  // the text, built in place for the owner.
  struct FromText {};
  XmlAttribute(FromText, const char* name, std::size_t nameLength, const char* rawValue, std::size_t valueLength,
               XmlTagObject* owner);
  // A copy is not held by any node until a node takes it.
  XmlAttribute(const XmlAttribute& other);
  XmlAttribute& operator=(const XmlAttribute& other);
  // Moves keep the owner, so a node's attribute vector may grow without losing its links.
  XmlAttribute(XmlAttribute&& other) noexcept = default;
  XmlAttribute& operator=(XmlAttribute&& other) noexcept = default;
  ~XmlAttribute();

  // A blank, the name, "=" and the escaped value in double quotes.
  void write(std::ostream& out) const;

  std::string& getName() { return name; }
  const std::string& getName() const { return name; }
  std::string& getValue() { return value; }
  const std::string& getValue() const { return value; }
  void setValue(const std::string& text) { value = text; }
  XmlTagObject* getOwner() const { return owner; }

  std::string getPrefix() const;
  std::string getNamespaceUri() const;

  std::string name;
  std::string value;

 private:
  friend class XmlTagObject;
  friend class XmlDocument;
  XmlTagObject* owner = nullptr;
};

// The child and attribute lists of a parsed tree lie in its node blocks with its elements, lists built
// any other way on the heap; a word in front of each list tells them apart.
void* allocateNodeStorage(std::size_t bytes);
void freeNodeStorage(void* storage) noexcept;

template <typename T>
struct NodeAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  NodeAllocator() noexcept = default;
  template <typename U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocateNodeStorage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { freeNodeStorage(p); }
  template <typename U>
  bool operator==(const NodeAllocator<U>&) const noexcept {
    return true;
  }
};

using NodeList = std::vector<XmlObject*, NodeAllocator<XmlObject*>>;
using ChildIterator = NodeList::iterator;
using ConstChildIterator = NodeList::const_iterator;
using AttributeList = std::vector<XmlAttribute, NodeAllocator<XmlAttribute>>;
using AttributeIterator = AttributeList::iterator;
using ConstAttributeIterator = AttributeList::const_iterator;
using ElementList = std::vector<XmlElement*>;

class XmlObject {
 public:
  // A deep copy without parent.
  virtual XmlObject* clone() const = 0;
  virtual ~XmlObject();
  // Drops the parent link; subclasses also empty their content.
  virtual void clear();
  // Writes the node as indented text.
  virtual void write(std::ostream& out) const = 0;
  virtual bool isEmpty() const = 0;

  NodeKind kind() const { return kind_; }
  // Elements and documents.
  bool isElement() const { return kind_ == NodeKind::Element || kind_ == NodeKind::Document; }
  XmlElement* asElement();
  const XmlElement* asElement() const;

  XmlElement* getParent() const { return parent_; }
  // The topmost ancestor; for a node without parent the node itself when it is an element, else none.
  XmlElement* getRootElement();
  const XmlElement* getRootElement() const;
  XmlDocument* getDocument();
  const XmlDocument* getDocument() const;
  // Number of ancestors.
  int getDepth() const;

  // Appends the node's text to a string at the given depth; `write` and `toString` use it.
  void writeTo(std::string& out) const;

 protected:
  explicit XmlObject(NodeKind kind) : kind_(kind) {}
  XmlObject(const XmlObject& other) : kind_(other.kind_) {}
  XmlObject& operator=(const XmlObject&) {
    parent_ = nullptr;
    return *this;
  }

  // The writer: `depth` is the indentation level, `utf8` the document's mode.
  virtual void writeAt(std::string& out, int depth, bool utf8) const = 0;
  // Indentation for this node at the given depth (none for the first child of a parent with text).
  void writeIndent(std::string& out, int depth) const;

 private:
  friend class XmlElement;
  friend class XmlDocument;
  friend class NodeArena;
  NodeKind kind_;
  // Where the node lies in its document's node block (0: on its own on the heap); a copy never shares it.
  std::uint32_t arenaOffset_ = 0;
  XmlElement* parent_ = nullptr;
};

// A node with a name and attributes.
class XmlTagObject : public XmlObject {
 public:
  XmlTagObject* clone() const override = 0;
  ~XmlTagObject() override;
  void clear() override;
  bool isEmpty() const override;
  // Makes this node the owner of every attribute.
  virtual void relink();

  std::string& getName() { return name_; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // Adds the attribute, or replaces the value of an existing one in its place.
  AttributeIterator setAttribute(const std::string& name, const std::string& value);
  AttributeIterator setStringAttribute(const std::string& name, const std::string& value);
  // "1" or "0".
  AttributeIterator setBoolAttribute(const std::string& name, bool value);
  // Base 8, 10 or 16 (lower-case digits, no prefix; a negative value gets a minus sign).
  AttributeIterator setIntAttribute(const std::string& name, long long value, int base = 10);

  // The value, or the default when there is no such attribute (an empty value is a value).
  std::string getAttribute(const std::string& name, const std::string& defaultValue = std::string()) const;
  // Pointer to the value, or null; for code that must not copy.
  const std::string* findAttributeValue(const std::string& name) const;
  bool hasAttribute(const std::string& name) const;
  AttributeIterator findAttribute(const std::string& name);
  ConstAttributeIterator findAttribute(const std::string& name) const;
  // Removes the attribute and returns the following position (the end when there was none).
  AttributeIterator removeAttribute(const std::string& name);
  void removeAllAttributes() { attributes_.clear(); }

  AttributeIterator attributeBegin() { return attributes_.begin(); }
  AttributeIterator attributeEnd() { return attributes_.end(); }
  ConstAttributeIterator attributeBegin() const { return attributes_.begin(); }
  ConstAttributeIterator attributeEnd() const { return attributes_.end(); }
  std::size_t attributeCount() const { return attributes_.size(); }
  const AttributeList& getAttributes() const { return attributes_; }

  // Namespaces, by the "xmlns" attributes of this node and its ancestors.
  std::string getPrefix() const;
  std::string lookupNamespaceUri(const std::string& prefix) const;
  std::string getDefaultNamespaceUri() const;
  std::string getNamespaceUri() const;
  std::string lookupPrefix(const std::string& uri) const;

 protected:
  XmlTagObject(NodeKind kind, std::string name);
  XmlTagObject(NodeKind kind, const char* name, std::size_t length) : XmlObject(kind), name_(name, length) {}
  XmlTagObject(const XmlTagObject& other);
  XmlTagObject& operator=(const XmlTagObject& other);
  void copyTagFrom(const XmlTagObject& other);
  void relinkAttributes();
  // " name=\"value\"" for every attribute.
  void writeAttributes(std::string& out, bool utf8) const;

 protected:
  friend class XmlDocument;
  std::string name_;
  AttributeList attributes_;
};

class XmlProcessingInstruction : public XmlTagObject {
 public:
  explicit XmlProcessingInstruction(std::string name = std::string());
  XmlProcessingInstruction(const XmlProcessingInstruction& other) = default;
  XmlProcessingInstruction& operator=(const XmlProcessingInstruction& other) = default;
  XmlProcessingInstruction* clone() const override;
  ~XmlProcessingInstruction() override;
  void write(std::ostream& out) const override;

 protected:
  void writeAt(std::string& out, int depth, bool utf8) const override;
};

class XmlComment : public XmlObject {
 public:
  explicit XmlComment(std::string text = std::string());
  XmlComment(const XmlComment& other);
  XmlComment& operator=(const XmlComment& other);
  XmlComment* clone() const override;
  ~XmlComment() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }

 protected:
  void writeAt(std::string& out, int depth, bool utf8) const override;

 private:
  std::string text_;
};

class XmlCDATA : public XmlObject {
 public:
  explicit XmlCDATA(std::string text = std::string());
  XmlCDATA(const XmlCDATA& other);
  XmlCDATA& operator=(const XmlCDATA& other);
  XmlCDATA* clone() const override;
  ~XmlCDATA() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }

 protected:
  void writeAt(std::string& out, int depth, bool utf8) const override;

 private:
  std::string text_;
};

class XmlElement : public XmlTagObject {
 public:
  XmlElement();
  explicit XmlElement(std::string name, std::string text = std::string());
  // Deep copy without parent and with an empty selection.
  XmlElement(const XmlElement& other);
  // Replaces name, attributes, text and children by a deep copy; drops the parent link.
  XmlElement& operator=(const XmlElement& other);
  XmlElement* clone() const override;
  ~XmlElement() override;
  // Parsed elements lie in their document's node blocks; one deleted on its own gives its place back to
  // the block, and the block goes when the last of its nodes does.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* p, std::size_t size) noexcept;
  static void operator delete(void*, void*) noexcept {}
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;
  void relink() override;
  // Parse into a temporary document and take its root element.
  virtual void parseString(const std::string& text, bool strict = true);
  virtual void parseText(const char* text, bool strict = true);

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }
  void setText(const std::string& text) { text_ = text; }

  ChildIterator childBegin() { return children_.begin(); }
  ChildIterator childEnd() { return children_.end(); }
  ConstChildIterator childBegin() const { return children_.begin(); }
  ConstChildIterator childEnd() const { return children_.end(); }
  std::size_t childCount() const { return children_.size(); }
  const NodeList& getChildren() const { return children_; }
  // The element children only, in order.
  ElementList childElements() const;

  // Inserts a clone of the node before the position; returns the clone's position.
  ChildIterator insertChild(ChildIterator position, const XmlObject& node);
  ChildIterator appendChild(const XmlObject& node);
  // Appends a deep copy and returns it.
  XmlElement* appendElement(const XmlElement& element);
  // Deletes the child and returns the following position.
  ChildIterator eraseChild(ChildIterator position);
  void removeAllChildren();
  // Deletes the given element object from wherever it stands below this element.
  bool removeDescendant(const XmlElement* element);
  // Hands every child to the caller (parents cleared); the element keeps none.
  NodeList detachChildren();
  // Takes ownership of a node that belongs to no tree and appends it.
  void adoptChild(XmlObject* node);

  // The element (a document: the whole document) as text.
  std::string toString() const;

  // Path queries.
  ElementList selectElements(const std::string& path, bool deep = false);
  XmlElement* selectFirst(const std::string& path);
  XmlElement* selectNext();
  std::string getValue(const std::string& path, const std::string& defaultValue = std::string());
  void removeElements(const std::string& path);
  bool matchesPredicate(const std::string& predicate);

 protected:
  XmlElement(NodeKind kind, std::string name);
  void writeAt(std::string& out, int depth, bool utf8) const override;
  // Appends clones of the other element's children and copies its text.
  void copyContentFrom(const XmlElement& other);
  // Moves name, attributes, text and children of the other element here (this loses its old content).
  void takeContentFrom(XmlElement& other);

 private:
  friend class XmlObject;
  friend class XmlDocument;
  friend class NodeArena;
  friend class PathEvaluator;
  // A parsed element, named where its name stands in the text.
  XmlElement(const char* name, std::size_t length) : XmlTagObject(NodeKind::Element, name, length) {}
  // What selectFirst found and where selectNext stands; most elements never hold one.
  struct Selection {
    ElementList found;
    std::size_t cursor = 0;
  };
  std::string text_;
  NodeList children_;
  std::unique_ptr<Selection> selection_;
};

// Raised by the parser; what() is the message.
class XmlParsingError : public std::runtime_error {
 public:
  XmlParsingError(const std::string& message, int line, int column, std::string fileName,
                  std::string lineText);
  int line;
  int column;
  std::string fileName;
  std::string lineText;
};

// The same error with every byte of its line outside printable ASCII as "?", byte for byte, so the
// echo's window and its caret keep their places and a file's bytes never come back raw in a reply.
XmlParsingError withEscapedLine(const XmlParsingError& error);

// The parser's event interface. Texts are given by start and length, point into the parsed text and are
// valid only during the call.
class XmlEventHandler {
 public:
  virtual ~XmlEventHandler();
  virtual void declaration(XmlParser& parser) = 0;
  virtual void startDocument(XmlParser& parser) = 0;
  virtual void processingInstruction(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void comment(XmlParser& parser, const char* text, std::size_t length) = 0;
  virtual void cdata(XmlParser& parser, const char* text, std::size_t length) = 0;
  virtual void startElement(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void attribute(XmlParser& parser, const char* name, std::size_t nameLength, const char* rawValue,
                         std::size_t valueLength) = 0;
  virtual void text(XmlParser& parser, const char* rawText, std::size_t length) = 0;
  virtual void endElement(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void endDocument(XmlParser& parser) = 0;
  // The parse stops after this; a handler normally throws.
  virtual void error(XmlParser& parser, const char* message) = 0;
};

// A single pass over NUL-terminated 8-bit text, reporting to a handler.
class XmlParser {
 public:
  explicit XmlParser(XmlEventHandler* handler = nullptr) : handler_(handler) {}
  void setHandler(XmlEventHandler* handler) { handler_ = handler; }
  void reset();
  void parse(const char* text, bool strict);

  bool isStrict() const { return strict_; }
  // Position of the current character, both counted from 1 (column in bytes).
  int getLine();
  int getColumn();
  // The current line from its start up to and including the current character.
  std::string getLineText();
  // Number of open elements; after a parse, those the text left open.
  std::size_t getOpenTagCount() const { return tagStack_.size(); }
  const std::string& getInnermostOpenTag() const;

 private:
  void step();
  void readTag();
  void readAttributes();
  void endElement();
  [[noreturn]] void fail(const char* message);
  void syncPosition();
  bool strictReferenceAt(const char* p) const;

  XmlEventHandler* handler_;
  bool strict_ = true;
  const char* start_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* lineStart_ = nullptr;
  const char* synced_ = nullptr;  // line and lineStart are exact up to here
  const char* rootStart_ = nullptr;
  const char* endPosition_ = nullptr;
  const char* commentStart_ = nullptr;
  const char* cdataStart_ = nullptr;
  const char* pendingText_ = nullptr;
  bool declarationSeen_ = false;
  bool inCdata_ = false;
  int commentDepth_ = 0;
  int line_ = 1;
  int finalColumn_ = 1;  // after the parse, when the text is gone
  // Open tags as they stand in the text; the innermost is copied out when the parse ends with it open.
  std::vector<std::pair<const char*, std::size_t>> tagStack_;
  mutable std::string innermostOpenTag_;
};

class XmlDocument : public XmlElement, public XmlEventHandler {
 public:
  XmlDocument();
  explicit XmlDocument(const std::string& fileName);
  explicit XmlDocument(const char* fileName);
  explicit XmlDocument(const XmlElement& root);
  XmlDocument(const XmlDocument& other);
  XmlDocument& operator=(const XmlDocument& other);
  XmlDocument& operator=(const XmlElement& root);
  XmlDocument* clone() const override;
  ~XmlDocument() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;
  void parseString(const std::string& text, bool strict = true) override;
  void parseText(const char* text, bool strict = true) override;
  // As parseString and loadFile, for input that must be one complete document (a command, a log that
  // the front end asks for): an element still open at the end of the text is a parsing error.
  void parseCompleteString(const std::string& text, bool strict = true);
  void loadCompleteFile(const std::string& name, bool strict = false);
  // The element test on the root part alone.
  virtual bool isRootEmpty() const;

  std::string& getFileName() { return fileName_; }
  const std::string& getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }

  // "encoding" exactly "UTF-8" switches UTF-8 writing on, any other encoding off.
  void setDeclarationAttribute(const std::string& name, const std::string& value);
  std::string getDeclarationAttribute(const std::string& name,
                                      const std::string& defaultValue = std::string()) const;
  const XmlProcessingInstruction& getDeclaration() const { return declaration_; }
  bool isUtf8() const { return utf8_; }

  // Comments, CDATA sections and processing instructions outside the root (clones are stored).
  void addTopLevelNode(const XmlObject& node);
  ChildIterator eraseTopLevelNode(ChildIterator position);
  ChildIterator topLevelBegin() { return topLevelNodes_.begin(); }
  ChildIterator topLevelEnd() { return topLevelNodes_.end(); }
  ConstChildIterator topLevelBegin() const { return topLevelNodes_.begin(); }
  ConstChildIterator topLevelEnd() const { return topLevelNodes_.end(); }

  // Files. Failures raise std::runtime_error with the source position in front; parse errors raise
  // XmlParsingError carrying the file name and the line with its unprintable bytes as "?" (the echo of
  // an error shows a short window of it). Only a regular file of at most 16 MB is read, and a link at
  // the file's name is refused, not followed: whoever can create a name in the write directory must
  // not choose what a log or a record reads.
  void load(bool scrambled = false, bool strict = false);
  void loadFile(const std::string& name, bool scrambled = false, bool strict = false);
  void loadFile(const char* name, bool scrambled = false, bool strict = false);
  void save(bool scrambled = false);
  void saveFile(const std::string& name, bool scrambled = false);

  // Parser events.
  void declaration(XmlParser& parser) override;
  void startDocument(XmlParser& parser) override;
  void processingInstruction(XmlParser& parser, const char* name, std::size_t length) override;
  void comment(XmlParser& parser, const char* text, std::size_t length) override;
  void cdata(XmlParser& parser, const char* text, std::size_t length) override;
  void startElement(XmlParser& parser, const char* name, std::size_t length) override;
  void attribute(XmlParser& parser, const char* name, std::size_t nameLength, const char* rawValue,
                 std::size_t valueLength) override;
  void text(XmlParser& parser, const char* rawText, std::size_t length) override;
  void endElement(XmlParser& parser, const char* name, std::size_t length) override;
  void endDocument(XmlParser& parser) override;
  void error(XmlParser& parser, const char* message) override;

 protected:
  void writeAt(std::string& out, int depth, bool utf8) const override;

 private:
  void copyDocumentFrom(const XmlDocument& other);
  void requireComplete();
  void clearTopLevelNodes();
  void placeNode(XmlObject* node);
  void setReceivedAttribute(const char* name, std::size_t nameLength, const char* rawValue,
                            std::size_t valueLength);
  void flushAttributes();
  void resetReceiverIndex();
  XmlElement* newParsedElement(std::string name, std::string text);
  XmlElement* newParsedElement(const char* name, std::size_t length);
  NodeArena& arena();
  void closeOpenElement();
  void closeAllOpenElements();

  std::string fileName_;
  XmlProcessingInstruction declaration_{"xml"};
  bool utf8_ = false;
  NodeList topLevelNodes_;
  XmlParser parser_{this};
  ElementList openElements_;
  XmlTagObject* receiver_ = nullptr;
  bool receiverIsDeclaration_ = false;
  // Attribute positions of the receiving node once it holds many, so a tag with thousands of attributes
  // is not checked for repeats quadratically.
  std::unordered_map<std::string, std::size_t> receiverIndex_;
  // A tag's attributes as they stand in the text, until the tag has been read.
  struct PendingAttribute {
    const char* name;
    std::size_t nameLength;
    const char* value;
    std::size_t valueLength;
  };
  std::vector<PendingAttribute> pendingAttributes_;
  // The children of every open element, gathered until the element closes, and where each one's start.
  NodeList pendingChildren_;
  std::vector<std::size_t> childMarks_;
  NodeArena* arena_ = nullptr;
};

// Escaping for attribute values and element text; `utf8` also turns bytes that are not UTF-8 into
// character references.
std::string escapeAttributeValue(const std::string& value, bool utf8);
std::string escapeText(const std::string& text, bool utf8);
// Appends the UTF-8 sequence or the character reference that starts at `bytes`; returns the bytes used.
// A sequence of a character that XML cannot carry (a surrogate, an overlong or too long form, U+FFFE,
// U+FFFF) becomes one "?" per byte.
std::size_t appendUtf8OrCharRef(std::string& out, const char* bytes);
// Appends the byte at `bytes` (and, in UTF-8 mode, the rest of its sequence) unescaped but in a form
// XML 1.0 can carry: control bytes other than tab, line feed and carriage return become "?" (one per
// byte, so a caret under the text still lines up); bytes from 0x80 up become character references
// outside UTF-8 mode. Returns the bytes used.
std::size_t appendCarriedCharacter(std::string& out, const char* bytes, bool utf8);
// Appends text where no reference can stand (a comment, a CDATA section): UTF-8 characters that XML can
// carry are copied, every other byte from 0x80 up and every control byte but tab, line feed and
// carriage return becomes "?".
void appendCarriedRawText(std::string& out, const std::string& text);
// References replaced: &lt; &gt; &amp; &apos; &quot; and decimal character references.
std::string decodeEntities(const std::string& text);
std::string decodeEntities(const char* text);

std::ostream& writeNode(std::ostream& out, const XmlObject& node);
std::ostream& operator<<(std::ostream& out, const XmlObject& node);
// Five lines: message, file, line and column, the line text and a caret.
std::ostream& printParsingError(std::ostream& out, const XmlParsingError& error);

// Parsed elements live in blocks that are kept for the next parse once their nodes are gone (up to a
// bound); this gives the kept ones back to the heap.
void releaseCachedNodeBlocks();

// True when the file starts with the little-endian UTF-16 byte-order mark.
bool isUnicodeFile(const std::string& path);

// The one way to put an outside value (a prompt id, a device or component name) into a path predicate:
// returns the quoted literal, with every character that could end the literal, the predicate or the step
// written as a reference, so the value can only ever be compared, e.g.
//   formatString("device[@deviceID=%s]", xml::quotePathValue(id).c_str())
std::string quotePathValue(const std::string& value);

}  // namespace xml
