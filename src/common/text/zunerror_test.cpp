#include "common/text/zunerror.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "common/text/catalogtestsupport.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"

namespace {

class ZunErrorTest : public catalogtest::CatalogTest {};

std::vector<std::string> attributeNames(const XmlObject& element) {
  std::vector<std::string> names;
  for (const XmlAttribute& a : element.attributeList()) names.push_back(a.name);
  return names;
}

const std::regex ctimeForm(
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

TEST_F(ZunErrorTest, PlainErrorRendersCaptionTimeAndDefaultCode) {
  ZunError error("Disk failed", "", "");
  std::unique_ptr<XmlObject> element = error.toXml();
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->getName(), "error");
  EXPECT_EQ(attributeNames(*element), (std::vector<std::string>{"caption", "time", "errorCode"}));
  EXPECT_EQ(element->getAttribute("caption"), "Disk failed");
  EXPECT_TRUE(std::regex_match(element->getAttribute("time"), ctimeForm)) << element->getAttribute("time");
  EXPECT_EQ(element->getAttribute("errorCode"), "000000");
  EXPECT_EQ(element->getText(), "");
  EXPECT_EQ(element->childCount(), 0u);
}

TEST_F(ZunErrorTest, FullErrorWarningAndFrontendErrorRender) {
  ZunError error("Can't read", "sector 12", "seed-42");
  error.errorCode = "123456";
  error.repairAction = "Replace the disk";
  std::unique_ptr<XmlObject> element = error.toXml();
  EXPECT_EQ(attributeNames(*element), (std::vector<std::string>{"caption", "time", "errorCode", "Seed"}));
  EXPECT_EQ(element->getAttribute("caption"), "Can't read");  // untouched while localisation is off
  EXPECT_EQ(element->getAttribute("Seed"), "seed-42");
  EXPECT_EQ(element->getText(), "sector 12");
  ASSERT_EQ(element->childCount(), 1u);
  EXPECT_EQ(element->getChildren().back().getName(), "repairAction");
  EXPECT_EQ(element->getChildren().back().getText(), "Replace the disk");

  ZunError noCode("x", "", "");
  noCode.errorCode.clear();
  EXPECT_EQ(attributeNames(*noCode.toXml()), (std::vector<std::string>{"caption", "time"}));

  ZunWarning warning("Fan slow", "1200 rpm");
  std::unique_ptr<XmlObject> warningElement = warning.toXml();
  EXPECT_EQ(warningElement->getName(), "warning");
  EXPECT_EQ(attributeNames(*warningElement), (std::vector<std::string>{"caption"}));
  EXPECT_EQ(warningElement->getText(), "1200 rpm");
  EXPECT_TRUE(ZunWarning("Fan slow", "").toXml()->getText().empty());

  FrontendError frontend("Parameter outside acceptable range", "loops");
  EXPECT_EQ(frontend.seed, "");
  EXPECT_EQ(frontend.errorCode, "000000");
  std::unique_ptr<XmlObject> frontendElement = frontend.toXml();
  EXPECT_EQ(frontendElement->getName(), "error");
  EXPECT_EQ(frontendElement->findAttribute("Seed"), nullptr);

  // Thrown by value, caught by reference, copied whole.
  try {
    throw frontend;
  } catch (const ZunError& caught) {
    EXPECT_EQ(caught.caption, "Parameter outside acceptable range");
    EXPECT_EQ(caught.text, "loops");
    std::unique_ptr<XmlObject> rendered = caught.toXml();
    EXPECT_EQ(rendered->getName(), "error");
  }

  std::ostringstream out;
  out << warning;
  EXPECT_EQ(out.str(), warning.toString());
  EXPECT_NE(out.str().find("<warning caption=\"Fan slow\""), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("1200 rpm"), std::string::npos);
}

TEST_F(ZunErrorTest, RenderedCaptionIsTranslatedWithGraveAccents) {
  initLocalization("fr");
  loadMessageCatalog("common");
  EXPECT_EQ(ZunWarning("Can't open", "").toXml()->getAttribute("caption"), "Impossible d`ouvrir");
  EXPECT_EQ(ZunError("Untranslated 'x'", "", "").toXml()->getAttribute("caption"), "Untranslated `x`");
}

TEST_F(ZunErrorTest, WithoutLocalisationNothingIsRewritten) {
  loadMessageCatalog("common");
  ZunError error("Read error", "detail", "s");
  error.applyErrorTable("disk", "read");
  EXPECT_EQ(error.caption, "Read error");
  EXPECT_EQ(error.errorCode, "000000");
  EXPECT_EQ(error.repairAction, "");
  EXPECT_EQ(findErrorTableSection("disk"), nullptr);
}

struct Rewrite {
  const char* category;
  const char* operation;
  const char* caption;
  const char* expectedCaption;
  const char* expectedCode;
  const char* expectedRepair;
};

void expectRewrites(const std::vector<Rewrite>& cases) {
  for (const Rewrite& c : cases) {
    ZunError error(c.caption, "detail", "seed");
    error.applyErrorTable(c.category, c.operation);
    const std::string where = std::string(c.category) + "/" + c.operation + "/" + c.caption;
    EXPECT_EQ(error.caption, c.expectedCaption) << where;
    EXPECT_EQ(error.errorCode, c.expectedCode) << where;
    EXPECT_EQ(error.repairAction, c.expectedRepair) << where;
    EXPECT_EQ(error.text, "detail") << where;
    EXPECT_EQ(error.seed, "seed") << where;
  }
}

TEST_F(ZunErrorTest, CatalogsRewriteErrorsWithTheirFallbacks) {
  initLocalization("fr");
  loadMessageCatalog("common");
  expectRewrites({
      // the first entry of a message wins
      {"disk", "read", "Read error", "Erreur de lecture", "100001", "Remplacez le disque"},
      // the section's own "frontEnd" test, not the "frontEnd" section
      {"disk", "write", "Read error", "Erreur de lecture", "100002", ""},
      // no section: "frontEnd" section, "frontEnd" test
      {"fan", "spin", "Read error", "Erreur de lecture", "100003", "Remplacez le disque"},
      // no entry for the caption
      {"disk", "read", "Something else", "Something else", "000000", ""},
      // message and repair not translated yet: their keys; an empty code keeps the default
      {"disk", "read", "Cable loose", "Cable loose", "000000", "Check the cable"},
  });
  // A later catalog translates the placeholders; its "frontEnd" section is dropped, its new one added.
  loadMessageCatalog("extra");
  expectRewrites({
      {"disk", "read", "Cable loose", "Câble desserré", "000000", "Vérifiez le câble"},
      {"fan", "spin", "Cable loose", "Câble desserré", "200003", "Vérifiez le câble"},
      {"pump", "other", "Read error", "Erreur de lecture", "100003", "Remplacez le disque"},
      {"pump", "other", "Cable loose", "Cable loose", "000000", ""},
      // repair "replaceDisk" keeps its first definition
      {"disk", "read", "Read error", "Erreur de lecture", "100001", "Remplacez le disque"},
  });
  const ErrorTableSection* section = findErrorTableSection("disk");
  ASSERT_NE(section, nullptr);
  const ErrorTableTest* test = section->findTest("read");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->entries.size(), 3u);  // two distinct messages and one without a known message
  EXPECT_EQ(test->entries.begin()->second.message, nullptr);  // orders first
  EXPECT_EQ(findErrorTableSection("Disk"), nullptr);
}

TEST_F(ZunErrorTest, RepairOfAnEntryLeavesTheActionAloneWhenEmpty) {
  initLocalization("fr");
  loadMessageCatalog("common");
  ZunError error("Read error", "", "");
  error.repairAction = "earlier advice";
  error.applyErrorTable("disk", "write");
  EXPECT_EQ(error.repairAction, "earlier advice");
  EXPECT_EQ(error.errorCode, "100002");
}

TEST_F(ZunErrorTest, UntranslatedPlaceholdersRenderAsTheirKeys) {
  initLocalization("de");  // no string tables at all for this language
  loadMessageCatalog("common");
  ZunError error("Read error", "", "");
  error.applyErrorTable("disk", "read");
  EXPECT_EQ(error.caption, "Read error");
  EXPECT_EQ(error.errorCode, "100001");
  EXPECT_EQ(error.repairAction, "Replace the disk");
}

}  // namespace
