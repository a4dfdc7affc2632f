// The component's XML model: an element has a name, a text, an ordered attribute list and an ordered
// child list; comments, CDATA sections and processing instructions leave nothing of their own.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/make_shared.hpp>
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

class XML_ElementStub : public XML_Element {
 public:
  explicit XML_ElementStub(const std::string& name);
  // As above, the members' block taken from the allocator (a parse's node blocks).
  template <typename Allocator>
  XML_ElementStub(const std::string& name, const Allocator& allocator)
      : members_(boost::allocate_shared<Members>(allocator)) {
    members_->name = name;
  }

  std::string getName() const override;
  std::string getText() const override;
  AttributeList getAttributes() const override;
  ElementList getChildren() const override;
  void setAttribute(const std::string& name, const std::string& value) override;
  boost::shared_ptr<XML_Element> addChild(const std::string& name) override;
  void appendText(const std::string& text) override;
  void write(std::ostream& out) const override;

 private:
  struct Members {
    std::string name;
    std::string text;
    AttributeList attributes;
    ElementList children;
  };
  void write(std::ostream& out, unsigned depth) const;
  // The parser fills a tree in place.
  friend class ParsingEventHandler;

  boost::shared_ptr<Members> members_;
};

// The value of the first pair with that name (exact comparison), or "" when there is none.
std::string findAttributeValue(const XML_Element::AttributeList& attributes, const std::string& name);
XML_Element::AttributeList::const_iterator findAttribute(const XML_Element::AttributeList& attributes,
                                                         const std::string& name);
