/*
 * Checks elements built in code: the exact layout the writer gives them, how attributes are
 * replaced and found, and what a copied child list shares with its element. The last test hands
 * the written text to libxml2, so that writer and reader can't agree on the same mistake.
 */
#include "tc/thermal/xml/xmlelement.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <sstream>
#include <string>

#include "wellformed.h"

namespace {

std::string written(const XML_Element& element) {
  std::ostringstream out;
  element.write(out);
  return out.str();
}

TEST(XmlElement, WritesTheLayoutOfItsTextAndChildren) {
  XML_ElementStub alone("e");
  EXPECT_EQ(written(alone), "<e/>\n");
  alone.setAttribute("x", "1");
  alone.setAttribute("y", "a<b");
  EXPECT_EQ(written(alone), "<e x=\"1\" y=\"a&lt;b\"/>\n");

  XML_ElementStub a("a");
  a.addChild("b");
  a.addChild("c")->setAttribute("q", "\"'");
  EXPECT_EQ(written(a), "<a>\n  <b/>\n  <c q=\"&quot;&apos;\"/>\n</a>\n");
  // With a text the first child follows it on its line, without its indentation.
  a.appendText("one\n");
  a.appendText("two");
  // The line end inside the text is written as &#10;, so it stays apart from the line ends of the
  // layout.
  EXPECT_EQ(written(a), "<a>one&#10;two<b/>\n  <c q=\"&quot;&apos;\"/>\n</a>\n");

  XML_ElementStub deep("r");
  auto child = deep.addChild("s");
  child->appendText("t");
  child->addChild("u")->addChild("v");
  child->addChild("w");
  // The element u follows the text on its line, yet v keeps the six blanks of depth 3 and u's end
  // tag the four of depth 2.
  EXPECT_EQ(written(deep), "<r>\n  <s>t<u>\n      <v/>\n    </u>\n    <w/>\n  </s>\n</r>\n");
  XML_ElementStub textOnly("t");
  textOnly.appendText("x&y");
  EXPECT_EQ(written(textOnly), "<t>x&amp;y</t>\n");
}

TEST(XmlElement, SetsAttributesInPlaceAndFindsTheFirst) {
  XML_ElementStub e("e");
  e.setAttribute("a", "1");
  e.setAttribute("b", "2");
  e.setAttribute("a", "3");
  const XML_Element::AttributeList expected = {{"a", "3"}, {"b", "2"}};
  EXPECT_EQ(e.getAttributes(), expected);

  // setAttribute can't produce a repeated name, so the list is built by hand to show that the
  // first match wins and that case counts.
  const XML_Element::AttributeList twice = {{"n", "first"}, {"N", "case"}, {"n", "second"}};
  EXPECT_EQ(findAttributeValue(twice, "n"), "first");
  EXPECT_EQ(findAttributeValue(twice, "N"), "case");
  EXPECT_EQ(findAttributeValue(twice, "m"), "");
  EXPECT_EQ(findAttribute(twice, "m"), twice.end());
  EXPECT_EQ(findAttribute(twice, "n"), twice.begin());
}

TEST(XmlElement, ChildrenAddedLaterShowInLaterCopiesOnly) {
  XML_ElementStub parent("p");
  const XML_Element::ElementList before = parent.getChildren();
  auto child = parent.addChild("c");
  const XML_Element::ElementList after = parent.getChildren();
  EXPECT_TRUE(before.empty());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], child);
  // The copy shares the child itself.
  child->appendText("x");
  EXPECT_EQ(parent.getChildren()[0]->getText(), "x");
}

// libxml2 reads what the writer wrote, every byte in the text and in a value: controls are '?', a byte
// of 0x80 or above that starts no UTF-8 sequence is the character of that number.
TEST(XmlElement, EveryByteWrittenReadsBackInAnIndependentParser) {
  std::string all;
  // Rising order matters: a byte from 0xC2 up is followed by a higher one, never by a continuation
  // byte of 0x80 to 0xBF, so no two of them form a UTF-8 sequence.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  XML_ElementStub root("root");
  root.setAttribute("v", all);
  root.appendText(all);
  root.addChild("child");
  const std::string text = written(root);
  ASSERT_EQ(testsupport::wellFormedProblem(text), "");

  std::string expected;
  // From 0x80 on, a character takes two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  // Tab and line ends are expected unchanged, which in a value holds only if they were written as
  // references, since a parser turns raw ones into blanks.
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      expected += '?';
    else if (c < 0x80)
      expected += static_cast<char>(c);
    else
      expected += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  }
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "written.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNodePtr node = xmlDocGetRootElement(doc);
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("v"));
  xmlChar* content = xmlNodeGetContent(node);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value)), expected);
  // The line end after the child is text to any other reader.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(content)), expected + "\n");
  // libxml2 returns both strings as copies the caller owns, so they are freed apart from the
  // document.
  xmlFree(value);
  xmlFree(content);
  xmlFreeDoc(doc);
}

}  // namespace
