#include "tc/thermal/xml/xmlelement.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <boost/make_shared.hpp>

#include "tc/thermal/xml/xmltextnormalizer.h"

namespace {
const XML_TextNormalizer textEscaper;
const XML_TextNormalizer valueEscaper;
}  // namespace

// The members and their count in one block.
XML_ElementStub::XML_ElementStub(const std::string& name) : members_(boost::make_shared<Members>()) { members_->name = name; }

std::string XML_ElementStub::getName() const { return members_->name; }
std::string XML_ElementStub::getText() const { return members_->text; }
XML_Element::AttributeList XML_ElementStub::getAttributes() const { return members_->attributes; }
XML_Element::ElementList XML_ElementStub::getChildren() const { return members_->children; }

void XML_ElementStub::setAttribute(const std::string& name, const std::string& value) {
  AttributeList& attributes = members_->attributes;
  auto found = std::find_if(attributes.begin(), attributes.end(),
                            [&name](const AttributeList::value_type& pair) { return pair.first == name; });
  if (found != attributes.end())
    found->second = value;
  else
    attributes.emplace_back(name, value);
}

boost::shared_ptr<XML_Element> XML_ElementStub::addChild(const std::string& name) {
  boost::shared_ptr<XML_Element> child(new XML_ElementStub(name));
  members_->children.push_back(child);
  return child;
}

void XML_ElementStub::appendText(const std::string& text) { members_->text += text; }

void XML_ElementStub::write(std::ostream& out) const { write(out, 0); }

void XML_ElementStub::write(std::ostream& out, unsigned depth) const {
  const std::string indent(2 * depth, ' ');
  out << indent << "<" << members_->name;
  for (const auto& attribute : members_->attributes)
    out << " " << attribute.first << "=\"" << valueEscaper.escape(attribute.second, XML_TextNormalizer::ATTRIBUTE_VALUE)
        << "\"";
  const ElementList& children = members_->children;
  if (members_->text.empty() && children.empty()) {
    out << "/>" << std::endl;
    return;
  }
  const std::string text = textEscaper.escape(members_->text, XML_TextNormalizer::ELEMENT_TEXT);
  out << ">" << text;
  if (!children.empty()) {
    auto child = children.begin();
    if (text.empty()) {
      out << std::endl;
    } else {
      // The first child follows the text on its line.
      std::ostringstream first;
      static_cast<const XML_ElementStub&>(**child).write(first, depth + 1);
      std::string written = first.str();
      const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
      auto begin = std::find_if_not(written.begin(), written.end(), blank);
      auto end = std::find_if_not(written.rbegin(), std::string::reverse_iterator(begin), blank).base();
      out << std::string(begin, end) << std::endl;
      ++child;
    }
    for (; child != children.end(); ++child) static_cast<const XML_ElementStub&>(**child).write(out, depth + 1);
    out << indent;
  }
  out << "</" << members_->name << ">" << std::endl;
}

XML_Element::AttributeList::const_iterator findAttribute(const XML_Element::AttributeList& attributes,
                                                         const std::string& name) {
  return std::find_if(attributes.begin(), attributes.end(),
                      [&name](const XML_Element::AttributeList::value_type& pair) { return pair.first == name; });
}

std::string findAttributeValue(const XML_Element::AttributeList& attributes, const std::string& name) {
  auto found = findAttribute(attributes, name);
  return found == attributes.end() ? std::string() : found->second;
}
