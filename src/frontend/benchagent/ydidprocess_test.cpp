#include "frontend/benchagent/ydidprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "xmltestsupport.h"

namespace {

using testsupport::parseElement;

TEST(MergeCdmDevices, MatchesByCimIdThenNameThenDeviceId) {
  xml::XmlElement result = parseElement(
      "<diagOutput>"
      "<idResult component='libdisk.so'>"
      "<device name='Disk 1' deviceID='PCI\\1' component='libdisk.so' class='disk'><property name='own'/></device>"
      "<device name='Nic' deviceID=\"O'Brien/../x\" component='libdisk.so'/>"
      "<device name='Third' deviceID='D3' component='libdisk.so'/>"
      "</idResult>"
      "<idResult component='cdm'>"
      "<device CIMv2_DeviceID='PCI\\1' name='cdm disk' component='cdm' vendor='V'><property name='cdmProp'/></device>"
      "<device CIMv2_DeviceID='nothing' name=\"O'Brien/../x\" deviceID='zzz' component='cdm' driver='d'/>"
      "<device name='no match' deviceID='D3' component='cdm' extra='e'/>"
      "<device name='alone' deviceID='none' component='cdm'/>"
      "</idResult>"
      "</diagOutput>");
  mergeCdmDevices(result);

  xml::XmlElement* disk = result.selectFirst("idResult/device[@name='Disk 1']");
  ASSERT_NE(disk, nullptr);
  // The target keeps its own values and gains what it lacked.
  EXPECT_EQ(disk->getAttribute("component"), "libdisk.so");
  EXPECT_EQ(disk->getAttribute("CIMv2_DeviceID"), "PCI\\1");
  EXPECT_EQ(disk->getAttribute("vendor"), "V");
  ASSERT_EQ(disk->childCount(), 2u);
  EXPECT_EQ(disk->childElements()[1]->getAttribute("name"), "cdmProp");

  EXPECT_EQ(result.getValue("idResult/device[@name='Nic']/@driver"), "d");
  EXPECT_EQ(result.getValue("idResult/device[@name='Third']/@extra"), "e");

  // Only the unmatched cdm device stays in the cdm result.
  xml::ElementList left = result.selectElements("idResult[@component='cdm']/device");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->getAttribute("name"), "alone");
  EXPECT_EQ(result.selectFirst("idResult/device[@deleteMe='1']"), nullptr);
}

TEST(RemoveDisabledDevices, OnlyLoadedComponentsDisableTheirClasses) {
  xml::XmlElement config = parseElement(
      "<diagConfig>"
      "<tc name='liba.so' load='1'><device class='disk' enabled='0'/><device class=\"x']|*[@class='nic\" enabled='0'/></tc>"
      "<tc name='libb.so'><device class='nic' enabled='0'/></tc>"
      "<tc name='libc.so' load='1'><device class='' enabled='0'/><device class='nic' enabled='1'/></tc>"
      "</diagConfig>");
  const char* devices =
      "<device class='disk' component='liba.so'/><device class='nic' component='liba.so'/>"
      "<device class='disk' component='libc.so'/><device class='nic' component='libb.so'/>";
  for (const char* tag : {"diagID", "diagCatalog", "id"}) {
    const std::string wrapper = std::string(tag) == "diagCatalog" ? "catResult" : "idResult";
    xml::XmlElement result =
        parseElement("<diagOutput><" + wrapper + ">" + devices + "</" + wrapper + "></diagOutput>");
    removeDisabledDevices(tag, result, config);
    std::string left;
    for (xml::XmlElement* device : result.selectElements(wrapper + "/device"))
      left += device->getAttribute("class") + "@" + device->getAttribute("component") + " ";
    if (std::string(tag) == "id")
      EXPECT_EQ(left, "disk@liba.so nic@liba.so disk@libc.so nic@libb.so ") << tag;
    else
      EXPECT_EQ(left, "nic@liba.so disk@libc.so nic@libb.so ") << tag;
  }
}

// The job with its hooks in reach; nothing is started.
class ExclusiveJob : public YDIDProcess {
 public:
  explicit ExclusiveJob(const std::string& configText) : YDIDProcess(parseElement("<diagID/>")) {
    config.parseString(configText);
  }
  using YDIDProcess::canStartProcess;
  std::list<DiagnosticsProcessController>& queue() { return queued; }
  std::list<DiagnosticsProcessController>& runs() { return running; }
};

// A host's answer as its record holds it, around an SMBIOS section: the lines before the section, its
// start tag, a structure and a property among its children.
const std::string start = "  <processResult processID=\"7\">\n    <idResult>\n";
const std::string head = "      <structure name=\"SMBIOS\" caption=\"SMBIOS Information\">\n";
const std::string first = "        <structure type=\"0\" name=\"biosInfo\">\n"
                          "          <property name=\"vendor\" value=\"A &amp; B\"/>\n"
                          "        </structure>\n";
const std::string version = "        <property name=\"majorVersion\" value=\"3\"/>\n";

// The SMBIOS section's lines are carried over from the host's answer only where they are what the
// report's writer would write for the parsed section: otherwise none, and the tree is written.
TEST(SmbiosSectionLines, AreTheWritersLinesOrNone) {
  const std::string tail = "      <structure name=\"after\"/>\n    </idResult>\n  </processResult>\n";
  const struct {
    const char* what;
    std::string section;  // between the answer's idResult lines
    bool carried;
    bool childRemoved = false;  // the parsed section lost a child before the report was written
  } cases[] = {
      {"lines as the writer writes them", head + first + version + "      </structure>\n", true},
      {"a blank line between the children", head + first + "    \n" + version + "      </structure>\n", true},
      {"a section with one child less than its lines", head + first + version + "      </structure>\n", false, true},
      {"a start tag written otherwise", "      <structure name=\"SMBIOS\" caption='SMBIOS Information'>\n" + first +
                                            "      </structure>\n", false},
      {"a child indented otherwise", head + "         <property name=\"x\"/>\n" + first + "      </structure>\n", false},
      {"a comment among the children", head + first + "        <!-- note -->\n" + "      </structure>\n", false},
      {"a text over two lines", head + "        <property name=\"x\">one\ntwo</property>\n" + "      </structure>\n",
       false},
      {"two sections", head + first + "      </structure>\n" + head + first + "      </structure>\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = start + c.section + tail;
    xml::XmlElement parsed = parseElement(answer);
    xml::XmlElement* section = parsed.selectFirst("idResult/structure[@name='SMBIOS']");
    ASSERT_NE(section, nullptr);
    if (c.childRemoved) section->eraseChild(section->childBegin());
    // The section as the report's writer writes it, at the depth the report gives it.
    const std::string lines = smbiosSectionLines(answer, *section);
    if (c.carried)
      EXPECT_EQ(lines, section->toString());
    else
      EXPECT_EQ(lines, "");
  }
}

// The lines of the section's children are left out of a host answer's parse only where the answer
// parses whole and nothing in them is wanted from the tree (an error goes to the error log).
TEST(SmbiosStructureLines, AreTheChildrenOfAWholeAnswerOrNone) {
  const std::string close = "      </structure>\n";
  const std::string sibling = "      <structure name=\"after\">\n        <property name=\"x\"/>\n      </structure>\n";
  const std::string tail = "    </idResult>\n  </processResult>\n";
  const struct {
    const char* what;
    std::string section;  // between the answer's idResult lines
    std::string children;  // the lines left out, "" for none
  } cases[] = {
      {"lines as the writer writes them", head + first + version + close + sibling, first + version},
      {"a blank line between the children", head + first + "    \n" + version + close, first + "    \n" + version},
      {"an error among them", head + first + "        <error caption=\"x\"/>\n" + close, ""},
      {"a reference the parser refuses", head + "        <property name=\"x\" value=\"&bogus;\"/>\n" + close, ""},
      {"an empty section before a sibling", "      <structure name=\"SMBIOS\" caption=\"SMBIOS Information\"/>\n" + sibling,
       ""},
      {"a section closed early", head + close + first + close, ""},
      {"a child indented otherwise", head + "         <property name=\"x\"/>\n" + close, ""},
      {"a second start among the children", head + first + head + close + close, ""},
      {"a second section after it", head + first + close + head + first + close, ""},
      {"an end-tag line with a blank after it", head + first + "      </structure> \n" + close, ""},
      {"no end-tag line", head + first, ""},
      {"an end tag within a child's line", head + "        <property name=\"x\">y</property>\n" + close,
       "        <property name=\"x\">y</property>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = start + c.section + tail;
    const auto lines = smbiosStructureLines(answer, findSmbiosSection(answer));
    EXPECT_EQ(answer.substr(lines.first, lines.second - lines.first), c.children);
  }
}

// A section of some megabyte is judged in runs of lines as it is walked: a byte no line may hold is
// refused wherever it stands, at the start, the end or on either side of a run's end.
TEST(SmbiosSectionText, ALongSectionIsRefusedForAnyLineThatIsNoTag) {
  const std::string tail = "      </structure>\n    </idResult>\n  </processResult>\n";
  const std::size_t children = 8000;
  const auto answerWith = [&](std::size_t faulty) {
    std::string section = head;
    for (std::size_t i = 0; i < children; ++i)
      section += i == faulty ? "        <property name=\"majorVersion\" value=\"3\r\"/>\n" : version;
    return start + section + tail;
  };
  const SmbiosSectionText clean = findSmbiosSection(answerWith(children));
  ASSERT_NE(clean.end, 0u);
  EXPECT_EQ(clean.childCount, children);
  ASSERT_EQ(clean.childStarts.size(), children);
  EXPECT_EQ(clean.childStarts[1], version.size());
  // Every child near each 128 KB of the section (where a run may end), a few others.
  std::vector<std::size_t> faults{0, 1, children / 2, children - 2, children - 1};
  for (std::size_t run = 128u << 10; run < children * version.size(); run += 128u << 10)
    for (std::size_t i = run / version.size() - 4; i <= run / version.size() + 4; ++i) faults.push_back(i);
  for (const std::size_t faulty : faults) {
    SCOPED_TRACE(faulty);
    EXPECT_EQ(findSmbiosSection(answerWith(faulty)).end, 0u);
  }
}

// Read with its reader told how far it went, a section of megabytes is judged a part at a time: as a
// whole, with a line that is no tag or an error refused or noted on either side of where a part ends.
TEST(SmbiosSectionText, ASectionReadWithItsReaderToldIsJudgedAsAWhole) {
  const std::string tail = "      </structure>\n    </idResult>\n  </processResult>\n";
  const std::size_t children = (5u << 20) / version.size();
  const auto answerWith = [&](std::size_t changed, const std::string& line) {
    std::string section = head;
    for (std::size_t i = 0; i < children; ++i) section += i == changed ? line : version;
    return start + section + tail;
  };
  std::vector<std::size_t> told;
  std::string answer = answerWith(children, version);
  const xml::TextPassed passed = [&](const char* upTo) {
    ASSERT_GE(upTo, answer.data());
    ASSERT_LE(upTo, answer.data() + answer.size());
    told.push_back(static_cast<std::size_t>(upTo - answer.data()));
  };
  const SmbiosSectionText whole = findSmbiosSection(answer);
  const SmbiosSectionText inParts = findSmbiosSection(answer, passed);
  EXPECT_EQ(inParts.end, whole.end);
  EXPECT_EQ(inParts.lines, whole.lines);
  EXPECT_EQ(inParts.childStarts, whole.childStarts);
  EXPECT_FALSE(inParts.holdsError);
  ASSERT_GE(told.size(), 2u);
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(smbiosStructureLines(answer, inParts, passed).first, inParts.children);
  // The children on either side of each place the reader was told of.
  const std::vector<std::size_t> marks = told;
  for (const std::size_t mark : marks) {
    const std::size_t at = (mark - start.size() - head.size()) / version.size();
    for (std::size_t i = at - 2; i <= at + 2; ++i) {
      SCOPED_TRACE(i);
      answer = answerWith(i, "        <property name=\"majorVersion\" value=\"3\r\"/>\n");
      EXPECT_EQ(findSmbiosSection(answer, passed).end, 0u);
      answer = answerWith(i, "        <error caption=\"x\"/>\n");
      const SmbiosSectionText found = findSmbiosSection(answer, passed);
      EXPECT_TRUE(found.holdsError);
      EXPECT_EQ(smbiosStructureLines(answer, found, passed).second, 0u);
    }
  }
}

TEST(IdentificationJob, AnExclusiveHostJobStartsOnlyWhileNoneRuns) {
  ExclusiveJob job("<diagConfig><tc name='liba.so' load='1' runExclusive='1'/><tc name='libb.so' load='1'/>"
                   "<tc name=\"O'c.so\" load='1' runExclusive='1'/><cdm load='1' runExclusive='1'/></diagConfig>");
  for (const char* name : {"liba.so", "libb.so", "O'c.so", "cdm"}) job.queueHostJob(name, false);
  std::vector<DiagnosticsProcessController*> hosts;
  for (DiagnosticsProcessController& host : job.queue()) hosts.push_back(&host);
  ASSERT_EQ(hosts.size(), 4u);
  for (DiagnosticsProcessController* host : hosts) EXPECT_TRUE(job.canStartProcess(*host));

  job.runs().push_back(*hosts[1]);
  EXPECT_FALSE(job.canStartProcess(*hosts[0]));
  EXPECT_TRUE(job.canStartProcess(*hosts[1]));
  EXPECT_FALSE(job.canStartProcess(*hosts[2]));
  EXPECT_FALSE(job.canStartProcess(*hosts[3]));
}

}  // namespace
