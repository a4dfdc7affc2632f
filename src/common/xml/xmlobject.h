// The configuration XML model: one node class that is an element (name, text, attributes, children)
// and, at the top of a tree, the document (declaration attributes and the processing instructions that
// stand before the element). It reads configuration and data files, message and error catalogs, and
// carries the XML fragments the hardware and data layers build.
//
// Paths: steps separated by "/", each "." (the node), ".." (its parent), a child name (ignoring case),
// or name[filter]. A filter is a list of tests written as attributes, e.g. "@name='x' $bus='3'"; a
// filter without "=" compares the node's text exactly. Values from outside go into a filter only through
// quotePathValue:  "tc[@name=" + quotePathValue(name) + "]/@debug".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlattribute.h"

// Raised by the configuration parser for text that is not XML it can read; the message says where.
class XmlObjectParsingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class XmlObject : public Persistent {
 public:
  using AttributeList = std::vector<XmlAttribute>;
  using ChildList = std::vector<XmlObject>;
  using attribute_iterator = AttributeList::iterator;
  using const_attribute_iterator = AttributeList::const_iterator;
  using child_iterator = ChildList::iterator;
  using const_child_iterator = ChildList::const_iterator;

  // Parsed element trees hold at most this many levels (the root counts); deeper input is a parse error.
  static constexpr int maxParseDepth = 512;

  XmlObject();
  // Copies are roots: no parent, level 0, the copy's descendants at levels 1, 2 ...
  XmlObject(const XmlObject& other);
  XmlObject& operator=(const XmlObject& other);
  // Moving relocates a node in place of another (as a child list does when it grows): the node keeps
  // its parent and level. Copy a node to get a root.
  XmlObject(XmlObject&& other) noexcept;
  XmlObject& operator=(XmlObject&& other) noexcept;
  // Parses the text (attribute names checked); throws std::runtime_error on a parse error.
  explicit XmlObject(const std::string& text);
  explicit XmlObject(const char* text);
  ~XmlObject() override;

  // Persistent
  int32_t GetStreamVersion() const override;
  // name, text, parent (a back reference: null unless the parent is in the stream already), level,
  // attributes, declaration attributes, processing instructions, children. After reading, the
  // subtree's parent links and levels are set again from the tree; the stored ones are not trusted.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override;
  Persistent* Clone() const override;

  // ---- whole node ----
  // Clears the node, makes it a root and parses the text into it.
  void parseXml(const std::string& text);
  // Parses one element, with whatever stands before it, from the start of a NUL-terminated text into
  // this node. Returns the position just after the element, the text's end for an empty text, or null
  // when the text holds no element. parentNode is null for an outermost parse; lenientAttributeNames
  // switches the attribute-name check off (filters).
  const char* parseText(const char* text, const XmlObject* parentNode = nullptr,
                        bool lenientAttributeNames = false);
  void clear();
  // Declaration attributes are not looked at.
  bool isEmpty() const;
  void setLevel(int32_t newLevel);
  void linkChildren();

  const std::string& getName() const { return name; }
  void setName(const std::string& newName) { name = newName; }
  const std::string& getText() const { return text; }
  void setText(const std::string& newText) { text = newText; }
  // where 1 appends, 0 puts the text in front; anything else does nothing.
  void addText(const std::string& moreText, int where = 1);
  XmlObject* getParent() { return parent; }
  const XmlObject* getParent() const { return parent; }
  int32_t getLevel() const { return level; }

  // 0 when equal ignoring case.
  int compareName(const std::string& otherName) const;
  bool hasSameName(const XmlObject& other) const;
  bool nameLess(const XmlObject& other) const;

  // ---- writing and files ----
  std::string toString() const;
  // Appends what toString returns.
  void appendTo(std::string& out) const { writeNode(out); }
  void write(std::ostream& stream) const;
  // False for a missing, unreadable or empty file and for one that begins with a zero byte; the node is
  // then left as it was. Parse errors are thrown.
  bool loadFromFile(const std::string& path, bool unscramble = false);
  // loadFromFile for a file the programs wrote themselves in the write directory: a link in its place is
  // refused (false), as is a file over the limit of such files.
  bool loadFromOwnFile(const std::string& path);
  // The same for a file's bytes its caller read (under a reading rule of its own): up to the first zero
  // byte, trailing white space dropped; false for none, the node left as it was.
  bool loadFromContent(std::string content, bool unscramble = false);
  // loadFromFile, with the path put before the parser's error: for an installation's data file whose
  // damage reaches a user who has to find which file to mend.
  bool loadFromNamedFile(const std::string& path, bool unscramble = false);
  // Replaces the file whole (a reader sees the old or the new text, never half of one); false when it
  // could not be written.
  bool saveToFile(const std::string& path, bool scramble = false) const;

  // ---- attributes (names ignore case) ----
  // Each byte of the value that is not valid in XML becomes "?" (the value ends at its first NUL).
  XmlAttribute& setAttribute(const std::string& attributeName, const char* value);
  XmlAttribute& setStringAttribute(const std::string& attributeName, const std::string& value);
  // As setAttribute, the bytes kept as they are.
  XmlAttribute& setRawAttribute(const std::string& attributeName, const std::string& value);
  XmlAttribute* attribute(const std::string& attributeName);
  const XmlAttribute* findAttribute(const std::string& attributeName) const;
  std::string getAttribute(const std::string& attributeName, const std::string& defaultValue = "") const;
  // -1 when missing, else the comparison of the value ignoring case (0 when equal).
  int compareAttribute(const std::string& attributeName, const std::string& value) const;
  void removeAttribute(const std::string& attributeName);
  attribute_iterator eraseAttribute(attribute_iterator position);
  void removeAllAttributes();
  // Room for `count` attributes, for a node about to be given them.
  void reserveAttributes(std::size_t count) { attributes.reserve(count); }
  AttributeList getAttributes() const { return attributes; }
  const AttributeList& attributeList() const { return attributes; }
  attribute_iterator attributeBegin() { return attributes.begin(); }
  attribute_iterator attributeEnd() { return attributes.end(); }
  const_attribute_iterator constAttributeBegin() const { return attributes.cbegin(); }
  const_attribute_iterator constAttributeEnd() const { return attributes.cend(); }

  // ---- declaration attributes (names ignore case) ----
  std::string getDeclarationAttribute(const std::string& attributeName,
                                      const std::string& defaultValue = "") const;
  const XmlAttribute* findDeclarationAttribute(const std::string& attributeName) const;
  void setDeclarationAttribute(const std::string& attributeName, const std::string& value);
  void removeDeclarationAttribute(const std::string& attributeName);
  const AttributeList& getDeclarationAttributes() const { return declarationAttributes; }

  // ---- processing instructions, each complete ("<?" ... "?>") ----
  const std::vector<std::string>& getProcessingInstructions() const { return processingInstructions; }
  void addProcessingInstruction(const std::string& instruction) { processingInstructions.push_back(instruction); }

  // ---- children ----
  // A pointer to a child stays valid only until its parent's child list next changes.
  XmlObject* addChild(const XmlObject& node);
  XmlObject* addChild(XmlObject&& node);
  child_iterator insertChild(const_child_iterator position, const XmlObject& node);
  // Returns the last child (null when there is none).
  XmlObject* addChildren(const std::vector<XmlObject>& nodes);
  child_iterator eraseChild(const_child_iterator position);
  void removeChildren(const std::string& childName);
  void removeAllChildren();
  std::vector<XmlObject*> findChildren(const std::string& childName);
  std::vector<const XmlObject*> findChildren(const std::string& childName) const;
  const ChildList& getChildren() const { return children; }
  std::size_t childCount() const { return children.size(); }
  child_iterator childBegin() { return children.begin(); }
  child_iterator childEnd() { return children.end(); }
  const_child_iterator constChildBegin() const { return children.cbegin(); }
  const_child_iterator constChildEnd() const { return children.cend(); }

  // ---- lookups ----
  // A malformed filter throws the parser's std::runtime_error.
  std::vector<XmlObject*> selectNodes(const std::string& path, const std::string& filter = "");
  std::vector<const XmlObject*> selectNodes(const std::string& path, const std::string& filter = "") const;
  XmlObject* selectNode(const std::string& path, const std::string& filter = "");
  const XmlObject* selectNode(const std::string& path, const std::string& filter = "") const;
  bool matchesFilter(const std::string& filter) const;
  // The attribute (".../@name") or child text at the end of a path, or the default. With useXPath the
  // path is a full XPath expression ending in "/@name", evaluated by libxml2 over this node's text.
  std::string getValue(const std::string& path, const std::string& defaultValue = "", bool useXPath = false) const;

  // Survey-report marks: 1 "logical", 3 "techDetail", 4 "hexData"; any other kind sets nothing.
  void setFilterFlag(int kind);

  // ---- SMBIOS structure properties: each appends one "property" child with name, caption, value,
  // description (only when given) and raw. An empty or blank value or raw reads "Not available". ----
  void addTextProperty(const std::string& propertyName, const std::string& caption, const std::string& value,
                       const std::string& raw = "");
  void addTextProperty(const std::string& propertyName, const std::string& caption, const std::string& description,
                       const std::string& value, const std::string& raw);
  // raw: the code the text was decoded from.
  void addDecodedProperty(const std::string& propertyName, const std::string& caption, const std::string& value,
                          std::uint32_t code);
  // value: the number in decimal.
  void addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint8_t number,
                         const std::string& raw = "");
  void addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint16_t number,
                         const std::string& raw = "");
  void addNumberProperty(const std::string& propertyName, const std::string& caption, std::uint32_t number,
                         const std::string& raw = "");
  void addHexWordProperty(const std::string& propertyName, const std::string& caption, std::uint16_t number);
  void addHexDwordProperty(const std::string& propertyName, const std::string& caption, std::uint32_t number);
  void addHexQwordProperty(const std::string& propertyName, const std::string& caption, std::uint64_t number);
  // value: entry `index` of the table when index < count, else "Undetermined"; raw: the index. The
  // structure's own strings are shown as they are; a decoder's table of fixed texts is localised.
  void addStringTableProperty(const std::string& propertyName, const std::string& caption,
                              const std::string* strings, int count, int index);
  void addStringTableProperty(const std::string& propertyName, const std::string& caption,
                              const char* const* strings, int count, int index);
  // What the node addTextProperty appends writes at `level`, appended to `out` without building it.
  static void appendPropertyText(std::string& out, int32_t level, const std::string& propertyName,
                                 const std::string& caption, const std::string& description,
                                 const std::string& value, const std::string& raw);
  // `handle`: the structure's handle (bytes 2-3) as "%04Xh".
  void setStructureHandle(const std::uint8_t* structure);
  // The value in base 8, 10 or 16 (any other base: 10), lower-case digits, no prefix; a minus sign only
  // in base 10 (base 16 shows the 32-bit pattern). Adds the attribute or replaces its value.
  XmlAttribute& setIntAttribute(const std::string& attributeName, int32_t value, unsigned base);
  XmlAttribute& setUInt64Attribute(const std::string& attributeName, uint64_t value, unsigned base);
  // The BIOS characteristics of a BIOS information structure (its bytes; the formatted length at byte 1).
  void addBiosCharacteristics(const std::uint8_t* structure);

 protected:
  // Where every SMBIOS property form ends: appends the property node. A node class that writes its
  // properties elsewhere (as text) puts them there instead.
  virtual void placeProperty(const std::string& propertyName, const std::string& caption,
                             const std::string& description, const std::string& value, const std::string& raw);
  // The writer's escaping of a text (attributeValue false) or an attribute value.
  static void appendEscaped(std::string& out, const std::string& text, bool attributeValue);

 private:
  friend struct XmlObjectParser;

  void copyTree(const XmlObject& source, XmlObject* newParent, int32_t newLevel);
  void relinkDirectChildren();
  // Makes a child just placed in the list consistent with this node.
  void adopt(XmlObject& child);
  // afterText: the node is the first child of a node with text and continues its line unindented.
  void writeNode(std::string& out, bool afterText = false) const;

  std::string name;
  std::string text;
  XmlObject* parent = nullptr;  // not owning
  int32_t level = 0;
  AttributeList attributes;
  // Writing puts "version" first; that change stays in the node.
  mutable AttributeList declarationAttributes;
  std::vector<std::string> processingInstructions;
  ChildList children;
};

std::ostream& operator<<(std::ostream& stream, const XmlObject& node);

// The one way to put an outside value into a filter: a quoted literal that the filter reads back as
// exactly that value, whatever quotes, brackets, slashes or markup it holds. Throws std::invalid_argument
// for a value holding a byte that XML text cannot carry (NUL and other control bytes, 0xFF), since such
// a value can never be matched exactly.
std::string quotePathValue(const std::string& value);

// &lt; &gt; &amp; &apos; &quot; &#10; &#13; &#09; are decoded; every other reference is kept.
std::string decodeXmlEntities(const std::string& text);
// name="value" with the value escaped; nothing for an attribute without a name.
void escapeXmlAttribute(std::ostream& stream, const XmlAttribute& attribute);

// The program's scrambler (shared with the other XML model's data files) and its inverse, in place, up
// to the text's first zero byte.
void scrambleXmlText(char* text);
void unscrambleXmlText(char* text);
void scrambleXmlText(std::string& text);
void unscrambleXmlText(std::string& text);

// ---- report element builders ----
// Appends a "property" element with "name", "caption" and "value", marked by setFilterFlag(kind).
XmlObject* addProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                       const std::string& value, int kind = 0);
XmlObject* addIntProperty(XmlObject& parent, const std::string& name, const std::string& caption, int32_t value,
                          int kind = 0);
XmlObject* addByteProperty(XmlObject& parent, const std::string& name, const std::string& caption, uint8_t value,
                           int kind = 0);
XmlObject* addUIntProperty(XmlObject& parent, const std::string& name, const std::string& caption, uint32_t value,
                           int kind = 0);
XmlObject* addULongProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                            unsigned long value, int kind = 0);
XmlObject* addUInt64Property(XmlObject& parent, const std::string& name, const std::string& caption,
                             uint64_t value, int kind = 0);
XmlObject* addFloatProperty(XmlObject& parent, const std::string& name, const std::string& caption, float value,
                            int kind = 0);
// The first non-empty "value" of a child "property" whose "name" matches (ignoring case), or "".
std::string getPropertyValue(const XmlObject& node, const std::string& name);
XmlObject makeTextItem(const std::string& name, const std::string& caption, const std::string& description);
