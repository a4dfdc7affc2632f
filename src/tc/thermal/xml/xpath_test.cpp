/*
 * Checks the path selectors against one small tree, in two ways. Where the grammar agrees with
 * standard XPath, the tree is written out as XML, libxml2 parses it, and both engines must give
 * the same answer for the same path. Where the rules differ, fixed expectations take the place of
 * the second engine. Element lists are flattened to strings of names and keys before comparison,
 * so order and repeated elements count as well as membership.
 */
#include "tc/thermal/xml/xpath.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tc/thermal/err/exception.h"

namespace {

using Utility::XML::selectElements;
using Utility::XML::selectValue;

// <root version="3">: a id=1 (b n=1, b n=2, c " x "), a id=2 (b n=3, c "x"), a without id (b n=4), d x=9.
boost::shared_ptr<XML_Element> sample() {
  boost::shared_ptr<XML_Element> root(new XML_ElementStub("root"));
  root->setAttribute("version", "3");
  // The root's own text gives a step back up by ".." something to show, as in "a/..", which must
  // read "top".
  root->appendText("top");
  auto a1 = root->addChild("a");
  a1->setAttribute("id", "1");
  a1->setAttribute("name", "fan one");
  a1->addChild("b")->setAttribute("n", "1");
  a1->addChild("b")->setAttribute("n", "2");
  // The blanks around this x matter: a[c='x'] must pass over this element and select only the
  // second a.
  a1->addChild("c")->appendText(" x ");
  auto a2 = root->addChild("a");
  a2->setAttribute("id", "2");
  a2->setAttribute("name", "psu");
  a2->addChild("b")->setAttribute("n", "3");
  a2->addChild("c")->appendText("x");
  // With no id at all, this element must fail a[@id!='2'] as well as a[@id='2'], since a missing
  // attribute compares with nothing.
  auto a3 = root->addChild("a");
  a3->setAttribute("name", "fan two");
  auto b4 = a3->addChild("b");
  b4->setAttribute("n", "4");
  // Only the last b has an x attribute, so "a/b/@x" is found only if the search goes on past the
  // first b.
  b4->setAttribute("x", "deep");
  b4->appendText("four");
  root->addChild("d")->setAttribute("x", "9");
  return root;
}

// Each selected element by its name and its n or id attribute.
std::string describe(const XML_Element::ElementList& elements) {
  std::string out;
  for (const auto& e : elements) {
    const XML_Element::AttributeList attributes = e->getAttributes();
    std::string key = findAttributeValue(attributes, "n");
    // The n attribute wins over id, and an element with neither shows its bare name, so all three
    // a elements read "a1 a2 a ".
    if (key.empty()) key = findAttributeValue(attributes, "id");
    out += e->getName() + key + " ";
  }
  return out;
}

// The same path through libxml2's XPath engine, relative to the written tree's root.
class Reference {
 public:
  explicit Reference(const XML_Element& root) {
    std::ostringstream text;
    root.write(text);
    const std::string xml = text.str();
    doc_ = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "sample.xml", nullptr, XML_PARSE_NONET);
    context_ = xmlXPathNewContext(doc_);
    // A relative path such as "a/b" is evaluated from the context node, so it has to be the root
    // element, matching the context given to the selectors.
    context_->node = xmlDocGetRootElement(doc_);
  }
  ~Reference() {
    // The context refers to the document without owning it, so it goes first and the document
    // after it.
    xmlXPathFreeContext(context_);
    xmlFreeDoc(doc_);
  }
  std::string select(const std::string& path) const {
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context_);
    std::string out;
    // An evaluation that fails or selects nothing may leave no node set, and then the result is
    // the empty string.
    if (result && result->nodesetval) {
      for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNodePtr node = result->nodesetval->nodeTab[i];
        // The output format must stay the same as in describe(), n before id, or equal selections
        // would compare as different. xmlGetProp returns an allocated copy, hence the xmlFree
        // below.
        xmlChar* key = xmlGetProp(node, reinterpret_cast<const xmlChar*>("n"));
        if (!key) key = xmlGetProp(node, reinterpret_cast<const xmlChar*>("id"));
        out += reinterpret_cast<const char*>(node->name) + std::string(key ? reinterpret_cast<char*>(key) : "") + " ";
        xmlFree(key);
      }
    }
    xmlXPathFreeObject(result);
    return out;
  }
  // string(path), or nothing when the path selects no node.
  std::string value(const std::string& path, bool& found) const {
    // The path is evaluated once by itself, because string() gives "" both for no node and for a
    // node without text.
    xmlXPathObjectPtr nodes = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context_);
    found = nodes && nodes->nodesetval && nodes->nodesetval->nodeNr > 0;
    xmlXPathFreeObject(nodes);
    xmlXPathObjectPtr text =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(("string(" + path + ")").c_str()), context_);
    std::string out = text && text->stringval ? reinterpret_cast<const char*>(text->stringval) : "";
    xmlXPathFreeObject(text);
    return out;
  }

 private:
  xmlDocPtr doc_;
  xmlXPathContextPtr context_;
};

TEST(XPath, SelectsElementsAsTheIndependentEngineDoesWhereTheGrammarsMeet) {
  const auto root = sample();
  const Reference reference(*root);
  const char* paths[] = {
      "a", "a/b", "a[@id='2']/b", "a[@id!='2']", "a[ @id = \"2\" ]", "a[contains(@name,'fan')]",
      "a[contains(@name,'')]", "a[c='x']", "a[@id='1'][@name='fan one']/b", "d", "a/b[@n='3']", "e", "a[@id='9']",
  };
  for (const char* path : paths) {
    const std::string ours = describe(selectElements(root, path));
    EXPECT_EQ(ours, reference.select(path)) << path;
    // Two engines that both find nothing would agree, so every path but the two meant to be empty
    // must also select something.
    EXPECT_FALSE(ours.empty() && std::string(path) != "e" && std::string(path) != "a[@id='9']") << path;
  }
}

TEST(XPath, SelectsValuesAsTheIndependentEngineDoesWhereTheGrammarsMeet) {
  const auto root = sample();
  const Reference reference(*root);
  for (const char* path : {"@version", "a/@id", "a/@x", "a/b/@x", "a/c", "d/@x", "a/b", "@missing", "a/e"}) {
    Optional<std::string> ours = selectValue(root, path);
    bool found = false;
    const std::string expected = reference.value(path, found);
    // A mismatch ends the test here, before value() is read from a result that holds none.
    ASSERT_EQ(ours.isValid(), found) << path;
    if (found) {
      EXPECT_EQ(ours.value(), expected) << path;
    }
  }
}

TEST(XPath, KeepsItsOwnRulesWhereTheyDiffer) {
  const auto root = sample();
  struct Case {
    const char* path;
    const char* selected;
  };
  // The "c c " case shows that results are not merged: the first a has two b children, each leads
  // back to that a, and its c is selected once for each. XPath's node sets would hold it once.
  const Case cases[] = {
      // The first c child's text only, blanks included: " x " is not "x".
      {"a[c='x']", "a2 "},
      {"a[@id=2]", ""},
      {"a[1]", ""},
      {"*", ""},
      {"@version", ""},
      {"a[@id='1'", ""},
      {"a[@id='1'] junk [@name='fan one']", "a1 "},
      {"a [@id='1']", ""},
      {"a/", "a1 a2 a "},
      // ".." is the context of the step before; with nothing before it is a name.
      {"a[@id='1']/b/../c", "c c "},
      {"..", ""},
      // A lone '!' ends the predicate's tokens and holds for no element.
      {"a[@id!'2']", ""},
      {"a[!]", ""},
      {"a[@id='1' !]", ""},
      {"a[contains(@name,'f')]", "a1 a "},
      {"a[contains(@name,f)]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(selectElements(root, c.path)), c.selected) << c.path;
}

TEST(XPath, SelectsValuesByItsOwnRules) {
  const auto root = sample();
  struct Case {
    const char* path;
    bool found;
    const char* value;
  };
  // The value is the element's own text only. The last path ends at the third a, whose b holds
  // "four", yet it reads as found and empty, while XPath's string() would give "four".
  const Case cases[] = {
      {"a/..", true, "top"},
      {"e/..", true, "top"},
      {"..", false, ""},
      {"/@version", true, "3"},
      {"a//@id", true, "1"},
      {"@x[y='1']", false, ""},
      {"a[@id='2']/c", true, "x"},
      {"a/b[@n='4']/..", true, ""},
  };
  for (const Case& c : cases) {
    Optional<std::string> value = selectValue(root, c.path);
    ASSERT_EQ(value.isValid(), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(value.value(), c.value) << c.path;
    }
  }
}

TEST(XPath, RefusesPathsThatStartOrEndWithASlash) {
  const auto root = sample();
  // Returns the argument value carried by the exception, or a text that matches no expected value
  // when nothing is thrown.
  const auto refusal = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const err::SoftwareInvalidArgument& e) {
      EXPECT_EQ(e.getMessage(), "Invalid XPath expression");
      EXPECT_EQ(e.getArgumentName(), "xpathExpression");
      return e.getArgumentValue();
    }
    return std::string("no exception");
  };
  EXPECT_EQ(refusal([&] { selectElements(root, "/a"); }), "/a");
  // The value reported is what was left to split, not the whole path: after "a/" is taken, "/b"
  // remains.
  EXPECT_EQ(refusal([&] { selectElements(root, "a//b"); }), "/b");
  EXPECT_EQ(refusal([&] { selectValue(root, "a/"); }), "a/");
  // The last step b is cut off first, so the element walk is given "/a" and reports that.
  EXPECT_EQ(refusal([&] { selectValue(root, "/a/b"); }), "/a");
  // The path before the last step keeps the rule of selectElements.
  EXPECT_EQ(refusal([&] { selectValue(root, "a//b/@n"); }), "/b");
  // Only a step the walk reaches is split: no e, so nothing after it is looked at.
  EXPECT_EQ(describe(selectElements(root, "e//b")), "");
  // An empty path is not refused; it selects nothing.
  EXPECT_EQ(describe(selectElements(root, "")), "");
}

}  // namespace
