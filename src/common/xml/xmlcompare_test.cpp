/*
 * Checks the tree comparison on small documents parsed from literals. A comparison changes both of
 * its arguments, so each call gets freshly parsed trees, and the tests look at the result as well
 * as at what became of either tree: marks, skeletons, numbered names and the order of children.
 * The natural order by which children are paired is also tested directly.
 */
#include "common/xml/xmlcompare.h"

#include <gtest/gtest.h>

namespace {

xml::XmlDocument parsed(const std::string& text) {
  xml::XmlDocument document;
  document.parseString(text);
  return document;
}

// The text of the runtime error, or an empty string when the comparison raises none; other
// exceptions pass through.
std::string compareMessage(xml::XmlDocument& left, xml::XmlDocument& right) {
  try {
    compareXmlElements(left, right);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(XmlCompare, IdenticalDocumentsGainNothing) {
  const char* text = "<s name='r'><c name='a' v='1'>t<d/></c><c name='b'/><!--x--></s>";
  auto left = parsed(text), right = parsed(text);
  EXPECT_TRUE(compareXmlElements(left, right));
  // The comment node is still there, as the comparison drops non-element children from the left
  // tree alone.
  EXPECT_EQ(right.toString(), parsed(text).toString());
}

TEST(XmlCompare, ChangesAreMarkedAndOnlyMarkedAncestorsFollow) {
  auto left = parsed("<s><c name='a'><leaf name='x' v='1'/><leaf name='y' techDetail='1' v='1'/></c></s>");
  auto right = parsed("<s><c name='a' compareResult='changed'><leaf name='x' v='2'/>"
                      "<leaf name='y' techDetail='1' v='2'/></c></s>");
  // x is visited first and turns the mark on c into nestedChanges; y follows and replaces that.
  EXPECT_FALSE(compareXmlElements(left, right));
  auto* c = right.selectFirst("c");
  // Already marked, so not compared by content; the last change below it was a technical detail.
  EXPECT_EQ(c->getAttribute("compareResult"), "advancedNestedChanges");
  EXPECT_EQ(right.getValue("c/leaf[@name='x']/@compareResult"), "changed");
  // The root's own content is equal and it carried no mark before, so changes below it leave it
  // unmarked.
  EXPECT_FALSE(right.hasAttribute("compareResult"));

  // Attribute order does not matter; a missing attribute, a different count or text does.
  struct Case {
    const char* left;
    const char* right;
    bool equal;
  } cases[] = {{"<s a='1' b='2'/>", "<s b='2' a='1'/>", true},
               {"<s a='1'/>", "<s a='1' b='2'/>", false},
               {"<s a='1' b='2'/>", "<s a='1' c='2'/>", false},
               {"<s>t</s>", "<s>u</s>", false}};
  for (const auto& k : cases) {
    auto l = parsed(k.left), r = parsed(k.right);
    EXPECT_EQ(compareXmlElements(l, r), k.equal) << k.left << " " << k.right;
    // Each document is a lone root, so a difference puts the mark on the root itself.
    EXPECT_EQ(r.hasAttribute("compareResult"), !k.equal);
  }
}

TEST(XmlCompare, RepeatedKeysAreNumberedOnBothSides) {
  auto left = parsed("<s><c v='1'/><c v='2'/><c v='3'/></s>");
  auto right = parsed("<s><c v='1'/><c v='2'/><c v='4'/></s>");
  // Without names all three children share one key. The first keeps it, the second is named _0 and
  // the third _1, on both sides alike, so they pair by position.
  EXPECT_FALSE(compareXmlElements(left, right));
  EXPECT_EQ(right.toString(),
            "<s>\n  <c v=\"1\"/>\n  <c v=\"2\" name=\"_0\"/>\n  <c v=\"4\" name=\"_1\" compareResult=\"changed\"/>\n</s>\n");
  // The left tree gets the numbered names but no marks.
  EXPECT_EQ(left.toString(), "<s>\n  <c v=\"1\"/>\n  <c v=\"2\" name=\"_0\"/>\n  <c v=\"3\" name=\"_1\"/>\n</s>\n");
}

TEST(XmlCompare, MissingSubtreesBecomeSkeletonsAndAdditionsAreMarked) {
  auto left = parsed(
      "<s><gone name='g' caption='Gone' x='1'><k name='k1'>t</k></gone><leaf name='l'/><!--c--><same name='m'/></s>");
  auto right = parsed("<s><same name='m'/><new name='n'><sub name='q'/></new></s>");
  EXPECT_FALSE(compareXmlElements(left, right));
  // new is marked added, and so is sub when new is compared with its childless skeleton on the
  // left. gone arrives as a removed skeleton without its attribute x; adding k below it then turns
  // its mark into nestedChanges.
  EXPECT_EQ(right.toString(),
            "<s>\n"
            "  <same name=\"m\"/>\n"
            "  <new name=\"n\" compareResult=\"added\">\n"
            "    <sub name=\"q\" compareResult=\"added\"/>\n"
            "  </new>\n"
            "  <gone name=\"g\" caption=\"Gone\" compareResult=\"nestedChanges\">\n"
            "    <k name=\"k1\" compareResult=\"removed\"/>\n"
            "  </gone>\n"
            "  <leaf name=\"l\" compareResult=\"removed\"/>\n"
            "</s>\n");
  // The left side follows the right's order and loses its comments.
  std::vector<std::string> order;
  for (auto* e : left.childElements()) order.push_back(e->getName());
  EXPECT_EQ(order, (std::vector<std::string>{"same", "new", "gone", "leaf"}));
  EXPECT_EQ(left.childCount(), 4u);
}

TEST(XmlCompare, DifferentRootsFailBeforeAnyChange) {
  auto left = parsed("<a name='x'><c/></a>"), right = parsed("<b name='x'/>");
  std::string message = compareMessage(left, right);
  EXPECT_EQ(message.find("src/common/xml/xmlcompare(line "), 0u);
  EXPECT_NE(message.find("), Different tags encountered in comparison: \"a\" and \"b\"\n"), std::string::npos);
  auto l2 = parsed("<a name='x'/>"), r2 = parsed("<a name='y'/>");
  EXPECT_NE(compareMessage(l2, r2).find("Different name attributes encountered in comparison: \"x\" and \"y\"\n"),
            std::string::npos);
  // The child is still in place, as the roots are checked before any child is detached.
  EXPECT_EQ(left.childCount(), 1u);
}

TEST(XmlCompare, NaturalOrder) {
  EXPECT_LT(compareNatural("cpu2", "cpu10"), 0);
  EXPECT_GT(compareNatural("cpu10", "cpu9"), 0);
  // The numbers are equal in value, so the characters decide: 0 against 1.
  EXPECT_NE(compareNatural("a01", "a1"), 0);
  EXPECT_EQ(compareNatural("a01", "a01"), 0);
  EXPECT_LT(compareNatural("a", "ab"), 0);
  EXPECT_LT(compareNatural("a\xE9", "a"), 0);  // signed bytes: 0xE9 is negative
  EXPECT_LT(compareNatural("a\xE9", "ab"), 0);
  EXPECT_LT(compareNatural("99999999999999999999", "100000000000000000000"), 0);
  EXPECT_EQ(compareNatural("0", "0"), 0);  // runs that end together
  EXPECT_EQ(compareNatural("a00", "a00"), 0);
  // The shared zero is skipped, and the one left over stands against the end of the other text.
  EXPECT_GT(compareNatural("00", "0"), 0);
  std::string zeros(100000, '0');
  EXPECT_LT(compareNatural((zeros + "1").c_str(), (zeros + "2").c_str()), 0);
  EXPECT_EQ(compareNatural((zeros + "1").c_str(), (zeros + "1").c_str()), 0);

  // Children named by numbers pair by their value order.
  auto left = parsed("<s><c name='10'/><c name='2'/></s>"), right = parsed("<s><c name='2'/><c name='10'/></s>");
  // A different order of the same keys is no difference.
  EXPECT_TRUE(compareXmlElements(left, right));
}

TEST(XmlCompare, NamesWithAZeroByteAreKeysOfTheirOwn) {
  // "&#" at the end of a value gives a zero byte; such names differ only after it.
  xml::XmlDocument left, right;
  left.parseString("<s><c name='a&#'/><c/></s>", false);
  right.parseString("<s><c name='a&#'/><c/></s>", false);
  ASSERT_EQ(left.childElements()[0]->getAttribute("name"), std::string("a\0", 2));
  left.childElements()[1]->setAttribute("name", std::string("a\0x", 3));
  right.childElements()[1]->setAttribute("name", std::string("a\0y", 3));
  // Read as C strings, all these names are just a; comparing the whole strings keeps them apart,
  // so one child pairs and the other is missing on either side.
  EXPECT_FALSE(compareXmlElements(left, right));
  EXPECT_EQ(right.childCount(), 3u);  // "a\0y" added, "a\0x" removed
  EXPECT_EQ(left.childCount(), 3u);
}

}  // namespace
