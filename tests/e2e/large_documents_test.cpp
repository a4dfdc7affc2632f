// Documents as large as a big server makes them: the files the system wrote itself are read back up to
// the limit sized to the machine, files from outside keep 16 MB, and a FIFO or a link in place of a
// result is never read at any size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "agent_harness.h"
#include "job_harness.h"
#include "platform/files/fs.h"
#include "smbiostable.h"

namespace {

// The survey's pace is the normal build's; sanitized programs run several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::seconds surveyDeadline{180};
#else
constexpr std::chrono::seconds surveyDeadline{60};
#endif

using agenttest::AgentSandbox;
namespace fs = std::filesystem;

constexpr const char* plantedId = "999999990";

// The file record a job leaves when nobody fetched its result in time, its result padded to `bytes`.
std::string recordText(std::size_t bytes) {
  const std::string head = std::string("<processInfo processID=\"") + plantedId +
                           "\">\n  <processStatus state=\"completed\"/>\n  <processResult><diagOutput pad=\"";
  const std::string tail = "\"/></processResult>\n</processInfo>\n";
  return head + std::string(bytes - head.size() - tail.size(), 'p') + tail;
}

fs::path plantedRecord(AgentSandbox& sandbox) {
  fs::create_directories(sandbox.writeDir() / "processinfo");
  return sandbox.writeDir() / "processinfo" / (std::string("benchagent.") + plantedId + ".xml");
}

TEST(LargeDocuments, OwnFilesHaveTheMachinesLimitOutsideFilesKeep16MB) {
  AgentSandbox sandbox("largelimits");
  sandbox.useBuiltAgent();
  const std::size_t size = platform::maxDocumentBytes + 1000;
  const std::string fetch = std::string("<getProcessResult processID=\"") + plantedId + "\"/>";

  // Above 16 MB, a result the system wrote is read under the default limit...
  agenttest::writeWholeFile(plantedRecord(sandbox), recordText(size));
  auto read = sandbox.run(fetch);
  EXPECT_EQ(read.exitCode, 0) << read.out.substr(0, 300) << read.err;
  EXPECT_NE(read.out.find(std::string(size - 200, 'p')), std::string::npos) << read.out.substr(0, 300);

  // ... and refused above the setting, the refusal naming the file, its size, the limit and the setting.
  agenttest::writeWholeFile(plantedRecord(sandbox), recordText(size));
  auto refused = sandbox.run(fetch, {}, {{platform::ownFileLimitSetting, "16"}});
  EXPECT_EQ(refused.exitCode, 1) << refused.out.substr(0, 300);
  for (const std::string& told : {plantedRecord(sandbox).string(), std::to_string(size) + " bytes",
                                  std::string("limit of 16777216 bytes"), std::string(platform::ownFileLimitSetting)})
    EXPECT_NE(refused.out.find(told), std::string::npos) << told << "\n" << refused.out.substr(0, 600);
  EXPECT_LT(refused.out.size(), 2000u);

  // A link or a FIFO under the result's name is refused at any size, and nothing waits on the FIFO.
  const fs::path elsewhere = sandbox.writeDir().parent_path() / "elsewhere.xml";
  agenttest::writeWholeFile(elsewhere, recordText(1000));
  fs::remove(plantedRecord(sandbox));
  fs::create_symlink(elsewhere, plantedRecord(sandbox));
  auto linked = sandbox.run(fetch);
  EXPECT_EQ(linked.exitCode, 1) << linked.out;
  EXPECT_NE(linked.out.find("a link, which is not followed"), std::string::npos) << linked.out;
  EXPECT_EQ(linked.out.find("ppppp"), std::string::npos) << linked.out;
  fs::remove(plantedRecord(sandbox));
  ASSERT_EQ(::mkfifo(plantedRecord(sandbox).c_str(), 0600), 0);
  auto fifo = sandbox.run(fetch);
  EXPECT_NE(fifo.exitCode, -1) << "killed at the deadline: it waited on the FIFO";
  EXPECT_EQ(fifo.out.find("ppppp"), std::string::npos) << fifo.out;
  EXPECT_EQ(fifo.out.find("<diagOutput"), std::string::npos) << fifo.out;
  fs::remove(plantedRecord(sandbox));

  // A machine description from outside above 16 MB: refused, naming the file and the fixed limit.
  sandbox.setMachine(agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B") + std::string(size, ' '));
  auto outside = sandbox.run("<getTestLog/>");
  EXPECT_EQ(outside.exitCode, 1) << outside.out.substr(0, 300);
  for (const std::string& told : {(sandbox.machineDir() / "machine.xml").string(), std::string("limit of 16777216 bytes")})
    EXPECT_NE(outside.out.find(told), std::string::npos) << told << "\n" << outside.out.substr(0, 600);
}

// 48 more DDR4 modules beside the default's sixteen, 24 per processor in sockets 10-33 (the ninth stays
// empty), each on an SPD bus of its own processor's: SMBIOS memory devices with their socket and SPD
// address records, the arrays widened to 33 sockets, and the machine's sockets answering from the
// default's image.
struct AddedModules {
  std::string structures, sockets;
};
AddedModules addedModules(int perProcessor) {
  AddedModules added;
  char text[2048];
  int index = 18;
  for (int processor = 1; processor <= 2; ++processor)
    for (int dimm = 10; dimm < 10 + perProcessor; ++dimm) {
      const unsigned handle = 0x1500 + (processor - 1) * 0x40 + dimm;
      const int bus = 6 + (dimm - 10) / 8 + (processor - 1) * 3;
      const unsigned address = 0xA0 + 2 * ((dimm - 10) % 8);
      std::snprintf(text, sizeof text,
                    "<structure type=\"17\" handle=\"0x%04X\" length=\"0x28\"><word offset=\"0x04\" value=\"0x%04X\"/>"
                    "<word offset=\"0x06\" value=\"0xFFFE\"/><word offset=\"0x08\" value=\"72\"/><word offset=\"0x0A\" value=\"64\"/>"
                    "<word offset=\"0x0C\" value=\"0x4000\"/><byte offset=\"0x0E\" value=\"0x09\"/><byte offset=\"0x0F\" value=\"0\"/>"
                    "<string offset=\"0x10\">PROC %d DIMM %d</string><string offset=\"0x11\">CPU %d</string>"
                    "<byte offset=\"0x12\" value=\"0x1A\"/><word offset=\"0x13\" value=\"0x2080\"/><word offset=\"0x15\" value=\"2400\"/>"
                    "<string offset=\"0x17\">Sarvelle</string><string offset=\"0x18\">SV%07X</string>"
                    "<string offset=\"0x19\">DIMM%d%d-AT</string><string offset=\"0x1A\">SV-16G2400R</string>"
                    "<byte offset=\"0x1B\" value=\"0x02\"/><word offset=\"0x20\" value=\"2133\"/><word offset=\"0x22\" value=\"1200\"/>"
                    "<word offset=\"0x24\" value=\"1200\"/><word offset=\"0x26\" value=\"1200\"/></structure>\n"
                    "<structure type=\"202\" handle=\"0x%04X\" length=\"0x08\"><word offset=\"0x04\" value=\"0x%04X\"/>"
                    "<bytes offset=\"0x06\" hex=\"FF %02X\"/></structure>\n"
                    "<structure type=\"227\" handle=\"0x%04X\" length=\"0x0B\"><word offset=\"0x06\" value=\"0x%04X\"/>"
                    "<bytes offset=\"0x08\" hex=\"%02X %02X %02X\"/></structure>\n",
                    handle, 0x1000 + processor - 1, processor, dimm, processor, processor * 100 + dimm, processor, dimm,
                    0xCB00 + handle - 0x1500, handle, dimm, 0xE400 + handle - 0x1500, handle, bus, address, processor - 1);
      added.structures += text;
      std::snprintf(text, sizeof text,
                    "<socket index=\"%d\" processor=\"%d\" dimm=\"%d\" handle=\"0x%04X\" i2cBus=\"%d\" i2cAddress=\"0x%02X\" "
                    "spdFile=\"spd/rdimm.bin\" temperature=\"01 70\"/>\n",
                    index++, processor, dimm, handle, bus, address);
      added.sockets += text;
    }
  return added;
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A large server, described at test time from the default machine: 196 more disks on thirteen SCSI
// adapters (200 on the SAS and SCSI adapters), 48 more memory modules (64), a SEL of 65,534 records (the
// most IPMI allows; ids 0000h and FFFFh are reserved), made by the project's SEL tool, and 10,000 more IML
// entries.
class LargeServer : public jobtest::JobSandbox {
 public:
  LargeServer()
      : JobSandbox("largeserver",
                   jobtest::componentConfig("<tc name=\"librambench.so\" load=\"1\"/>"
                                            "<tc name=\"libinventorybench.so\" load=\"1\"/>"
                                            "<tc name=\"libdiskbench.so\" load=\"1\"/><survey includeIML=\"1\"/>"),
                   BuiltAgent{}) {
    fs::remove_all(machineDir());
    fs::copy(fs::path(OSTREL_BIN_DIR) / "machine", machineDir(), fs::copy_options::recursive);
    std::string machine = agenttest::readWholeFile(machineDir() / "machine.xml");
    std::string adapters;
    for (int disk = 0; disk < addedDisks; ++disk) {
      if (disk % 16 == 0) {
        if (disk > 0) adapters += "</controller>\n";
        adapters += "<controller kind=\"scsi\" bus=\"" + std::to_string(40 + disk / 16) + "\" device=\"0\" function=\"0\" port=\"" +
                    std::to_string(10 + disk / 16) + "\">\n";
      }
      adapters += "<target bus=\"0\" target=\"" + std::to_string(disk % 16) + "\" lun=\"0\" type=\"disk\" drive=\"" +
                  std::to_string(12 + disk) +
                  "\" blocks=\"585937500\" blockSize=\"512\" inquiryFile=\"storage/sas300.inq\" "
                  "vpdFile=\"storage/sas300.vpd\" modeFile=\"storage/sas300.mode\" logFile=\"storage/sas300.log\"/>\n";
    }
    adapters += "</controller>\n";
    machine.insert(machine.find("</storage>"), adapters);
    std::string iml;
    for (int entry = 0; entry < addedImlEntries; ++entry)
      iml += "<iml class=\"15\" code=\"2\" severity=\"2\" time=\"2026-12-01 10:00\" text=\"Maintenance note " +
             std::to_string(entry) + "\"/>\n";
    machine.insert(machine.find("</healthDriver>"), iml);
    const AddedModules modules = addedModules(addedModulesPerProcessor);
    machine.insert(machine.find("</memory>"), modules.sockets);
    setMachine(machine);
    std::string table = replacedAll(agenttest::readWholeFile(machineDir() / "smbios.xml"),
                                    "<word offset=\"0x0D\" value=\"9\"/>", "<word offset=\"0x0D\" value=\"33\"/>");
    table.insert(table.rfind("<structure type=\"127\""), modules.structures);
    const std::vector<std::uint8_t> dump = smbiostable::buildFromXml(table);
    agenttest::writeWholeFile(machineDir() / "smbios.bin", std::string(dump.begin(), dump.end()));
    std::string sel;
    char line[80];
    for (unsigned id = 1; id <= selRecords; ++id) {
      std::snprintf(line, sizeof line, "%04X 02 2026-11-02T08:14:05 0020 04 01 01 01 57 4A 46\n", id);
      sel += line;
    }
    agenttest::writeWholeFile(root() / "sel.txt", sel);
    const std::string build = std::string(OSTREL_SELIMAGE) + " " + (root() / "sel.txt").string() + " " +
                              (machineDir() / "sel.bin").string();
    EXPECT_EQ(std::system(build.c_str()), 0) << build;
  }
  fs::path root() const { return agentDir().parent_path(); }
  static constexpr int addedDisks = 196;
  static constexpr int addedImlEntries = 10000;
  static constexpr int addedModulesPerProcessor = 24;
  static constexpr unsigned selRecords = 65534;
};

// The distinct names that follow `prefix` up to their closing quote.
std::set<std::string> namesStarting(const std::string& text, const std::string& prefix) {
  std::set<std::string> names;
  for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const auto begin = at + prefix.size();
    names.insert(text.substr(begin, text.find('"', begin) - begin));
  }
  return names;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST(LargeDocuments, ALargeServersSurveyCompletesAndHoldsEveryDevice) {
  LargeServer sandbox;
  const auto begun = std::chrono::steady_clock::now();
  const std::string id = sandbox.start("<diagID surveyCapture=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(120)).getAttribute("state"), "completed");
  agenttest::RunResult fetched = sandbox.run("<getProcessResult processID=\"" + id + "\"/>");
  ASSERT_EQ(fetched.exitCode, 0) << fetched.out.substr(0, 500);
  const fs::path resultFile = sandbox.root() / "result.xml";
  agenttest::writeWholeFile(resultFile, fetched.out);
  for (const fs::path& file : {resultFile, sandbox.writeDir() / "survey.lastsession.xml"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
    const std::string text = agenttest::readWholeFile(file);
    // The default machine's two SAS disks, its array controller's six SAS drives and every added disk; the
    // default's log and every added entry.
    EXPECT_EQ(occurrences(text, "class=\"sasDisk\""), 2u + 6u + LargeServer::addedDisks);
    EXPECT_EQ(occurrences(text, "Maintenance note "), std::size_t{LargeServer::addedImlEntries});
    // The default's sixteen modules and every added one, each decoded from its SPD.
    const std::set<std::string> modules = namesStarting(text, "<structure name=\"serialPresenceDetect_");
    EXPECT_EQ(modules.size(), 16u + 2 * LargeServer::addedModulesPerProcessor);
    EXPECT_EQ(modules.count("2_33"), 1u);
  }
  // The whole SEL is read: its records, one event over and over, are counted in one entry.
  agenttest::RunResult sel = sandbox.run("<selGetLog/>");
  EXPECT_EQ(sel.exitCode, 0) << sel.out.substr(0, 500);
  EXPECT_EQ(occurrences(sel.out, "<structure "), 2u) << sel.out.substr(0, 500);
  EXPECT_NE(sel.out.find("caption=\"Count\" value=\"" + std::to_string(LargeServer::selRecords) + "\""), std::string::npos)
      << sel.out.substr(0, 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, surveyDeadline);
  sandbox.expectNothingLeft();
}

}  // namespace
