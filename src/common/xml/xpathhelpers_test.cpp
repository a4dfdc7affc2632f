#include "common/xml/xpathhelpers.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

namespace {

const char* const firmwareDoc =
    "<root>"
    "<dev id='1'><FIRMWARE_NAME VALUE='Power Management Controller Firmware'/></dev>"
    "<dev id='2'><FIRMWARE_NAME VALUE='Other'/></dev>"
    "<dev id='3'><FIRMWARE_NAME VALUE='Power Management Controller Firmware'/></dev>"
    "</root>";

struct Doc {
  explicit Doc(const char* text) : doc(slt::parseXmlString(text)) {}
  ~Doc() { slt::freeDocument(doc); }
  xmlDocPtr doc;
};

TEST(XPathHelpers, SelectsElementCopiesInDocumentOrder) {
  Doc d(firmwareDoc);
  auto nodes = slt::evaluateXPath("//FIRMWARE_NAME[@VALUE='Power Management Controller Firmware']/parent::*", d.doc);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(slt::getNodeAttribute("id", nodes.front()), "1");
  EXPECT_EQ(slt::getNodeAttribute("id", nodes.back()), "3");
  // Copies are detached: freeing them leaves the document intact.
  for (auto* n : nodes) {
    EXPECT_EQ(n->parent, nullptr);
    slt::freeNode(n);
  }
  auto all = slt::evaluateXPath("//dev", d.doc);
  EXPECT_EQ(all.size(), 3u);
  for (auto* n : all) slt::freeNode(n);
}

TEST(XPathHelpers, AttributesAndMissesAreNoElements) {
  Doc d(firmwareDoc);
  EXPECT_TRUE(slt::evaluateXPath("//dev/@id", d.doc).empty());
  EXPECT_TRUE(slt::evaluateXPath("//nothing", d.doc).empty());
  auto nodes = slt::evaluateXPath("//FIRMWARE_NAME", d.doc);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(slt::getNodeAttribute("value", nodes.front()), "");
  EXPECT_EQ(slt::getNodeAttribute("VALUE", nodes.front()), "Power Management Controller Firmware");
  for (auto* n : nodes) slt::freeNode(n);
}

TEST(XPathHelpers, FailuresCarryTheirTexts) {
  try {
    slt::parseXmlString("<a><b></a>");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to read the .xml file");
  }
  Doc d("<a/>");
  try {
    slt::evaluateXPath("//[", d.doc);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to evaluate xpath");
  }
}

}  // namespace
