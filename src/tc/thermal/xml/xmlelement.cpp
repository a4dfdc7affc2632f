/*
 * Holds an element in one of two forms and serves both through the same accessors. A parsed
 * element reads everything from one block of node storage, while one built in code uses its own
 * string and list members; a null parsed_ tells them apart. The private accessors hide the
 * difference from the getters and the writer. A change first calls takeOwnContent, which empties
 * the block into the members for good, whereas reading leaves the form as it is.
 */
#include "tc/thermal/xml/xmlelement.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>

#include <boost/make_shared.hpp>

#include "common/xml/xmlnodearena.h"
#include "tc/thermal/xml/xmltextnormalizer.h"

namespace {
const XML_TextNormalizer textEscaper;
const XML_TextNormalizer valueEscaper;
}  // namespace

// A parsed element's block: this header, the children, the name and value size of each attribute, then
// the bytes of the name, of the text and of each attribute's name and value, one after another.
struct XML_ElementStub::Parsed {
  std::size_t childCount;
  std::size_t attributeCount;
  std::size_t nameSize;
  std::size_t textSize;

  // The handles come first, then the sizes, then the bytes, so no part needs padding before it.
  // Each offset is worked out from the counts, which must be set first. With 8-byte sizes and
  // 16-byte handles, two children, one attribute, the name "ab" and the text "xyz" put the
  // children at 32, the sizes at 64, the name at 80, the text at 82 and the attribute's bytes at
  // 85.
  boost::shared_ptr<XML_Element>* children() { return reinterpret_cast<boost::shared_ptr<XML_Element>*>(this + 1); }
  std::size_t* sizes() { return reinterpret_cast<std::size_t*>(children() + childCount); }
  char* bytes() { return reinterpret_cast<char*>(sizes() + 2 * attributeCount); }
  const char* text() { return bytes() + nameSize; }
  const char* attributeBytes() { return text() + textSize; }
};

// allocate_shared needs a public constructor, so this type keeps other callers out: the header
// only declares it, and code without the definition can't create one.
struct XML_ElementStub::ParsedKey {};

XML_ElementStub::XML_ElementStub(const std::string& name) : name_(name) {}

XML_ElementStub::~XML_ElementStub() {
  if (!parsed_) return;
  // The counts and bytes need no destructor, but each handle does, or its child would never be
  // released.
  std::destroy_n(parsed_->children(), parsed_->childCount);
  xml::NodeArena::freeStorage(parsed_);
}

boost::shared_ptr<XML_Element> XML_ElementStub::makeParsed(xml::NodeArena& arena, std::string_view name,
                                                           const ReadAttribute* attributes, std::size_t attributeCount,
                                                           std::string_view text, boost::shared_ptr<XML_Element>* children,
                                                           std::size_t childCount) {
  std::size_t byteCount = name.size() + text.size();
  for (std::size_t i = 0; i < attributeCount; ++i) byteCount += attributes[i].nameSize + attributes[i].valueSize;
  void* storage = arena.allocateStorage(sizeof(Parsed) + childCount * sizeof(children[0]) +
                                       2 * attributeCount * sizeof(std::size_t) + byteCount);
  auto* parsed = ::new (storage) Parsed{childCount, attributeCount, name.size(), text.size()};
  // Constructs the handles in raw storage and leaves the caller's slots empty, for the caller to
  // drop.
  std::uninitialized_move_n(children, childCount, parsed->children());
  std::size_t* sizes = parsed->sizes();
  char* bytes = parsed->bytes();
  // An empty text can arrive as a view with a null pointer, which memcpy must not be given even
  // for zero bytes.
  const auto put = [&bytes](const char* from, std::size_t size) {
    if (size) std::memcpy(bytes, from, size);
    bytes += size;
  };
  put(name.data(), name.size());
  put(text.data(), text.size());
  for (std::size_t i = 0; i < attributeCount; ++i) {
    *sizes++ = attributes[i].nameSize;
    *sizes++ = attributes[i].valueSize;
    put(attributes[i].name, attributes[i].nameSize);
    put(attributes[i].value, attributes[i].valueSize);
  }
  try {
    return boost::allocate_shared<XML_ElementStub>(xml::NodeArenaAllocator<XML_ElementStub>(arena), ParsedKey(), parsed);
  } catch (...) {
    // The element's constructor is noexcept, so a throw means its allocation failed and no element
    // owns the block; the handles and the storage have to be released here.
    std::destroy_n(parsed->children(), childCount);
    xml::NodeArena::freeStorage(parsed);
    throw;
  }
}

// The view points into the block or into name_, so it must not outlive the element or be kept
// across a change to it.
std::string_view XML_ElementStub::name() const {
  return parsed_ ? std::string_view(parsed_->bytes(), parsed_->nameSize) : std::string_view(name_);
}

std::string_view XML_ElementStub::text() const {
  return parsed_ ? std::string_view(parsed_->text(), parsed_->textSize) : std::string_view(text_);
}

const boost::shared_ptr<XML_Element>* XML_ElementStub::childItems() const {
  return parsed_ ? parsed_->children() : children_.data();
}

std::size_t XML_ElementStub::childCount() const { return parsed_ ? parsed_->childCount : children_.size(); }

// Each attribute as (name, value) strings, in order.
template <typename Visit>
void XML_ElementStub::forEachAttribute(Visit&& visit) const {
  if (!parsed_) {
    for (const auto& attribute : attributes_) visit(attribute.first, attribute.second);
    return;
  }
  const std::size_t* sizes = parsed_->sizes();
  const char* bytes = parsed_->attributeBytes();
  // Both strings are reused for the next pair, so a visitor has to copy what it wants to keep.
  std::string name, value;
  for (std::size_t i = 0; i < parsed_->attributeCount; ++i, sizes += 2) {
    name.assign(bytes, sizes[0]);
    bytes += sizes[0];
    value.assign(bytes, sizes[1]);
    bytes += sizes[1];
    visit(name, value);
  }
}

void XML_ElementStub::takeOwnContent() {
  if (!parsed_) return;
  // The block is read while parsed_ is still set, because the accessors look there only then. The
  // copies and the child list's allocation come before any handle moves, so if one throws, the
  // block is still whole and in use.
  name_ = name();
  text_ = text();
  AttributeList attributes = getAttributes();
  ElementList children(std::make_move_iterator(parsed_->children()),
                       std::make_move_iterator(parsed_->children() + parsed_->childCount));
  attributes_.swap(attributes);
  children_.swap(children);
  std::destroy_n(parsed_->children(), parsed_->childCount);
  // Clearing parsed_ switches the accessors to the members and keeps the destructor from freeing
  // the block again.
  xml::NodeArena::freeStorage(std::exchange(parsed_, nullptr));
}

std::string XML_ElementStub::getName() const { return std::string(name()); }
std::string XML_ElementStub::getText() const { return std::string(text()); }

XML_Element::AttributeList XML_ElementStub::getAttributes() const {
  if (!parsed_) return attributes_;
  AttributeList attributes;
  attributes.reserve(parsed_->attributeCount);
  forEachAttribute(
      [&attributes](const std::string& name, const std::string& value) { attributes.emplace_back(name, value); });
  return attributes;
}

XML_Element::ElementList XML_ElementStub::getChildren() const {
  // The list is a copy, but its handles share the children, so a change made through one shows in
  // the tree.
  return ElementList(childItems(), childItems() + childCount());
}

void XML_ElementStub::setAttribute(const std::string& name, const std::string& value) {
  takeOwnContent();
  AttributeList& attributes = attributes_;
  auto found = std::find_if(attributes.begin(), attributes.end(),
                            [&name](const AttributeList::value_type& pair) { return pair.first == name; });
  if (found != attributes.end())
    found->second = value;
  else
    attributes.emplace_back(name, value);
}

boost::shared_ptr<XML_Element> XML_ElementStub::addChild(const std::string& name) {
  takeOwnContent();
  boost::shared_ptr<XML_Element> child(new XML_ElementStub(name));
  children_.push_back(child);
  return child;
}

void XML_ElementStub::appendText(const std::string& text) {
  takeOwnContent();
  text_ += text;
}

void XML_ElementStub::write(std::ostream& out) const { write(out, 0); }

void XML_ElementStub::write(std::ostream& out, unsigned depth) const {
  const std::string indent(2 * depth, ' ');
  out << indent << "<" << name();
  forEachAttribute([&out](const std::string& name, const std::string& value) {
    out << " " << name << "=\"" << valueEscaper.escape(value, XML_TextNormalizer::ATTRIBUTE_VALUE) << "\"";
  });
  const boost::shared_ptr<XML_Element>* child = childItems();
  const boost::shared_ptr<XML_Element>* const childEnd = child + childCount();
  if (this->text().empty() && child == childEnd) {
    out << "/>" << std::endl;
    return;
  }
  const std::string text = textEscaper.escape(std::string(this->text()), XML_TextNormalizer::ELEMENT_TEXT);
  out << ">" << text;
  if (child != childEnd) {
    if (text.empty()) {
      out << std::endl;
    } else {
      // The first child follows the text on its line.
      std::ostringstream first;
      // The child is written at its real depth so that its descendants keep their indentation;
      // then the blanks around the whole are cut. At depth 2 its four leading blanks go, while its
      // own children keep their six. The cast relies on every child being an XML_ElementStub, as
      // those from addChild and makeParsed are.
      static_cast<const XML_ElementStub&>(**child).write(first, depth + 1);
      std::string written = first.str();
      const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
      auto begin = std::find_if_not(written.begin(), written.end(), blank);
      auto end = std::find_if_not(written.rbegin(), std::string::reverse_iterator(begin), blank).base();
      out << std::string(begin, end) << std::endl;
      ++child;
    }
    for (; child != childEnd; ++child) static_cast<const XML_ElementStub&>(**child).write(out, depth + 1);
    // The last child has ended its line, so the end tag needs its own indentation; after a text
    // alone it follows directly.
    out << indent;
  }
  out << "</" << name() << ">" << std::endl;
}

XML_Element::AttributeList::const_iterator findAttribute(const XML_Element::AttributeList& attributes,
                                                         const std::string& name) {
  // The iterator points into the caller's list. As getAttributes returns a new list each time,
  // keep that list in a variable while the iterator is in use.
  return std::find_if(attributes.begin(), attributes.end(),
                      [&name](const XML_Element::AttributeList::value_type& pair) { return pair.first == name; });
}

std::string findAttributeValue(const XML_Element::AttributeList& attributes, const std::string& name) {
  auto found = findAttribute(attributes, name);
  // A missing attribute and one with an empty value look the same here; findAttribute tells them
  // apart.
  return found == attributes.end() ? std::string() : found->second;
}
