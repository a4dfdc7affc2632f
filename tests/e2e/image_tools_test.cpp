// The image tools a machine description's author runs refuse a source that says what they cannot lay
// out, naming the file and the line or value, and write no image; a sound source of the same shape builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "testsupport.h"

namespace {

struct Built {
  agenttest::RunResult run;
  bool written = false;
};

Built build(const char* tool, const testsupport::TempDir& dir, const std::string& source) {
  const agenttest::fs::path in = agenttest::fs::path(dir.path) / "source";
  const agenttest::fs::path out = agenttest::fs::path(dir.path) / "image";
  agenttest::fs::remove(out);
  agenttest::writeWholeFile(in, source);
  Built built;
  built.run = agenttest::runProgram(tool, {in.string(), out.string()}, "", {}, dir.path);
  built.written = agenttest::fs::exists(out);
  return built;
}

TEST(ImageTools, SelTimesPastTheirFieldsAreRefused) {
  testsupport::TempDir dir("seltool");
  const std::string fields = " 0020 04 01 01 01 57 10 20\n";
  const Built sound = build(OSTREL_SELIMAGE, dir, "0001 02 2026-02-28T23:59:59" + fields);
  EXPECT_EQ(sound.run.exitCode, 0) << sound.run.err;
  EXPECT_EQ(agenttest::readWholeFile(agenttest::fs::path(dir.path) / "image").substr(3, 4),
            std::string("\x7F\x81\xA3\x69", 4));  // 2026-02-28 23:59:59 UTC, little-endian
  // timegm would carry each into the next field and write another time.
  for (const char* time : {"2026-13-02T08:14:05", "2026-02-31T08:14:05", "2026-11-00T08:14:05", "2026-11-02T24:00:00",
                           "2026-11-02T08:60:05", "2026-11-02T08:14:61", "2026-11--1T08:14:05"}) {
    const Built refused = build(OSTREL_SELIMAGE, dir, std::string("0001 02 ") + time + fields);
    EXPECT_EQ(refused.run.exitCode, 1) << time;
    EXPECT_NE(refused.run.err.find(":1: not a record"), std::string::npos) << time << ": " << refused.run.err;
    EXPECT_FALSE(refused.written) << time;
  }
}

TEST(ImageTools, RoutingLinksAndRouterMustReadWhole) {
  testsupport::TempDir dir("romtool");
  const auto rom = [](const std::string& router, const std::string& links) {
    return "<rom><pir offset='0xA000' router='" + router + "'><entry bus='0' device='31' slot='0' links='" + links +
           "'/></pir></rom>";
  };
  const Built sound = build(OSTREL_ROMIMAGE, dir, rom("0:31.0", "0x60 0 0x62 99"));
  ASSERT_EQ(sound.run.exitCode, 0) << sound.run.err;
  const std::string image = agenttest::readWholeFile(agenttest::fs::path(dir.path) / "image");
  ASSERT_EQ(image.size(), 0x10000u);
  EXPECT_EQ(image.substr(0xA000 + 32 + 2, 12), std::string("\x60\xB8\xDE\x00\x00\x00\x62\xB8\xDE\x63\xB8\xDE", 12));
  const struct {
    std::string router, links;
  } refused[] = {{"0:31.0x", "0x60 0x61 0x62 0x63"}, {"0:31.0", "0x60 0x61 0x62"},
                 {"0:31.0", "0x60 0x61 0x62 0x63 0x64"}, {"0:31.0", "0x60 0x61 0x62 zz"},
                 {"0:31.0", "0x60 0x61 0x62 0x163"}, {"0:31.0", "0x60 0x61 0x62 -1"}, {"0:31.0", "0x60 0x61 0x62 6x"}};
  for (const auto& c : refused) {
    const Built built = build(OSTREL_ROMIMAGE, dir, rom(c.router, c.links));
    EXPECT_EQ(built.run.exitCode, 1) << c.router << " " << c.links;
    // The source named, then what of it does not read.
    const std::string named = (agenttest::fs::path(dir.path) / "source").string() + ": ";
    EXPECT_NE(built.run.err.find(named + (c.router == "0:31.0" ? "bad links " + c.links : "bad router " + c.router)),
              std::string::npos)
        << built.run.err;
    EXPECT_FALSE(built.written) << c.router << " " << c.links;
  }
}

TEST(ImageTools, SpdWeeksPastTheYearAreRefused) {
  testsupport::TempDir dir("spdtool");
  const std::string module = "type ddr4-rdimm\nmodule rdimm\nspeed 2400\n";
  const Built sound = build(OSTREL_SPDIMAGE, dir, module + "date 2024 53\n");
  ASSERT_EQ(sound.run.exitCode, 0) << sound.run.err;
  EXPECT_EQ(agenttest::readWholeFile(agenttest::fs::path(dir.path) / "image").substr(323, 2), "\x24\x53");
  // Two BCD digits: week 60 would read as 60, week 100 as 00.
  for (const char* week : {"54", "60", "100", "99999"}) {
    const Built refused = build(OSTREL_SPDIMAGE, dir, module + "date 2024 " + week + "\n");
    EXPECT_EQ(refused.run.exitCode, 1) << week;
    EXPECT_NE(refused.run.err.find("source:4: bad date"), std::string::npos) << week << ": " << refused.run.err;
    EXPECT_FALSE(refused.written) << week;
  }
}

TEST(ImageTools, AcpiRefusalsNameTheSource) {
  testsupport::TempDir dir("acpitool");
  const Built sound =
      build(OSTREL_ACPITABLES, dir, "<acpiTables><rsdt address='0x7FFE0000'/><facp address='0x7FFE0100'/></acpiTables>");
  EXPECT_EQ(sound.run.exitCode, 0) << sound.run.err;
  EXPECT_TRUE(sound.written);
  const Built refused = build(OSTREL_ACPITABLES, dir, "<acpiTables><rsdt address='0x7FFE0000'/><facp/></acpiTables>");
  EXPECT_EQ(refused.run.exitCode, 1);
  EXPECT_EQ(refused.run.err,
            "ostrelacpitables: " + (agenttest::fs::path(dir.path) / "source").string() + ": the facp has no address\n");
  EXPECT_FALSE(refused.written);
}

}  // namespace
