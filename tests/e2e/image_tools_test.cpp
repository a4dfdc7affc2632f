// The image tools a machine description's author runs refuse a source that says what they cannot lay
// out, naming the file and the line or value, and write no image; a sound source of the same shape builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_harness.h"
#include "testsupport.h"

namespace {

// What one run of a tool left behind: its exit code and messages, and whether the image file
// existed afterwards. The tests check both, since a refusal must fail and also leave no image.
struct Built {
  agenttest::RunResult run;
  bool written = false;
};

// Source and image keep the same two names in the test's directory, so one test can call this
// repeatedly. The old image is removed first; otherwise the one from the sound build would still
// be there and make a refused source look as if it had been written.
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
  // The last second of a February with 28 days is the latest time that month can hold, so a range
  // check that is one too strict fails here.
  const Built sound = build(OSTREL_SELIMAGE, dir, "0001 02 2026-02-28T23:59:59" + fields);
  EXPECT_EQ(sound.run.exitCode, 0) << sound.run.err;
  // The record's number (0001) and type (02) take the first three bytes, so the time starts at
  // offset 3. Read little-endian the four bytes are 0x69A3817F, or 1772323199 seconds since 1970.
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
  // The links mix the accepted forms: hexadecimal, a plain 0, and decimal, where 99 must come out
  // as 0x63.
  const Built sound = build(OSTREL_ROMIMAGE, dir, rom("0:31.0", "0x60 0 0x62 99"));
  ASSERT_EQ(sound.run.exitCode, 0) << sound.run.err;
  const std::string image = agenttest::readWholeFile(agenttest::fs::path(dir.path) / "image");
  ASSERT_EQ(image.size(), 0x10000u);
  // The table's header takes 32 bytes and the entry's bus and device two more; then come four
  // groups of three bytes, a link and its little-endian IRQ mask. 0xDEB8 allows IRQs 3, 4, 5, 7, 9
  // to 12, 14 and 15. The link given as 0 is not connected, so its mask is 0 as well.
  EXPECT_EQ(image.substr(0xA000 + 32 + 2, 12), std::string("\x60\xB8\xDE\x00\x00\x00\x62\xB8\xDE\x63\xB8\xDE", 12));
  // Each row spoils one thing: text after the router, three or five links instead of four, or a
  // last link that is no number, does not fit a byte (0x163 cut to a byte would pass as 0x63), is
  // negative, or has trailing text.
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
    // The router tells which message to expect, so a row must spoil either the router or the
    // links; with both bad, only the router's message would be looked for.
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
  // This has to stop the test on failure: with no image or a short one, the substr at 323 below
  // would throw instead of reporting the tool's message.
  ASSERT_EQ(sound.run.exitCode, 0) << sound.run.err;
  // The year's last two digits and the week are stored as BCD, so 2024 week 53 gives the bytes
  // 0x24 0x53. 53 is the highest week accepted, and 54 below is the first one refused.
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
  // The whole error output is compared, not searched, so a second message or a changed word fails
  // too.
  EXPECT_EQ(refused.run.err,
            "ostrelacpitables: " + (agenttest::fs::path(dir.path) / "source").string() + ": the facp has no address\n");
  EXPECT_FALSE(refused.written);
}

// Storage pages: a value read as its first digits, 0 or all ones, a setting outside any blob, or an LBA
// that asks for terabytes (which ended the tool on an allocation failure) stops the build at its line.
TEST(ImageTools, StoragePagesThatDoNotReadStopAtTheirLine) {
  testsupport::TempDir dir("pagestool");
  const agenttest::fs::path source = agenttest::fs::path(dir.path) / "source.pages";
  const agenttest::fs::path out = agenttest::fs::path(dir.path) / "out";
  // This tool writes one file per blob into a directory, so the directory is made anew for each
  // run and holds only what that run wrote.
  const auto run = [&](const std::string& text) {
    agenttest::fs::remove_all(out);
    agenttest::fs::create_directory(out);
    agenttest::writeWholeFile(source, text);
    return agenttest::runProgram(OSTREL_SCSIPAGES, {source.string(), out.string()}, "", {}, dir.path);
  };
  const agenttest::RunResult sound = run(
      "blob a.bin\ninquiry 5 1 KORVANE DV-16S_DVD-ROM D104\nmode 08 0A FF\n"
      "blob m.bin\nmedia 512\nmbr 0 83 1 100\nstamp 2 HI\n");
  ASSERT_EQ(sound.exitCode, 0) << sound.err;
  const std::string inquiry = agenttest::readWholeFile(out / "a.bin");
  // 36 bytes of inquiry data come first, then the mode page, since both settings append to the
  // same blob.
  ASSERT_EQ(inquiry.size(), 36u + 4u);
  // Device type 5, then the removable flag 1, which is the top bit of the second byte.
  EXPECT_EQ(inquiry.substr(0, 2), std::string("\x05\x80", 2));
  // The source gives the page code 08 and the data 0A FF; the tool puts the length 02 between
  // them.
  EXPECT_EQ(inquiry.substr(36), std::string("\x08\x02\x0A\xFF", 4));
  const std::string media = agenttest::readWholeFile(out / "m.bin");
  // The highest block touched is LBA 2, so the medium is three blocks long. The partition's count
  // of 100 does not lengthen it.
  ASSERT_EQ(media.size(), 3u * 512u);
  // The partition table starts at byte 446 of the first block, and the type is the fifth byte of
  // an entry.
  EXPECT_EQ(media.substr(446 + 4, 1), "\x83");
  EXPECT_EQ(media.substr(1024, 2), "HI");

  // Each text follows a "blob b.bin" line, so it is refused for its own content and not for
  // lacking a blob. Some need a valid "media" line before the bad one. With "media 2048", LBA 9999
  // is a readable number, but the blob would reach 10000 * 2048 = 20480000 bytes, so its size is
  // what gets refused.
  const struct {
    const char* line;
    const char* error;
  } refused[] = {
      {"inquiry 1G 0 V P R", "bad type \"1G\""},
      {"inquiry 0 0 VENDORTOOLONG P R", "longer than"},
      {"mode 08 0G", "bad byte \"0G\""},
      {"mode 08 -1", "bad byte \"-1\""},
      {"raw 100", "bad byte \"100\""},
      {"at 12x 00", "bad offset \"12x\""},
      {"vpd-rotation 72O0", "bad rotation rate \"72O0\""},
      {"vpd-rotation 99999999", "bad rotation rate"},
      {"vpd-naa 123", "bad NAA \"123\""},
      {"toc-track 300 14 0", "bad track \"300\""},
      {"log 0D 0000=0G", "bad parameter value \"0G\""},
      {"log 0D 0000=00 junk", "bad parameter \"junk\""},
      {"cut 1x", "bad size \"1x\""},
      {"media 512x", "bad block size \"512x\""},
      {"media 512\nmbr 1 83 1 99999999999", "bad count"},
      {"media 512\nmbr 0 83 1 100 7", "\"7\" past the mbr setting"},
      {"media 512\nstamp abc HI", "bad LBA \"abc\""},
      {"media 512\nstamp 9999999999 X", "bad LBA"},
      {"media 2048\nstamp 9999 X", "the blob would pass"},
      {"ses-enclosure 12 V P R", "bad logical identifier \"12\""},
      {"raw 01\nblob b.bin\nraw 02\nblob b.bin", "a second blob b.bin"},
  };
  for (const auto& c : refused) {
    // The checks below do not stop the loop, so this names the row that failed.
    SCOPED_TRACE(c.line);
    const agenttest::RunResult result = run(std::string("blob b.bin\n") + c.line + "\n");
    EXPECT_EQ(result.exitCode, 1);
    // rfind with position 0 matches only at the start, so the message must open with the tool, the
    // source and a line.
    EXPECT_EQ(result.err.rfind("ostrelscsipages: " + source.string() + ": line ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
  }
  const agenttest::RunResult outside = run("inquiry 0 0 V P R\nblob b.bin\n");
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_NE(outside.err.find(": line 1: inquiry before the first blob"), std::string::npos) << outside.err;
  EXPECT_TRUE(agenttest::fs::is_empty(out));
}

}  // namespace
