/*
 * Implements an XML tree node that owns its children by value, together with the path and filter
 * lookups that run over such a tree and a few builders for property elements. A path is cut at the
 * slashes outside brackets, each step turns the current nodes into candidates, and the filter is
 * parsed as attributes whose names carry the kind of test. Names are compared without regard to
 * case throughout. Since children live inside their parent's list, links and levels must be
 * restored after every copy, move or insertion, and a node pointer lasts only until the list
 * holding it changes. A copy or a freshly read node is a root until a parent adopts it.
 */
#include "common/xml/xmlobject.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/streams/ptstream.h"
#include "common/text/sourceposition.h"
#include "common/text/stringutils.h"
#include "common/xml/xpathhelpers.h"

ZUN_REGISTER_PERSISTENT(XmlObject);

namespace {

bool sameName(const std::string& a, const std::string& b) { return compareStringsNoCase(a, b, 0) == 0; }

// Folds only A to Z, whatever the locale, so the bytes of multi-byte characters pass through
// unchanged.
std::string lowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Brackets of a path: "[" opens, the next "]" closes. Inside a bracket a quoted literal is skipped whole,
// so a value made by quotePathValue cannot end a bracket or split a step; a bracket whose quotes never
// close is read without literals, as before.
struct PathScanner {
  // With literals false, quotes are ordinary characters and the first "]" after a "[" closes the
  // bracket.
  explicit PathScanner(bool literals) : quoteAware(literals) {}
  bool quoteAware;
  bool inBracket = false;
  char quote = 0;
  // Feeds one character; true when it lies outside every bracket.
  bool outside(char c) {
    if (!inBracket) {
      if (c == '[') {
        inBracket = true;
        return false;
      }
      return true;
    }
    if (quote) {
      // Only the quote character that opened the literal closes it, so the apostrophe in "it's"
      // does not end a double-quoted value.
      if (c == quote) quote = 0;
    } else if (quoteAware && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == ']') {
      // The closing bracket itself still counts as inside, because the function falls through to
      // return false.
      inBracket = false;
    }
    return false;
  }
};

// Every "/" outside brackets, in order.
std::vector<std::size_t> slashesOutsideBrackets(const std::string& path) {
  std::vector<std::size_t> slashes;
  // The first pass honours quotes. For a[b='x/y']/c it reports only the slash at index 10, since
  // the one at index 6 lies in a literal. In a[it's]/b the apostrophe never closes, so the whole
  // path is scanned again without literals and the slash at index 7 is found.
  for (bool literals : {true, false}) {
    PathScanner scanner(literals);
    // The first pass may have stored slashes before it ran into an unclosed quote, so the second
    // must start from an empty list.
    slashes.clear();
    for (std::size_t i = 0; i < path.size(); ++i)
      if (scanner.outside(path[i]) && path[i] == '/') slashes.push_back(i);
    if (!scanner.quote) break;
  }
  return slashes;
}

std::size_t lastSlashOutsideBrackets(const std::string& path) {
  std::vector<std::size_t> slashes = slashesOutsideBrackets(path);
  return slashes.empty() ? std::string::npos : slashes.back();
}

// The bracket of a step: its first "[" (when no "]" comes before it) and the "]" that closes it.
bool splitBracketStep(const std::string& step, std::string& stepName, std::string& innerFilter) {
  // For a[b='x]y'] the name becomes a and the filter b='x]y', because the "]" at index 6 is inside
  // a literal and the one at index 9 closes. Both output strings are left untouched when the
  // result is false. Text after the closing bracket goes into neither output.
  std::size_t open = step.find('[');
  if (open == std::string::npos) return false;
  std::size_t firstClose = step.find(']');
  if (firstClose != std::string::npos && firstClose < open) return false;
  std::size_t close = std::string::npos;
  char quote = 0;
  for (std::size_t i = open + 1; i < step.size() && close == std::string::npos; ++i) {
    char c = step[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ']') {
      close = i;
    }
  }
  // Reached when an opened quote swallowed the rest of the step. The plain search mirrors the
  // second pass of slashesOutsideBrackets, so both agree on where the bracket of a[it's] ends.
  if (close == std::string::npos) close = step.find(']', open + 1);
  if (close == std::string::npos) return false;
  stepName = step.substr(0, open);
  innerFilter = step.substr(open + 1, close - open - 1);
  return true;
}

// One parsed filter: either a plain text to compare with, or the tests in order.
struct Filter {
  // Checked before the other fields: an empty filter accepts every node, which is how a step
  // without a bracket selects by name alone.
  bool empty = true;
  bool textOnly = false;
  std::string textValue;
  XmlObject::AttributeList tests;
};

// The presence of "=" decides the form. A filter such as abc is compared with the node's text,
// while @id='7' $size='3' becomes two attributes, named @id and $size, that must both hold. An
// existence test therefore needs a value too, as in *child='', or it would be taken as plain text.
Filter parseFilter(const std::string& filter) {
  Filter parsed;
  if (filter.empty()) return parsed;
  parsed.empty = false;
  if (filter.find('=') == std::string::npos) {
    parsed.textOnly = true;
    parsed.textValue = filter;
    return parsed;
  }
  XmlObject holder;
  // The filter is wrapped as the attributes of a dummy element so that the XML parser does the
  // splitting and quoting. This is why quotePathValue writes entities into its values.
  const std::string source = "<filter " + filter + "/>";
  holder.parseText(source.c_str(), nullptr, true);
  parsed.tests = holder.attributeList();
  return parsed;
}

// One matching child is enough; further children of the same name do not have to agree.
bool childTextEquals(const XmlObject& node, const std::string& childName, const std::string& value) {
  for (const XmlObject& child : node.getChildren())
    if (sameName(child.getName(), childName) && compareStringsNoCase(child.getText(), value, 0) == 0) return true;
  return false;
}

enum class ValueTest { equal, contains, differs, exists };

// An absent attribute is compared as an empty string. So "equal" with an empty value holds for a
// node without the attribute, and "differs" from "x" holds as well; only "exists" tells absent
// from empty.
bool attributeHolds(const XmlObject& node, const std::string& attributeName, const std::string& value,
                    ValueTest test) {
  const XmlAttribute* attribute = node.findAttribute(attributeName);
  // Must come before the absent attribute is turned into an empty string, where the difference
  // would be lost.
  if (test == ValueTest::exists) return attribute != nullptr;
  const std::string actual = attribute ? attribute->value : std::string();
  switch (test) {
    case ValueTest::equal:
      return compareStringsNoCase(actual, value, 0) == 0;
    case ValueTest::differs:
      return compareStringsNoCase(actual, value, 0) != 0;
    case ValueTest::contains:
      // Both sides are folded, so this containment test ignores ASCII case, unlike the child text
      // tests in testHolds.
      return lowerCase(actual).find(lowerCase(value)) != std::string::npos;
    case ValueTest::exists:
      break;
  }
  return false;
}

// A child "property" named propertyName whose "value" passes the test. Evaluated directly rather than
// through a filter text built from the name and value, so a quote or an entity in either cannot turn
// into filter syntax.
bool propertyHolds(const XmlObject& node, const std::string& propertyName, const std::string& value,
                   ValueTest test) {
  for (const XmlObject& child : node.getChildren()) {
    if (!sameName(child.getName(), "property")) continue;
    if (!attributeHolds(child, "name", propertyName, ValueTest::equal)) continue;
    if (test == ValueTest::exists || attributeHolds(child, "value", value, test)) return true;
  }
  // Without a property of that name every kind of test fails, "differs" included. That is stricter
  // than attributeHolds, where an absent attribute can differ.
  return false;
}

// Reads the optional mark at position at and reports where the name begins. For @#id with at 1,
// the mark is "#", nameStart becomes 2 and the test is "contains"; for @id there is no mark,
// nameStart stays 1 and the test is "equal".
ValueTest valueTestOf(const std::string& testName, std::size_t at, std::size_t& nameStart) {
  nameStart = at;
  if (testName.size() > at) {
    switch (testName[at]) {
      case '#':
        nameStart = at + 1;
        return ValueTest::contains;
      case '!':
        nameStart = at + 1;
        return ValueTest::differs;
      case '*':
        nameStart = at + 1;
        return ValueTest::exists;
      default:
        break;
    }
  }
  return ValueTest::equal;
}

// The first character picks the target: "@" an attribute, "$" a property child, anything else the
// text of a child element. The marks "#", "!" and "*" follow the "@" or "$", or come first for a
// child element. An unmarked name asks for a child whose text equals the value, ignoring case.
bool testHolds(const XmlObject& node, const XmlAttribute& test) {
  const std::string& testName = test.name;
  const std::string& value = test.value;
  if (!testName.empty() && (testName[0] == '@' || testName[0] == '$')) {
    std::size_t nameStart = 1;
    ValueTest kind = valueTestOf(testName, 1, nameStart);
    const std::string target = testName.substr(nameStart);
    return testName[0] == '@' ? attributeHolds(node, target, value, kind) : propertyHolds(node, target, value, kind);
  }
  const char first = testName.empty() ? '\0' : testName[0];
  // Child text is searched as it stands, so case matters here.
  if (first == '#') {
    const std::string target = testName.substr(1);
    for (const XmlObject& child : node.getChildren())
      if (sameName(child.getName(), target) && child.getText().find(value) != std::string::npos) return true;
    return false;
  }
  // Holds when no child has that name, or when at least one such child lacks the value. With two
  // children a holding x1 and y, !a='x' holds because of the second. An empty value is found in
  // any text, so !a='' holds only when there is no child a.
  if (first == '!') {
    const std::string target = testName.substr(1);
    bool any = false;
    for (const XmlObject& child : node.getChildren()) {
      if (!sameName(child.getName(), target)) continue;
      any = true;
      if (child.getText().find(value) == std::string::npos) return true;
    }
    return !any;
  }
  if (first == '*') {
    const std::string target = testName.substr(1);
    for (const XmlObject& child : node.getChildren())
      if (sameName(child.getName(), target)) return true;
    return false;
  }
  return childTextEquals(node, testName, value);
}

// The tests are joined by "and" and stop at the first failure. Plain text is compared exactly,
// with case, against the node's own text.
bool matches(const XmlObject& node, const Filter& filter) {
  if (filter.empty) return true;
  if (filter.textOnly) return node.getText() == filter.textValue;
  for (const XmlAttribute& test : filter.tests)
    if (!testHolds(node, test)) return false;
  return true;
}

// Candidates of one step from one node, appended to out.
void stepCandidates(const XmlObject* node, const std::string& step, std::vector<const XmlObject*>& out);

// Results are appended, so earlier contents of out survive. Nodes are not made unique: with two
// children a, the path a/.. yields the starting node twice. An empty step has no candidates, so an
// empty path, a leading slash or a doubled slash selects nothing.
void selectInto(const XmlObject* node, const std::string& path, const std::string& filter,
                std::vector<const XmlObject*>& out) {
  // Walked step by step rather than recursively, so a long path costs no stack; the order is the same
  // as candidate-by-candidate concatenation.
  std::vector<const XmlObject*> current{node};
  std::size_t stepStart = 0;
  const std::vector<std::size_t> slashes = slashesOutsideBrackets(path);
  for (std::size_t s = 0; s <= slashes.size(); ++s) {
    const bool last = s == slashes.size();
    const std::size_t stepEnd = last ? path.size() : slashes[s];
    const std::string step = path.substr(stepStart, stepEnd - stepStart);
    std::vector<const XmlObject*> next;
    for (const XmlObject* candidate : current) stepCandidates(candidate, step, next);
    // Without candidates no later step can produce any, and the filter need not be parsed.
    if (next.empty()) return;
    if (last) {
      // The filter applies to the nodes of the last step only, and is parsed once for all of them.
      // Filters of earlier steps sit in their own brackets.
      Filter parsed = parseFilter(filter);
      for (const XmlObject* candidate : next)
        if (matches(*candidate, parsed)) out.push_back(candidate);
      return;
    }
    current.swap(next);
    // Skips the slash itself; after the last slash of a path ending in one, this leaves an empty
    // step.
    stepStart = stepEnd + 1;
  }
}

// Matches one step against the node itself, its parent or its direct children. At a root, ".."
// adds nothing.
void stepCandidates(const XmlObject* node, const std::string& step, std::vector<const XmlObject*>& out) {
  if (step.empty()) return;
  if (step == ".") {
    out.push_back(node);
    return;
  }
  if (step == "..") {
    if (node->getParent()) out.push_back(node->getParent());
    return;
  }
  std::string stepName;
  std::string innerFilter;
  // The bracket check comes after "." and "..", but .[@id='1'] still works: the name part "." goes
  // back through selectInto with the filter. That name part contains neither a bracket nor a
  // slash, so the detour is one level deep.
  if (splitBracketStep(step, stepName, innerFilter)) {
    selectInto(node, stepName, innerFilter, out);
    return;
  }
  for (const XmlObject& child : node->getChildren())
    if (sameName(child.getName(), step)) out.push_back(&child);
}

template <typename Number>
std::string streamed(Number value) {
  // Uses default stream formatting: a float keeps six significant digits, so 3.14159265 becomes
  // 3.14159, and the global locale applies to the output.
  std::ostringstream out;
  out << value;
  return out.str();
}

// Deleter that lets a unique_ptr own a parsed document, so it is also freed when an exception
// leaves getValue.
struct FreeDocument {
  void operator()(xmlDoc* document) const { slt::freeDocument(document); }
};

}  // namespace

// ---- construction ----

XmlObject::XmlObject() = default;

// The copy is a root at level 0 wherever the source stood; whoever places it in a tree sets its
// parent and level through adopt.
XmlObject::XmlObject(const XmlObject& other) : Persistent(other) { copyTree(other, nullptr, 0); }

// Like the copy constructor, this makes the node a root. A node assigned to while inside a tree
// loses its parent link and level until it is placed again.
XmlObject& XmlObject::operator=(const XmlObject& other) {
  if (this == &other) return *this;
  XmlObject copy(other);  // other may live inside this subtree
  name = std::move(copy.name);
  text = std::move(copy.text);
  attributes = std::move(copy.attributes);
  declarationAttributes = std::move(copy.declarationAttributes);
  processingInstructions = std::move(copy.processingInstructions);
  children = std::move(copy.children);
  parent = nullptr;
  level = 0;
  relinkDirectChildren();
  return *this;
}

// Keeps the parent and level, unlike a copy, because a growing child list moves its elements while
// they stay under the same parent. Being noexcept matters: std::vector would otherwise copy on
// reallocation, and the copies would lose their parent.
XmlObject::XmlObject(XmlObject&& other) noexcept
    : Persistent(other),
      name(std::move(other.name)),
      text(std::move(other.text)),
      parent(other.parent),
      level(other.level),
      attributes(std::move(other.attributes)),
      declarationAttributes(std::move(other.declarationAttributes)),
      processingInstructions(std::move(other.processingInstructions)),
      children(std::move(other.children)) {
  relinkDirectChildren();
}

// Also keeps the source's parent and level, which suits siblings shifted along by an erase. A node
// taken from elsewhere must be adopted afterwards.
XmlObject& XmlObject::operator=(XmlObject&& other) noexcept {
  if (this == &other) return *this;
  name = std::move(other.name);
  text = std::move(other.text);
  parent = other.parent;
  level = other.level;
  attributes = std::move(other.attributes);
  declarationAttributes = std::move(other.declarationAttributes);
  processingInstructions = std::move(other.processingInstructions);
  children = std::move(other.children);
  relinkDirectChildren();
  return *this;
}

XmlObject::XmlObject(const std::string& source) : XmlObject(source.c_str()) {}

XmlObject::XmlObject(const char* source) {
  parseText(source, nullptr, false);
  linkChildren();
}

XmlObject::~XmlObject() = default;

// Expects source to lie outside this node's own children, since they are cleared before the
// source's are read. The list is resized once before the recursion, so the address each child
// hands down as parent stays valid.
void XmlObject::copyTree(const XmlObject& source, XmlObject* newParent, int32_t newLevel) {
  name = source.name;
  text = source.text;
  parent = newParent;
  level = newLevel;
  attributes = source.attributes;
  declarationAttributes = source.declarationAttributes;
  processingInstructions = source.processingInstructions;
  children.clear();
  children.resize(source.children.size());
  for (std::size_t i = 0; i < children.size(); ++i) children[i].copyTree(source.children[i], this, newLevel + 1);
}

// One level is enough after a move. If the list changed hands whole, the children kept their
// addresses and the grandchildren's links still hold; if children were moved one by one, each move
// relinked its own.
void XmlObject::relinkDirectChildren() {
  for (XmlObject& child : children) child.parent = this;
}

// Makes a node already stored in this child list a proper part of the tree. Declaration attributes
// are kept on roots only, so they are dropped here and, by linkChildren, in everything below.
// Levels are renumbered for the whole subtree, so the cost grows with its size.
void XmlObject::adopt(XmlObject& child) {
  child.parent = this;
  child.declarationAttributes.clear();
  child.setLevel(level + 1);
  child.linkChildren();
}

// ---- Persistent ----

int32_t XmlObject::GetStreamVersion() const { return 0; }

// Reading must take the fields in exactly the order they are written, as nothing in the stream
// names them.
void XmlObject::Serialize(ptstream& stream, bool storing, int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeString(name);
    out.writeString(text);
    out.writeBackReference(parent);
    out.writeInt32(level);
    out.writeValueVector(attributes);
    out.writeValueVector(declarationAttributes);
    out.writeStringList(processingInstructions);
    out.writeValueVector(children);
    return;
  }
  iptstream& in = stream.input();
  in.readString(name);
  in.readString(text);
  // The stored parent and level only say where the node was; the links and levels are rebuilt from
  // where the nodes actually end up (a node read on its own is a root; its parent places it).
  XmlObject* storedParent = nullptr;
  {
    // The variable dies with this call: the stream must not keep it to redirect later.
    iptstream::ScratchElement scratch(in);
    in.readBackReference(storedParent);
  }
  // The value is dropped, but it has to be read to move the stream on to the attributes.
  in.readInt32();
  level = 0;
  in.readValueVector(attributes);
  in.readValueVector(declarationAttributes);
  in.readStringList(processingInstructions);
  in.readValueVector(children);
  // Nested nodes are read first and number themselves from 0, then each enclosing node renumbers
  // what it holds, so the levels are right once the outermost node is done.
  for (XmlObject& child : children) {
    child.parent = this;
    child.setLevel(level + 1);
  }
  linkChildren();
}

// An object of another type is ignored without any sign, leaving this node as it was.
void XmlObject::Assign(const Persistent& other) {
  if (const auto* node = dynamic_cast<const XmlObject*>(&other)) *this = *node;
}

const char* XmlObject::GetClassName() const { return "XmlObject"; }

// The caller owns the returned node, which is a root like any other copy.
Persistent* XmlObject::Clone() const { return new XmlObject(*this); }

// ---- whole node ----

void XmlObject::parseXml(const std::string& source) {
  clear();
  parent = nullptr;
  level = 0;
  parseText(source.c_str(), nullptr, false);
  linkChildren();
}

// Leaves parent and level alone, so a cleared node keeps its place; parseXml resets those two
// itself.
void XmlObject::clear() {
  attributes.clear();
  declarationAttributes.clear();
  processingInstructions.clear();
  children.clear();
  name.clear();
  text.clear();
}

// Declaration attributes are not considered: a node holding nothing else counts as empty.
bool XmlObject::isEmpty() const {
  return attributes.empty() && processingInstructions.empty() && children.empty() && name.empty() && text.empty();
}

void XmlObject::setLevel(int32_t newLevel) {
  level = newLevel;
  for (XmlObject& child : children) child.setLevel(newLevel + 1);
}

// Works on everything below this node but leaves the node's own parent and declaration attributes
// alone, so it can be called on a root. Levels are not touched; setLevel does that.
void XmlObject::linkChildren() {
  for (XmlObject& child : children) {
    child.parent = this;
    child.declarationAttributes.clear();
    child.linkChildren();
  }
}

// 1 appends and 0 puts the text in front; any other value changes nothing.
void XmlObject::addText(const std::string& moreText, int where) {
  if (where == 1)
    text += moreText;
  else if (where == 0)
    text.insert(0, moreText);
}

int XmlObject::compareName(const std::string& otherName) const { return compareStringsNoCase(name, otherName, 0); }

bool XmlObject::hasSameName(const XmlObject& other) const { return compareName(other.name) == 0; }

bool XmlObject::nameLess(const XmlObject& other) const { return compareName(other.name) < 0; }

// ---- attributes ----

XmlAttribute& XmlObject::setAttribute(const std::string& attributeName, const char* value) {
  // The new value is built before the old one is replaced, so value may point into the attribute
  // being set. An existing attribute keeps the spelling of its name, and the returned reference
  // holds until the attribute list changes.
  std::string cut = xmlSafeText(value);
  if (XmlAttribute* existing = attribute(attributeName)) {
    existing->value = std::move(cut);
    return *existing;
  }
  attributes.emplace_back(attributeName, std::move(cut));
  return attributes.back();
}

XmlAttribute& XmlObject::setStringAttribute(const std::string& attributeName, const std::string& value) {
  // Passing a C string ends the value at its first zero byte.
  return setAttribute(attributeName, value.c_str());
}

// Stores the value as given, without the xmlSafeText step of setAttribute, so the caller answers
// for its characters.
XmlAttribute& XmlObject::setRawAttribute(const std::string& attributeName, const std::string& value) {
  if (XmlAttribute* existing = attribute(attributeName)) {
    existing->value = value;
    return *existing;
  }
  attributes.emplace_back(attributeName, value);
  return attributes.back();
}

XmlAttribute* XmlObject::attribute(const std::string& attributeName) {
  for (XmlAttribute& a : attributes)
    if (sameName(a.name, attributeName)) return &a;
  return nullptr;
}

const XmlAttribute* XmlObject::findAttribute(const std::string& attributeName) const {
  for (const XmlAttribute& a : attributes)
    if (sameName(a.name, attributeName)) return &a;
  return nullptr;
}

std::string XmlObject::getAttribute(const std::string& attributeName, const std::string& defaultValue) const {
  const XmlAttribute* a = findAttribute(attributeName);
  return a ? a->value : defaultValue;
}

// Returns -1 for an absent attribute, so a negative result does not prove that the attribute
// exists.
int XmlObject::compareAttribute(const std::string& attributeName, const std::string& value) const {
  const XmlAttribute* a = findAttribute(attributeName);
  if (!a) return -1;
  return compareStringsNoCase(a->value, value, 0);
}

// Removes every attribute of that name, while the lookups return only the first.
void XmlObject::removeAttribute(const std::string& attributeName) {
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const XmlAttribute& a) { return sameName(a.name, attributeName); }),
                   attributes.end());
}

// Returns the position after the erased attribute, from which a loop has to continue.
XmlObject::attribute_iterator XmlObject::eraseAttribute(attribute_iterator position) {
  return attributes.erase(position);
}

void XmlObject::removeAllAttributes() { attributes.clear(); }

std::string XmlObject::getDeclarationAttribute(const std::string& attributeName,
                                               const std::string& defaultValue) const {
  const XmlAttribute* a = findDeclarationAttribute(attributeName);
  return a ? a->value : defaultValue;
}

const XmlAttribute* XmlObject::findDeclarationAttribute(const std::string& attributeName) const {
  for (const XmlAttribute& a : declarationAttributes)
    if (sameName(a.name, attributeName)) return &a;
  return nullptr;
}

// The entry lasts only while this node is a root: adopt and linkChildren clear these attributes
// once it sits under a parent.
void XmlObject::setDeclarationAttribute(const std::string& attributeName, const std::string& value) {
  for (XmlAttribute& a : declarationAttributes) {
    if (sameName(a.name, attributeName)) {
      a.value = value;
      return;
    }
  }
  declarationAttributes.emplace_back(attributeName, value);
}

void XmlObject::removeDeclarationAttribute(const std::string& attributeName) {
  declarationAttributes.erase(
      std::remove_if(declarationAttributes.begin(), declarationAttributes.end(),
                     [&](const XmlAttribute& a) { return sameName(a.name, attributeName); }),
      declarationAttributes.end());
}

// Kinds other than 1, 3 and 4 set no flag. Flags from earlier calls stay, so a second call with
// another kind leaves both.
void XmlObject::setFilterFlag(int kind) {
  switch (kind) {
    case 1:
      setStringAttribute("logical", "1");
      break;
    case 3:
      setStringAttribute("techDetail", "1");
      break;
    case 4:
      setStringAttribute("hexData", "1");
      break;
    default:
      break;
  }
}

// ---- children ----

XmlObject* XmlObject::addChild(const XmlObject& node) { return addChild(XmlObject(node)); }

XmlObject* XmlObject::addChild(XmlObject&& node) {
  // Taken out of the argument first: node may be one of this node's own children.
  XmlObject child(std::move(node));
  children.push_back(std::move(child));
  // Adopted only after push_back, because the children's parent links need the node's final
  // address. The returned pointer holds until this child list next changes.
  adopt(children.back());
  return &children.back();
}

XmlObject::child_iterator XmlObject::insertChild(const_child_iterator position, const XmlObject& node) {
  // Copied before the insertion, since node may be a child of this list that the insertion shifts.
  // The position must belong to this node's own children.
  XmlObject copy(node);
  auto inserted = children.insert(position, std::move(copy));
  adopt(*inserted);
  return inserted;
}

XmlObject* XmlObject::addChildren(const std::vector<XmlObject>& nodes) {
  std::vector<XmlObject> copies(nodes);  // nodes may be this node's own children
  // Reserving first limits the loop to one reallocation at most.
  children.reserve(children.size() + copies.size());
  for (XmlObject& copy : copies) {
    children.push_back(std::move(copy));
    adopt(children.back());
  }
  // With no nodes to add this is the child that was already last; it is null only when there are
  // no children at all.
  return children.empty() ? nullptr : &children.back();
}

XmlObject::child_iterator XmlObject::eraseChild(const_child_iterator position) { return children.erase(position); }

// Survivors are shifted down to fill the gaps, so pointers and iterators to children taken earlier
// no longer name the same nodes.
void XmlObject::removeChildren(const std::string& childName) {
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const XmlObject& child) { return sameName(child.name, childName); }),
                 children.end());
}

void XmlObject::removeAllChildren() { children.clear(); }

std::vector<XmlObject*> XmlObject::findChildren(const std::string& childName) {
  std::vector<XmlObject*> found;
  for (XmlObject& child : children)
    if (sameName(child.name, childName)) found.push_back(&child);
  return found;
}

std::vector<const XmlObject*> XmlObject::findChildren(const std::string& childName) const {
  std::vector<const XmlObject*> found;
  for (const XmlObject& child : children)
    if (sameName(child.name, childName)) found.push_back(&child);
  return found;
}

// ---- lookups ----

std::vector<const XmlObject*> XmlObject::selectNodes(const std::string& path, const std::string& filter) const {
  std::vector<const XmlObject*> found;
  selectInto(this, path, filter, found);
  return found;
}

std::vector<XmlObject*> XmlObject::selectNodes(const std::string& path, const std::string& filter) {
  // Every node reached is this node, one of its descendants or one of its ancestors, none of them const.
  std::vector<XmlObject*> found;
  for (const XmlObject* node : std::as_const(*this).selectNodes(path, filter))
    found.push_back(const_cast<XmlObject*>(node));
  return found;
}

// Takes the first of the complete result, so it costs as much as selectNodes. Null means that
// nothing matched.
const XmlObject* XmlObject::selectNode(const std::string& path, const std::string& filter) const {
  std::vector<const XmlObject*> found = selectNodes(path, filter);
  return found.empty() ? nullptr : found.front();
}

XmlObject* XmlObject::selectNode(const std::string& path, const std::string& filter) {
  return const_cast<XmlObject*>(std::as_const(*this).selectNode(path, filter));
}

bool XmlObject::matchesFilter(const std::string& filter) const { return matches(*this, parseFilter(filter)); }

// The default is returned when the path leads nowhere; an attribute or child that exists with an
// empty value yields the empty string. Without XPath, a last step starting with "@" reads an
// attribute and any other step reads the text of the first node it selects.
std::string XmlObject::getValue(const std::string& path, const std::string& defaultValue, bool useXPath) const {
  if (useXPath) {
    // The path has to end in an attribute step. In //item[1]/@name the "@" is at index 10, so the
    // expression is the first 9 characters, //item[1], and the attribute is name.
    std::size_t at = path.rfind('@');
    if (at == std::string::npos || at == 0) ZUN_THROW_RUNTIME("XPath value path without an attribute step: " + path);
    const std::string expression = path.substr(0, at - 1);
    const std::string attributeName = path.substr(at + 1);
    // The expression runs on a document parsed anew from this node's text form, so each call pays
    // for writing and parsing it.
    std::unique_ptr<xmlDoc, FreeDocument> document(slt::parseXmlString(toString()));
    std::list<xmlNodePtr> found = slt::evaluateXPath(expression, document.get());
    // The value is held in a string of its own before the nodes are freed, and the nodes go before
    // the document, which lives to the end of the block.
    std::string value = found.empty() ? defaultValue : slt::getNodeAttribute(attributeName, found.front());
    for (xmlNodePtr node : found) slt::freeNode(node);
    return value;
  }
  const XmlObject* node = this;
  std::string lastStep = path;
  // Brackets are respected here, so b[@id='1/2']/@name splits before @name and not inside the
  // literal. Without a slash the last step applies to this node itself.
  std::size_t slash = lastSlashOutsideBrackets(path);
  if (slash != std::string::npos) {
    node = selectNode(path.substr(0, slash), "");
    lastStep = path.substr(slash + 1);
  }
  if (!node) return defaultValue;
  if (!lastStep.empty() && lastStep[0] == '@') return node->getAttribute(lastStep.substr(1), defaultValue);
  const XmlObject* child = node->selectNode(lastStep, "");
  return child ? child->text : defaultValue;
}

// Makes a value fit for a bracket test, as in item[@id=...]: O'Neil becomes 'O&apos;Neil'. Both
// kinds of quote are escaped, so the path scanner meets only the outer pair, and "/" or "]" may
// stay as they are between them.
std::string quotePathValue(const std::string& value) {
  std::string quoted = "'";
  for (char c : value) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    if (!isValidXmlChar(static_cast<unsigned char>(c)))
      throw std::invalid_argument("A value with a byte that XML text cannot hold cannot be looked up");
    switch (c) {
      case '\'':
        quoted += "&apos;";
        break;
      case '"':
        quoted += "&quot;";
        break;
      case '&':
        quoted += "&amp;";
        break;
      case '<':
        quoted += "&lt;";
        break;
      case '>':
        quoted += "&gt;";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// ---- report element builders ----

XmlObject* addProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                       const std::string& value, int kind) {
  XmlObject property;
  property.setName("property");
  property.setStringAttribute("name", name);
  property.setStringAttribute("caption", caption);
  property.setStringAttribute("value", value);
  // The flag is set on the stored node, after the move. The returned pointer holds until the
  // parent's child list changes.
  XmlObject* added = parent.addChild(std::move(property));
  added->setFilterFlag(kind);
  return added;
}

XmlObject* addIntProperty(XmlObject& parent, const std::string& name, const std::string& caption, int32_t value,
                          int kind) {
  return addProperty(parent, name, caption, streamed(value), kind);
}

XmlObject* addByteProperty(XmlObject& parent, const std::string& name, const std::string& caption, uint8_t value,
                           int kind) {
  // Widened first, because a stream prints a uint8_t as a character: 65 would come out as "A".
  return addProperty(parent, name, caption, streamed(static_cast<unsigned int>(value)), kind);
}

XmlObject* addUIntProperty(XmlObject& parent, const std::string& name, const std::string& caption, uint32_t value,
                           int kind) {
  return addProperty(parent, name, caption, streamed(value), kind);
}

XmlObject* addULongProperty(XmlObject& parent, const std::string& name, const std::string& caption,
                            unsigned long value, int kind) {
  return addProperty(parent, name, caption, streamed(value), kind);
}

XmlObject* addUInt64Property(XmlObject& parent, const std::string& name, const std::string& caption,
                             uint64_t value, int kind) {
  return addProperty(parent, name, caption, streamed(value), kind);
}

XmlObject* addFloatProperty(XmlObject& parent, const std::string& name, const std::string& caption, float value,
                            int kind) {
  return addProperty(parent, name, caption, streamed(value), kind);
}

// Properties with an empty value are passed over, so a later one of the same name can supply the
// result. An empty return means either no such property or only empty ones.
std::string getPropertyValue(const XmlObject& node, const std::string& name) {
  for (const XmlObject& child : node.getChildren()) {
    if (!sameName(child.getName(), "property")) continue;
    if (!sameName(child.getAttribute("name"), name)) continue;
    std::string value = child.getAttribute("value");
    if (!value.empty()) return value;
  }
  return {};
}

// The item is returned as a root of its own; the caller adds it to a tree with addChild.
XmlObject makeTextItem(const std::string& name, const std::string& caption, const std::string& description) {
  XmlObject item;
  item.setName("TextItem");
  item.setStringAttribute("name", name);
  item.setStringAttribute("caption", caption);
  item.setStringAttribute("description", description);
  return item;
}
