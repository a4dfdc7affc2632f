#include "vm/health.h"

#include <gtest/gtest.h>

#include "common/xmldocument.h"

namespace {

TEST(Health, WithoutTheHealthLayerNothingIsAvailable) {
  EXPECT_FALSE(dvmIsHealthAvailable());

  xml::XmlElement log;
  log.parseString(BuildImlFromEventLog(0, "", false));
  EXPECT_EQ(log.getName(), "structure");
  EXPECT_EQ(log.getAttribute("name"), "imlLog");
  EXPECT_EQ(log.childCount(), 0u);
}

}  // namespace
