#include "vm/health.h"

#include <gtest/gtest.h>

#include "common/xmldocument.h"
#include "platform/device.h"

namespace {

TEST(Health, WithoutTheHealthLayerNothingIsAvailable) {
  EXPECT_FALSE(dvmIsHealthAvailable());
  // The board is not in the machine description: its open fails with "not found" and nothing is sent.
  EXPECT_EQ(sendBoardText("<html></html>"), platform::deviceErrorFileNotFound);

  xml::XmlElement log;
  log.parseString(BuildImlFromEventLog(0, "", false));
  EXPECT_EQ(log.getName(), "structure");
  EXPECT_EQ(log.getAttribute("name"), "imlLog");
  EXPECT_EQ(log.childCount(), 0u);
}

}  // namespace
