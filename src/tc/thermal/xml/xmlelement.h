// The component's XML model: an element has a name, a text, an ordered attribute list and an ordered
// child list; comments, CDATA sections and processing instructions leave nothing of their own.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class XML_Element : private boost::noncopyable {
 public:
  typedef std::vector<std::pair<std::string, std::string> > AttributeList;
  typedef std::vector<boost::shared_ptr<XML_Element> > ElementList;

  virtual ~XML_Element() = default;
  virtual std::string getName() const = 0;
  virtual std::string getText() const = 0;
  virtual AttributeList getAttributes() const = 0;
  virtual ElementList getChildren() const = 0;
  // Replaces the value in place when the name is there, else appends the pair.
  virtual void setAttribute(const std::string& name, const std::string& value) = 0;
  virtual boost::shared_ptr<XML_Element> addChild(const std::string& name) = 0;
  virtual void appendText(const std::string& text) = 0;
  // The element and its subtree, indented two blanks a level, one element a line.
  virtual void write(std::ostream& out) const = 0;
};

namespace xml {
class NodeArena;
}

class XML_ElementStub : public XML_Element {
 public:
  explicit XML_ElementStub(const std::string& name);
  ~XML_ElementStub() override;

  std::string getName() const override;
  std::string getText() const override;
  AttributeList getAttributes() const override;
  ElementList getChildren() const override;
  void setAttribute(const std::string& name, const std::string& value) override;
  boost::shared_ptr<XML_Element> addChild(const std::string& name) override;
  void appendText(const std::string& text) override;
  void write(std::ostream& out) const override;

  // What the tree builder read of an element lies in one block of the parse's node storage (its layout
  // in xmlelement.cpp); only the builder makes the key.
  struct Parsed;
  struct ParsedKey;
  XML_ElementStub(const ParsedKey&, Parsed* parsed) noexcept : parsed_(parsed) {}

 private:
  // An attribute as the builder read it: its name where it stands in the text, its value there or in
  // the builder's buffer of decoded values.
  struct ReadAttribute {
    const char* name;
    std::size_t nameSize;
    const char* value;
    std::size_t valueSize;
  };
  // The parsed element, its block in the arena beside it; the children are moved in.
  static boost::shared_ptr<XML_Element> makeParsed(xml::NodeArena& arena, std::string_view name,
                                                   const ReadAttribute* attributes, std::size_t attributeCount,
                                                   std::string_view text, boost::shared_ptr<XML_Element>* children,
                                                   std::size_t childCount);
  // A parsed element's first change moves its block's content into the members below.
  void takeOwnContent();
  std::string_view name() const;
  std::string_view text() const;
  const boost::shared_ptr<XML_Element>* childItems() const;
  std::size_t childCount() const;
  template <typename Visit>
  void forEachAttribute(Visit&& visit) const;
  void write(std::ostream& out, unsigned depth) const;
  // The tree builder makes the parsed elements.
  friend class ParsingEventHandler;

  Parsed* parsed_ = nullptr;
  // An element built in code, or a parsed one that has been changed.
  std::string name_;
  std::string text_;
  AttributeList attributes_;
  ElementList children_;
};

// The value of the first pair with that name (exact comparison), or "" when there is none.
std::string findAttributeValue(const XML_Element::AttributeList& attributes, const std::string& name);
XML_Element::AttributeList::const_iterator findAttribute(const XML_Element::AttributeList& attributes,
                                                         const std::string& name);
