/*
 * Checks the XML tree through its public interface: path and filter lookups, attribute edits,
 * changes to the child list, copying, the property builders and the streamed bytes. Tests build
 * their own objects, and several path tests parse the same constant fixture, so no test depends on
 * another having run. Lookup results are flattened to short strings by labels() and compared with
 * tables of expected text. After a change to a tree, expectLinked() walks it to confirm that
 * parents and levels still agree.
 */
#include "common/xml/xmlobject.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"

namespace {

// Every descendant's parent is the node that holds it and its level is one more than its parent's.
void expectLinked(const XmlObject& node) {
  // EXPECT does not stop the walk, so one run reports every broken link. The starting node's own
  // parent and level are not checked, which lets the helper run on any subtree.
  for (const XmlObject& child : node.getChildren()) {
    EXPECT_EQ(child.getParent(), &node) << child.getName();
    EXPECT_EQ(child.getLevel(), node.getLevel() + 1) << child.getName();
    EXPECT_TRUE(child.getDeclarationAttributes().empty());
    expectLinked(child);
  }
}

// The mixed case of MODE and PROPERTY exercises name matching without regard to case. The three
// item texts differ only in a space or a letter's case, so an exact comparison must pick one. The
// amp value is escaped twice: after parsing it is the five characters of an escaped ampersand, not
// a lone ampersand.
const char* const fixture = R"(<root>
  <MODE SurveyOnly="1" empty=""/>
  <a id="1"><b n="x"/><b n="y"/></a>
  <a id="2"><b n="z"/></a>
  <structure type="195" name="BoardInfo set"><property name="ServerSystemID" value="0x00"/><PROPERTY name="bus" value="3"/><property name="amp" value="&amp;amp;"/></structure>
  <structure type="1"><property name="productName" value="Server One"/></structure>
  <item>Alpha</item>
  <item> Alpha</item>
  <item>alpha</item>
  <dev id="d1"><slot>3A</slot><slot>4</slot></dev>
  <dev id="d2"/>
  <user name="O'Brien" tag="plain"/>
  <user name="O" tag="other"/>
  <user name="x] y/z" tag="bracket"/>
</root>
)";

// A short label per selected node: its name and its first attribute's value.
std::string labels(const std::vector<const XmlObject*>& nodes) {
  // A node without attributes gives its bare name, as for item, and an empty selection gives an
  // empty string.
  std::string out;
  for (const XmlObject* n : nodes) {
    if (!out.empty()) out += ",";
    out += n->getName();
    if (!n->attributeList().empty()) out += ":" + n->attributeList().front().value;
  }
  return out;
}

TEST(XmlObjectPaths, SelectNodesWithPathsAndFilters) {
  const XmlObject root(fixture);
  struct Case {
    const char* path;
    const char* filter;
    const char* expected;
  };
  // In these tests # asks for containment, ! for inequality and * for mere presence; @ names an
  // attribute and $ a property child. Inequality also holds when the name is absent, so @!class
  // selects both structures. It compares whole values: type 195 passes @!type='1' although it
  // contains a 1. When an attribute is tested twice the later test counts. Parents are not merged,
  // so a/b/.. lists a:1 once for each of its two b children. Containment ignores case for
  // attributes and properties but not for child text, where 'A' finds 3A and 'a' does not.
  const Case cases[] = {
      {"a/b", "", "b:x,b:y,b:z"},
      {"A/B", "", "b:x,b:y,b:z"},
      {"a[@id='2']/b", "", "b:z"},
      {"a/b", "@n='Y'", "b:y"},
      {"a/b/..", "@id='1'", "a:1,a:1"},
      {"a/..", "", "root,root"},
      {".", "", "root"},
      {"..", "", ""},
      {"/a", "", ""},
      {"", "", ""},
      {"a[@id='3']", "", ""},
      {"structure", "@type='1' @TYPE='195'", "structure:195"},
      {"structure", "@type='195' @name='boardinfo SET'", "structure:195"},
      {"structure", "@#name='BOARDINFO'", "structure:195"},
      {"structure", "@!class='systemSpeaker'", "structure:195,structure:1"},
      {"structure", "@!type='1'", "structure:195"},
      {"MODE", "@*empty='zzz'", "MODE:1"},
      {"MODE", "@*missing=''", ""},
      {"structure[$bus='3']", "", "structure:195"},
      {"structure[$BUS='3']", "", "structure:195"},
      {"structure", "$#productName='SERVER'", "structure:1"},
      {"structure", "$!bus='4'", "structure:195"},
      {"structure", "$*bus='ignored'", "structure:195"},
      {"structure", "$amp='&amp;amp;'", "structure:195"},
      {"structure", "$amp='&amp;'", ""},
      {"item", "Alpha", "item"},
      {"dev", "slot='3a'", "dev:d1"},
      {"dev", "#slot='A'", "dev:d1"},
      {"dev", "#slot='a'", ""},
      {"dev", "!slot='3'", "dev:d1,dev:d2"},
      {"dev", "!slot=''", "dev:d2"},
      {"dev", "*slot='x'", "dev:d1"},
      {"dev[*slot='x']/slot", "4", "slot"},
  };
  for (const Case& c : cases) {
    // Names the path and filter in any failure, since all cases share one EXPECT line.
    SCOPED_TRACE(std::string(c.path) + " | " + c.filter);
    EXPECT_EQ(labels(root.selectNodes(c.path, c.filter)), c.expected);
  }
  // selectNode is the first of them.
  EXPECT_EQ(root.selectNode("a/b")->getAttribute("n"), "x");
  // No match gives null, so a caller has to test the result before using it.
  EXPECT_EQ(root.selectNode("a/c"), nullptr);
  // A filter without "=" compares the text exactly.
  std::vector<const XmlObject*> items = root.selectNodes("item", "Alpha");
  // ASSERT ends the test on a wrong count, because items[0] must exist for the next line.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->getText(), "Alpha");
}

TEST(XmlObjectPaths, MalformedFiltersThrow) {
  const XmlObject root(fixture);
  // A value without quotes is an error, whether the filter comes as an argument, in brackets
  // inside a path or through getValue.
  EXPECT_THROW(root.selectNodes("a", "@id=1"), std::runtime_error);
  EXPECT_THROW(root.selectNodes("a[@id=1]/b"), std::runtime_error);
  EXPECT_THROW(root.matchesFilter("a b='1'"), std::runtime_error);
  // A quote left open runs into the "/>" that closes the filter's text: the test is dropped, not refused.
  EXPECT_EQ(root.selectNodes("a[@id='1]/b").size(), 3u);
  // No candidate, no filter to look at.
  EXPECT_TRUE(root.selectNodes("nothing", "@id=1").empty());
  EXPECT_THROW(root.getValue("a[@id=1]/@id"), std::runtime_error);
  // An empty filter makes no demand, so the node matches.
  EXPECT_TRUE(root.matchesFilter(""));
}

TEST(XmlObjectPaths, GetValueReadsAttributesAndChildText) {
  const XmlObject root(fixture);
  struct Case {
    const char* path;
    const char* fallback;
    const char* expected;
  };
  // The fallback is for something absent: the empty attribute on mode yields an empty string,
  // while a missing one yields d. A path without a final @ step reads the text of the first match,
  // so dev/slot gives 3A. Brackets hold a filter and not a position: slot[4] selects the slot
  // whose text is 4, although there are only two.
  const Case cases[] = {
      {"mode/@surveyOnly", "0", "1"},
      {"mode/@empty", "d", ""},
      {"mode/@missing", "d", "d"},
      {"nothing/@x", "d", "d"},
      {"item", "d", "Alpha"},
      {"dev/slot", "d", "3A"},
      {"dev[@id='d2']/slot", "d", "d"},
      {"structure[@type='195']/property[@name='ServerSystemID']/@value", "", "0x00"},
      {"structure[@type='1']/property[@name='productName']/@value", "", "Server One"},
      {"dev/slot[#.='x']", "d", "d"},
      {"dev/slot[4]", "d", "4"},
      {"@missing", "d", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(root.getValue(c.path, c.fallback), c.expected);
  }
}

TEST(XmlObjectPaths, QuotedValuesCannotChangeWhatAFilterSelects) {
  XmlObject root(fixture);
  // root is captured by reference, so users added further down are found too.
  auto tagOf = [&](const std::string& name) {
    return root.getValue("user[@name=" + quotePathValue(name) + "]/@tag", "none");
  };
  EXPECT_EQ(tagOf("O'Brien"), "plain");
  EXPECT_EQ(tagOf("O"), "other");
  EXPECT_EQ(tagOf("x] y/z"), "bracket");
  // A value that, pasted between quotes, would replace the name test by a second one.
  const std::string attack = "nobody' @name='O";
  // The pasted filter reads @name='nobody' @name='O'. The second test takes the place of the first
  // and selects the user named O, whose tag is other.
  EXPECT_EQ(root.getValue("user[@name='" + attack + "']/@tag", "none"), "other");
  // Quoted as a whole, the same text is one long name that no user has.
  EXPECT_EQ(tagOf(attack), "none");
  EXPECT_EQ(tagOf("O' or '1'='1"), "none");

  // Markup, entities and both quotes come back exactly.
  const std::string tricky = "a<!--b-->c\"d'&amp;e>f/g]h[i\tj";
  // The pointer refers to the node inside root. Use it before the next addChild on root, since
  // growth of the list can move the children.
  XmlObject* user = root.addChild(XmlObject("<user tag='tricky'/>"));
  user->setStringAttribute("name", tricky);
  EXPECT_EQ(tagOf(tricky), "tricky");
  // labels() takes const node pointers, hence the const view of root.
  EXPECT_EQ(labels(std::as_const(root).selectNodes("user", "@name=" + quotePathValue(tricky))), "user:tricky");
  // The leading part alone does not match, so the comparison covers the entire value.
  EXPECT_EQ(tagOf("a<!--b-->c"), "none");

  // Property tests take the quoted value as it is.
  XmlObject* s = root.addChild(XmlObject("<structure type='9'><property name='label' value=\"it's\"/></structure>"));
  s->addChild(XmlObject("<property name='other' value='x'/>"));
  EXPECT_EQ(root.getValue("structure[$label=" + quotePathValue("it's") + "]/@type", "none"), "9");
  EXPECT_EQ(root.getValue("structure[$label=" + quotePathValue("it") + "]/@type", "none"), "none");

  // The explicit length keeps the zero byte in the string; built from the literal alone it would
  // end after the a. A zero byte, a control character and a byte that is not valid UTF-8 are
  // refused, not replaced.
  EXPECT_THROW(quotePathValue(std::string("a\0b", 3)), std::invalid_argument);
  EXPECT_THROW(quotePathValue("a\x01"), std::invalid_argument);
  EXPECT_THROW(quotePathValue("\xFF"), std::invalid_argument);
  EXPECT_EQ(quotePathValue("plain"), "'plain'");
}

TEST(XmlObjectPaths, XPathRouteReadsAnAttributeOfTheFirstElement) {
  const XmlObject root(
      "<FIRMWARE><INDEX_1><FIRMWARE_NAME VALUE='Power Management Controller Firmware'/>"
      "<FIRMWARE_VERSION VALUE='1.0.7'/></INDEX_1><INDEX_2><FIRMWARE_NAME VALUE='Other'/>"
      "<FIRMWARE_VERSION VALUE='2'/></INDEX_2></FIRMWARE>");
  // The third argument selects XPath. The step to parent::* leads from the matching name to
  // INDEX_1, so the version comes from the same group, 1.0.7 and not 2.
  EXPECT_EQ(root.getValue("//FIRMWARE_NAME[@VALUE='Power Management Controller Firmware']/parent::*/"
                          "FIRMWARE_VERSION/@VALUE",
                          "N/A", true),
            "1.0.7");
  EXPECT_EQ(root.getValue("//FIRMWARE_NAME[@VALUE='None']/parent::*/FIRMWARE_VERSION/@VALUE", "N/A", true), "N/A");
  // An element is found but has no attribute spelled in lower case, so the result is empty. The
  // default is returned only when no element matches, as in the check before.
  EXPECT_EQ(root.getValue("//FIRMWARE_VERSION/@value", "N/A", true), "");
  EXPECT_THROW(root.getValue("//[/@VALUE", "N/A", true), std::runtime_error);
}

TEST(XmlObjectAttributes, SettingFindingAndRemoving) {
  XmlObject node("<a Name='old' other='1'/>");
  // The existing attribute is found despite the different case. Its value changes while its
  // position and its spelling, Name, stay.
  node.setStringAttribute("NAME", "new");
  EXPECT_EQ(node.attributeList().front().name, "Name");
  EXPECT_EQ(node.getAttribute("name"), "new");
  // The literal is split because the hex escape would otherwise take c and d as further digits.
  // setAttribute and setStringAttribute put ? in place of a character XML cannot hold;
  // setRawAttribute stores the bytes unchanged.
  node.setAttribute("cut", "ab\x01" "cd");
  node.setStringAttribute("cut2", "xy\xFFz");
  node.setRawAttribute("raw", "ab\x01\xFF");
  EXPECT_EQ(node.getAttribute("cut"), "ab?cd");
  EXPECT_EQ(node.getAttribute("cut2"), "xy?z");
  EXPECT_EQ(node.getAttribute("raw"), "ab\x01\xFF");
  EXPECT_EQ(node.getAttribute("missing", "dflt"), "dflt");
  node.setStringAttribute("empty", "");
  EXPECT_EQ(node.getAttribute("empty", "dflt"), "");
  // A missing attribute compares as -1 even against an empty string, so absent and empty stay
  // distinct.
  EXPECT_EQ(node.compareAttribute("missing", ""), -1);
  EXPECT_EQ(node.compareAttribute("NAME", "NEW"), 0);
  EXPECT_NE(node.compareAttribute("name", "newer"), 0);
  EXPECT_EQ(node.findAttribute("nothing"), nullptr);
  ASSERT_NE(node.attribute("other"), nullptr);
  // The pointer leads to the stored attribute, so writing through it changes the node.
  node.attribute("other")->value = "2";
  EXPECT_EQ(node.getAttribute("OTHER"), "2");

  node.setRawAttribute("dup", "1");
  XmlObject twice;
  twice.setName("t");
  twice.setRawAttribute("k", "1");
  auto copy = twice.getAttributes();
  // The plain vector accepts K beside k, and the node keeps its single attribute because auto made
  // a copy.
  copy.emplace_back("K", "2");
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_EQ(twice.getAttributes().size(), 1u);

  // Erasing returns the position after the removed attribute, here other, which followed Name.
  auto next = node.eraseAttribute(node.attributeBegin());
  EXPECT_EQ(next->name, "other");
  node.removeAttribute("OTHER");
  EXPECT_EQ(node.findAttribute("other"), nullptr);
  node.removeAllAttributes();
  EXPECT_TRUE(node.attributeList().empty());

  XmlAttribute number;
  number.setIntValue(255, 16);
  EXPECT_EQ(number.value, "ff");
  // Base 16 shows the 32-bit two's complement pattern, so -1 becomes eight f digits. Base 2 below
  // falls back to signed decimal.
  number.setIntValue(-1, 16);
  EXPECT_EQ(number.value, "ffffffff");
  number.setIntValue(8, 8);
  EXPECT_EQ(number.value, "10");
  number.setIntValue(-42, 2);
  EXPECT_EQ(number.value, "-42");
  // Six significant digits are kept, and large values switch to exponent form.
  number.setDoubleValue(3.14159265);
  EXPECT_EQ(number.value, "3.14159");
  number.setDoubleValue(1e20);
  EXPECT_EQ(number.value, "1e+20");
  EXPECT_TRUE(XmlAttribute("Abc", "").hasSameName(XmlAttribute("aBC", "x")));
  // Plain byte order would put ABD first, as capitals sort before small letters; without case, abc
  // precedes abd.
  EXPECT_TRUE(XmlAttribute("abc", "").nameLess(XmlAttribute("ABD", "")));
}

TEST(XmlObjectAttributes, IntegerAttributesInTheirBase) {
  // In base 8 the 32 set bits of -1 split into two bits and ten groups of three, giving a 3 and
  // ten 7s. INT32_MIN is included because its magnitude does not fit an int32_t.
  struct Case {
    int32_t value;
    unsigned base;
    const char* text;
  } cases[] = {{-5, 10, "-5"}, {255, 16, "ff"}, {-1, 16, "ffffffff"}, {8, 8, "10"},
               {-1, 8, "37777777777"}, {-42, 2, "-42"}, {INT32_MIN, 10, "-2147483648"}};
  for (const Case& c : cases) {
    XmlObject node;
    node.setName("parameter");
    XmlAttribute& set = node.setIntAttribute("n", c.value, c.base);
    EXPECT_EQ(set.value, c.text) << c.value << " base " << c.base;
    // The returned reference is the attribute held by the node, not a copy.
    EXPECT_EQ(&set, node.attribute("n"));
    EXPECT_EQ(node.getName(), "parameter");
  }
  XmlObject node("<a n='old'/>");
  node.setIntAttribute("N", 7, 10);
  EXPECT_EQ(node.getAttributes().size(), 1u);
  EXPECT_EQ(node.getAttribute("n"), "7");
  node.setUInt64Attribute("max", UINT64_MAX, 10);
  EXPECT_EQ(node.getAttribute("max"), "18446744073709551615");
  node.setUInt64Attribute("max", UINT64_MAX, 16);
  EXPECT_EQ(node.getAttribute("max"), "ffffffffffffffff");
  // n and max: setting max a second time replaced its value.
  EXPECT_EQ(node.getAttributes().size(), 2u);
}

TEST(XmlObjectNode, DeclarationTextAndEmptiness) {
  XmlObject node("<?xml version='1.0' encoding='UTF-8'?><a/>");
  EXPECT_EQ(node.findDeclarationAttribute("ENCODING")->value, "UTF-8");
  node.removeDeclarationAttribute("encoding");
  EXPECT_EQ(node.getDeclarationAttributes().size(), 1u);
  EXPECT_EQ(node.getDeclarationAttribute("encoding", "none"), "none");

  node.setText("b");
  // The number is a mode and not an offset: 1 appends, 0 prepends and 2 leaves the text alone. As
  // an offset, 2 would have put the word between b and c.
  node.addText("c", 1);
  node.addText("a", 0);
  node.addText("ignored", 2);
  EXPECT_EQ(node.getText(), "abc");
  EXPECT_EQ(node.compareName("A"), 0);
  EXPECT_TRUE(node.hasSameName(XmlObject("<A/>")));
  EXPECT_TRUE(node.nameLess(XmlObject("<B/>")));

  node.clear();
  EXPECT_TRUE(node.isEmpty());
  XmlObject declarationOnly;
  declarationOnly.setDeclarationAttribute("version", "1.0");
  // A declaration alone still counts as empty, whereas a processing instruction does not.
  EXPECT_TRUE(declarationOnly.isEmpty());
  declarationOnly.addProcessingInstruction("<?pi?>");
  EXPECT_FALSE(declarationOnly.isEmpty());
}

TEST(XmlObjectNode, ChildListChangesKeepParentsAndLevels) {
  XmlObject root("<r><a><x><y/></x></a><b/><a/><c/></r>");
  expectLinked(root);
  root.eraseChild(root.constChildBegin());
  expectLinked(root);
  // b has moved to the front of the list, and its parent link must still lead to r.
  EXPECT_EQ(labels(std::as_const(root).selectNodes("b/..")), "r");
  root.removeChildren("A");
  expectLinked(root);
  EXPECT_EQ(root.childCount(), 2u);

  // The children are now b, m, c; adding them again makes six, b, m, c, b, m, c.
  auto inserted = root.insertChild(root.constChildBegin() + 1, XmlObject("<m><n/></m>"));
  EXPECT_EQ(inserted->getName(), "m");
  expectLinked(root);
  // Adding a node's own children (and the node itself) copies them first.
  XmlObject* last = root.addChildren(root.getChildren());
  EXPECT_EQ(last->getName(), "c");
  EXPECT_EQ(root.childCount(), 6u);
  root.addChild(root);
  expectLinked(root);
  // Only direct children are counted: the copy of root holds two more m nodes that do not appear
  // here.
  EXPECT_EQ(root.findChildren("m").size(), 2u);
  EXPECT_EQ(root.findChildren("r").size(), 1u);
  // The copy was taken before it was attached, so it has six children and not seven.
  EXPECT_EQ(root.getChildren().back().childCount(), 6u);

  // Grow the list well past its capacity: every grandchild still points at its (moved) parent.
  for (int i = 0; i < 100; ++i) root.addChild(XmlObject("<g><h/></g>"));
  expectLinked(root);
  root.removeAllChildren();
  EXPECT_EQ(root.childCount(), 0u);
  EXPECT_EQ(XmlObject().addChildren({}), nullptr);

  XmlObject nested;
  nested.setName("top");
  // A level set on a node without a parent is the base for what is added: the child gets 3 and the
  // grandchild 4.
  nested.setLevel(2);
  XmlObject* child = nested.addChild(XmlObject("<c><d/></c>"));
  EXPECT_EQ(child->getLevel(), 3);
  EXPECT_EQ(child->getChildren()[0].getLevel(), 4);
}

TEST(XmlObjectNode, CopiesAreRoots) {
  XmlObject root("<?xml version='1.0'?><r><a><b><c/></b></a></r>");
  const XmlObject& b = *root.selectNode("a/b");
  EXPECT_EQ(b.getLevel(), 2);
  // The copy drops the parent and starts at level 0, so it is written without indentation.
  XmlObject copy(b);
  EXPECT_EQ(copy.getParent(), nullptr);
  EXPECT_EQ(copy.getLevel(), 0);
  expectLinked(copy);
  EXPECT_TRUE(copy.selectNodes("..").empty());
  EXPECT_EQ(copy.toString(), "<b>\n  <c/>\n</b>\n");

  XmlObject assigned("<z/>");
  assigned = b;
  EXPECT_EQ(assigned.toString(), "<b>\n  <c/>\n</b>\n");
  expectLinked(assigned);
  // Assigning a node from inside its own subtree.
  XmlObject self("<p><q><s/></q></p>");
  // The source lies inside the tree being replaced, so its content has to survive the release of
  // the old children.
  self = self.getChildren()[0];
  EXPECT_EQ(self.toString(), "<q>\n  <s/>\n</q>\n");
  expectLinked(self);

  XmlObject target;
  target.Assign(b);
  EXPECT_EQ(target.toString(), copy.toString());
  target.Assign(XmlAttribute("n", "v"));  // another class is ignored
  EXPECT_EQ(target.toString(), copy.toString());
  // Clone hands over a new object that the caller must delete, here through the Persistent base.
  std::unique_ptr<Persistent> clone(root.Clone());
  auto* cloned = dynamic_cast<XmlObject*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->toString(), root.toString());
  expectLinked(*cloned);
  EXPECT_STREQ(root.GetClassName(), "XmlObject");
  EXPECT_STREQ(XmlAttribute().GetClassName(), "XmlAttribute");
  EXPECT_EQ(root.GetStreamVersion(), 0);
}

TEST(XmlObjectBuilders, PropertiesAndTextItems) {
  XmlObject parent("<structure/>");
  // The last argument selects a marker attribute: 1 adds logical, 3 techDetail and 4 hexData,
  // while 2 adds none and leaves name, caption and value. The two leading spaces in the expected
  // text come from the child's level of 1.
  XmlObject* p = addProperty(parent, "n", "Caption", "v\x01x", 1);
  EXPECT_EQ(p->toString(), "  <property name=\"n\" caption=\"Caption\" value=\"v?x\" logical=\"1\"/>\n");
  // The byte is written as the number 65, not as the letter A.
  EXPECT_EQ(addByteProperty(parent, "b", "c", 65)->getAttribute("value"), "65");
  EXPECT_EQ(addIntProperty(parent, "i", "c", -7, 3)->getAttribute("techDetail"), "1");
  EXPECT_EQ(addUIntProperty(parent, "u", "c", 4000000000u, 4)->getAttribute("hexData"), "1");
  // The literal needs an unsigned long wider than 32 bits.
  EXPECT_EQ(addULongProperty(parent, "l", "c", 123456789012UL)->getAttribute("value"), "123456789012");
  EXPECT_EQ(addUInt64Property(parent, "q", "c", 18446744073709551615ULL)->getAttribute("value"),
            "18446744073709551615");
  EXPECT_EQ(addFloatProperty(parent, "f", "c", 2.5f)->getAttribute("value"), "2.5");
  XmlObject* unmarked = addProperty(parent, "plain", "c", "v", 2);
  EXPECT_EQ(unmarked->attributeList().size(), 3u);
  EXPECT_EQ(parent.childCount(), 8u);
  expectLinked(parent);

  XmlObject withEmpty("<s><property name='k' value=''/><other name='k' value='no'/><PROPERTY NAME='K' value='yes'/></s>");
  // The first k is passed over because its value is empty and the second because its element is
  // not a property, which leaves yes.
  EXPECT_EQ(getPropertyValue(withEmpty, "k"), "yes");
  EXPECT_EQ(getPropertyValue(withEmpty, "none"), "");

  EXPECT_EQ(makeTextItem("n", "c", "d").toString(), "<TextItem name=\"n\" caption=\"c\" description=\"d\"/>\n");
}

TEST(XmlObjectStreaming, AChildsParentRecordRefersToItsParent) {
  optstream out;
  out.writeObject(XmlObject("<a><b/></a>"));
  const unsigned char child[] = {
      0x02, 1, 0, 0, 0, 0, 0, 0, 0,   // tag, index 1, version
      1, 0, 0, 0, 'b', 0, 0, 0, 0,    // name, empty text
      0x01, 0, 0, 0, 0,               // the parent: the object of index 0
      1, 0, 0, 0,                     // level 1
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  // The sizes are 55 bytes before the child and 59 for it, 114 in all. The check comes first
  // because substr throws when its start lies past the end.
  ASSERT_EQ(out.buffer().size(), 55u + sizeof child);
  EXPECT_EQ(out.buffer().substr(55), std::string(reinterpret_cast<const char*>(child), sizeof child));
  // The length of 8 is given because the literal contains zero bytes and would otherwise stop
  // after the first byte.
  EXPECT_EQ(out.buffer().substr(47, 8), std::string("\x01\0\0\0\0\0\0\0", 8));  // one child
}

}  // namespace
