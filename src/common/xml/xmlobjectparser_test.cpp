#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "common/config/scrambler.h"
#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

std::string parseError(const std::string& text, bool lenient = false) {
  XmlObject node;
  try {
    node.parseText(text.c_str(), nullptr, lenient);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// The message after the "XML Parsing Error (line L, position P) " prefix.
std::string parseErrorMessage(const std::string& text, bool lenient = false) {
  const std::string error = parseError(text, lenient);
  static const std::regex prefix(R"(^XML Parsing Error \(line \d+, position \d+\) )");
  std::smatch m;
  if (!std::regex_search(error, m, prefix)) return "(no prefix) " + error;
  return m.suffix();
}

TEST(XmlObjectParse, ElementsAttributesAndTextAsTheScannerReadsThem) {
  struct Case {
    const char* input;
    const char* name;
    const char* text;
    const char* attributes;  // name=value;...
    std::size_t children;
  };
  const Case cases[] = {
      {"<a x='1' X='2'/>", "a", "", "x=2;", 0},
      {"<a b='1>2'/>", "a", "", "", 0},
      {"<a>x/>y</a>", "a", "", "", 0},
      {"<a>1 &lt; 2 &#65;</a>", "a", "1 < 2 &#65;", "", 0},
      {"<a>&amp;lt;&quot;&apos;&#10;&#13;&#09;&nbsp;&</a>", "a", "&lt;\"'\n\r\t&nbsp;&", "", 0},
      {"<A>v</B>", "A", "v", "", 0},
      {"<a> x </a>", "a", " x ", "", 0},
      {"<a>x<b/>y</a>", "a", "x", "", 1},
      {"<a> <b/>x<c/></a>", "a", " <b/>x", "", 2},
      {"<a>\n  <b/>\n  <c/>\n</a>", "a", "", "", 2},
      {"  \n<a q=\"it's\" r='say \"hi\"' s='&lt;&amp;'/>", "a", "", "q=it's;r=say \"hi\";s=<&;", 0},
      {"<a><!-- <b/> --><c/></a>", "a", "", "", 1},
      {"<!-- <x/> --><a/>", "a", "", "", 0},
      {"<a x='1' / >text</a>", "a", "text", "x=1;", 0},
      {"<a b>t</a>", "a", "t", "", 0},
      {"<a\xE9t\xE9 v='\xE9'/>", "a\xE9t\xE9", "", "v=\xE9;", 0},
      {"<xml/>", "xml", "", "", 0},
      {"<a x='1\x01z' y='\xFF'/>", "a", "", "x=1?z;y=?;", 0},
      {"<a/><b/>", "a", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    XmlObject node(c.input);
    EXPECT_EQ(node.getName(), c.name);
    EXPECT_EQ(node.getText(), c.text);
    std::string attributes;
    for (const XmlAttribute& a : node.attributeList()) attributes += a.name + "=" + a.value + ";";
    EXPECT_EQ(attributes, c.attributes);
    EXPECT_EQ(node.childCount(), c.children);
  }
}

// A component reads the commands that the agent's document writer wrote: every value it is given
// must arrive as the operator typed it, whatever the writer turned into a reference.
TEST(XmlObjectParse, ReadsBackEveryValueTheDocumentWriterWrites) {
  const std::string values[] = {"`tray` and `door`", "tab\there\nline\rreturn", "<&>\"quoted\" 'single'",
                                "caf\xC3\xA9 \xE9t\xE9", "&#96; stays as typed"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    xml::XmlElement command("runTest");
    command.setAttribute("customPrompt1", value);
    command.setText(value);
    XmlObject back(command.toString());
    EXPECT_EQ(back.getAttribute("customPrompt1"), value);
    EXPECT_EQ(back.getText(), value);
  }
}

TEST(XmlObjectParse, ReturnsThePositionAfterTheElementAndLeavesNodesAloneWithoutOne) {
  XmlObject node;
  node.setName("kept");
  const char* empty = "";
  EXPECT_EQ(node.parseText(empty), empty);
  EXPECT_EQ(node.parseText("  \n\t "), nullptr);
  EXPECT_EQ(node.parseText("<!-- only a comment -->"), nullptr);
  EXPECT_EQ(node.getName(), "kept");

  const char* text = "<a>x/>y</a>";
  EXPECT_STREQ(XmlObject().parseText(text), "y</a>");
  const char* two = "<a><b/></a><c/>";
  EXPECT_STREQ(XmlObject().parseText(two), "<c/>");
}

TEST(XmlObjectParse, ProcessingInstructionsAndTheDeclaration) {
  XmlObject node("<?xml version='1.0' encoding=\"UTF-8\"?>\n<?xml-stylesheet href='s'?><a><?inner x?><b/></a>");
  ASSERT_EQ(node.getDeclarationAttributes().size(), 2u);
  EXPECT_EQ(node.getDeclarationAttribute("VERSION"), "1.0");
  EXPECT_EQ(node.getDeclarationAttribute("encoding"), "UTF-8");
  ASSERT_EQ(node.getProcessingInstructions().size(), 1u);
  EXPECT_EQ(node.getProcessingInstructions()[0], "<?xml-stylesheet href='s'?>");
  // An instruction inside content belongs to the next element.
  ASSERT_EQ(node.childCount(), 1u);
  ASSERT_EQ(node.getChildren()[0].getProcessingInstructions().size(), 1u);
  EXPECT_EQ(node.getChildren()[0].getProcessingInstructions()[0], "<?inner x?>");
  EXPECT_EQ(node.toString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet href='s'?>\n<a>\n  <?inner x?>\n  <b/>\n</a>\n");
  // "<?xml" not followed by white space is an ordinary instruction.
  XmlObject other("<?xml-model x?><a/>");
  EXPECT_TRUE(other.getDeclarationAttributes().empty());
  EXPECT_EQ(other.getProcessingInstructions().size(), 1u);
  // A declaration seen by a nested parse does not stay on the child.
  XmlObject nested("<a><?xml version='2'?><b/></a>");
  EXPECT_TRUE(nested.getChildren()[0].getDeclarationAttributes().empty());
}

TEST(XmlObjectParse, MalformedInputFailsWithTheParsersMessages) {
  struct Case {
    std::string input;
    std::string message;  // the whole message after the position prefix, up to the written node
    bool lenient;
  };
  const Case cases[] = {
      {"<1a/>", "Invalid tag name", false},
      {"<1a x='1'/>", "Invalid tag name: 1a", false},
      {"<_a>", "Invalid tag name", false},
      {"<>", "Invalid tag name", false},
      {"<!DOCTYPE x><a/>", "Invalid tag name: !DOCTYPE", false},
      {"<a><![CDATA[x]]></a>", "Invalid tag name", false},
      {"<a><?pi?></a>", "Invalid tag name", false},
      {"<a _x='1'/>", "Invalid attribute name: _x", false},
      {"<a 9='1'/>", "Invalid attribute name: 9", false},
      {"<a b c='1'/>", "Equal chracter expected: c attribute value: b tag value: a", false},
      {"<a b=1/>", "Single or double quote expected: 1 attribute: b tag value: a\n\n\n", false},
      {"x<a/>", "Left angle bracket character expected", false},
      {"\xEF\xBB\xBF<a/>", "Left angle bracket character expected", false},
      {"<a>", "Missing end tag: a", false},
      {"<a x='1'", "Missing end tag: a", false},
      {"<a", "Missing end tag: ", false},
      {"<a><b>", "Missing end tag: b", false},
      {"<a><!-- </a>", "Missing end tag: a", false},
      {"<?pi", "Missing end tag: <?", false},
      {"<a></a", "Missing Right Angle Bracket Character", false},
      {"<filter @x='1' $#y='2' _z='3'/>", "(no error)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string message = parseErrorMessage(c.input, c.lenient);
    if (c.message == "(no error)") {
      EXPECT_EQ(parseError(c.input, c.lenient), "(no error)");
    } else {
      // The node as far as parsed follows the message.
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
      if (c.message == "Invalid tag name") {
        EXPECT_NE(message.substr(0, 17), "Invalid tag name:");
      }
    }
  }
}

TEST(XmlObjectParse, ErrorsCarryLineAndPositionAndThePartialNode) {
  const std::string error = parseError("<a k='v'>\n\n<b c=1/></a>");
  EXPECT_EQ(error, "XML Parsing Error (line 3, position 7) Single or double quote expected: 1 attribute: c tag "
                   "value: b\n\n\n<b/>\n");
  const std::string outer = parseError("<a k='v'>x<b/> <c>");
  EXPECT_EQ(outer.find("XML Parsing Error (line 1, "), 0u);
  EXPECT_NE(outer.find("Missing end tag: c"), std::string::npos);
  // Every outermost parse starts counting again.
  EXPECT_EQ(parseError("<1/>").find("XML Parsing Error (line 1, position 4) "), 0u);
}

TEST(XmlObjectParse, NestingDepthIsBounded) {
  const int depth = XmlObject::maxParseDepth;
  std::string ok;
  for (int i = 0; i < depth; ++i) ok += "<a>";
  for (int i = 0; i < depth; ++i) ok += "</a>";
  XmlObject node(ok);
  const XmlObject* deepest = &node;
  int levels = 0;
  while (deepest->childCount() > 0) {
    deepest = &deepest->getChildren()[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth - 1);
  EXPECT_EQ(deepest->getLevel(), depth - 1);

  std::string tooDeep = "<a>" + ok + "</a>";
  EXPECT_EQ(parseErrorMessage(tooDeep).substr(0, 26), "Elements nested too deeply");
  std::string unclosed;
  for (int i = 0; i < 100000; ++i) unclosed += "<a>";
  EXPECT_EQ(parseErrorMessage(unclosed).substr(0, 26), "Elements nested too deeply");
}

TEST(XmlObjectWrite, TheWritersLayout) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {"<a/>", "<a/>\n"},
      {"<a>text</a>", "<a>text</a>\n"},
      {"<a><b><c/></b></a>", "<a>\n  <b>\n    <c/>\n  </b>\n</a>\n"},
      // The first child continues the text's line: blanks there would be read back as text.
      {"<a>x<b/></a>", "<a>x<b/>\n</a>\n"},
      {"<a q='&quot;&apos;'>\"'</a>", "<a q=\"&quot;'\">\"'</a>\n"},
      {"<a v='&#09;&#10;&#13;&lt;&gt;&amp;'>&#09;&#10;&#13;&lt;&gt;&amp;</a>",
       "<a v=\"&#09;&#10;&#13;&lt;&gt;&amp;\">&#09;&#10;&#13;&lt;&gt;&amp;</a>\n"},
      {"<?xml encoding='UTF-8' version='1.0'?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n"},
      {"<?xml encoding='UTF-8'?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n"},
      {"<?xml Version='1.1' standalone='yes'?><a/>", "<?xml version=\"1.1\" standalone=\"yes\"?>\n<a/>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(XmlObject(c.input).toString(), c.written);
  }

  XmlObject nameless;
  nameless.setText("t");
  nameless.addChild(XmlObject("<b/>"));
  EXPECT_EQ(nameless.toString(), "t<b/>\n");
  XmlObject bare;
  bare.setText("only");
  EXPECT_EQ(bare.toString(), "only");

  std::ostringstream out;
  out << XmlObject("<a x='1'/>");
  EXPECT_EQ(out.str(), "<a x=\"1\"/>\n");
  std::ostringstream attribute;
  escapeXmlAttribute(attribute, XmlAttribute("n", "a\"b'c"));
  escapeXmlAttribute(attribute, XmlAttribute("", "dropped"));
  EXPECT_EQ(attribute.str(), "n=\"a&quot;b'c\"");
}

// Every text written is XML 1.0: control bytes become "?", bytes that are not UTF-8 references that
// read back as the same bytes.
TEST(XmlObjectWrite, BytesXmlCannotCarryAreReplacedOrReferenced) {
  XmlObject node;
  node.setName("r");
  node.setRawAttribute("a", std::string("x\x01\0\xE9", 4));
  node.setText("\x1B\xC3\xA9\xFF");
  EXPECT_EQ(node.toString(), "<r a=\"x??&#233;\">?\xC3\xA9&#255;</r>\n");
  XmlObject back(node.toString());
  EXPECT_EQ(back.getAttribute("a"), "x??\xE9");
  EXPECT_EQ(back.getText(), "?\xC3\xA9\xFF");
}

TEST(XmlObjectWrite, ParseThenWriteRoundTripsTheWritersOwnLayout) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<?xml-stylesheet href='s.xsl'?>\n"
      "<diagConfig anySystem=\"1\">\n"
      "  <frontend debug=\"0\"/>\n"
      "  <tc name=\"libdiskbench.so\" caption=\"a &quot;b&quot; 'c' &amp; &lt;d&gt;\">\n"
      "    <testConcurrency>4</testConcurrency>\n"
      "    <note>line&#10;two&#09;tab \"q\" 'a' &amp;amp;</note>\n"
      "    <empty/>\n"
      "  </tc>\n"
      "  <mode surveyOnly=\"0\" envior=\"&#233;t&#233; \xC3\xA9\"/>\n"
      "</diagConfig>\n";
  XmlObject node(document);
  ASSERT_EQ(node.findChildren("mode").size(), 1u);
  EXPECT_EQ(node.findChildren("mode")[0]->getAttribute("envior"), "\xE9t\xE9 \xC3\xA9");
  EXPECT_EQ(node.toString(), document);
  XmlObject again(node.toString());
  EXPECT_EQ(again.toString(), document);
}

TEST(XmlObjectFiles, LoadAndSavePlainAndScrambled) {
  TempDir dir;
  XmlObject node("<?xml version='1.0'?><sysconf><APPARATUS name='HealthController' supported='no'/></sysconf>");
  const std::string plain = dir.file("sysconf.xml");
  const std::string scrambled = dir.file("sysconf.dat");
  ASSERT_TRUE(node.saveToFile(plain));
  ASSERT_TRUE(node.saveToFile(scrambled, true));

  std::string plainBytes;
  std::string scrambledBytes;
  ASSERT_TRUE(platform::readFile(plain, plainBytes));
  ASSERT_TRUE(platform::readFile(scrambled, scrambledBytes));
  EXPECT_EQ(plainBytes, node.toString());
  EXPECT_NE(scrambledBytes, plainBytes);
  // Interchangeable with the other model's scrambler: same key, same step.
  std::string expected = plainBytes;
  xml::scrambleString(expected);
  EXPECT_EQ(scrambledBytes, expected);

  XmlObject fromPlain;
  ASSERT_TRUE(fromPlain.loadFromFile(plain));
  EXPECT_EQ(fromPlain.toString(), plainBytes);
  XmlObject fromScrambled;
  ASSERT_TRUE(fromScrambled.loadFromFile(scrambled, true));
  EXPECT_EQ(fromScrambled.getValue("APPARATUS[@name='HealthController']/@supported"), "no");
  EXPECT_EQ(fromScrambled.toString(), plainBytes);
}

TEST(XmlObjectFiles, FilesThatHoldNoDocument) {
  TempDir dir;
  XmlObject node("<kept/>");
  EXPECT_FALSE(node.loadFromFile(dir.file("missing.xml")));
  EXPECT_FALSE(node.loadFromFile(dir.path));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("empty.xml"), ""));
  EXPECT_FALSE(node.loadFromFile(dir.file("empty.xml")));
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("zero.xml"), std::string("\0<a/>", 5)));
  EXPECT_FALSE(node.loadFromFile(dir.file("zero.xml")));
  EXPECT_EQ(node.getName(), "kept");

  ASSERT_TRUE(platform::writeFileAtomic(dir.file("blank.xml"), " \n\t\r\n"));
  EXPECT_TRUE(node.loadFromFile(dir.file("blank.xml")));
  EXPECT_TRUE(node.isEmpty());

  // The text ends at its first zero byte; anything after the root element is ignored.
  ASSERT_TRUE(platform::writeFileAtomic(dir.file("tail.xml"), std::string("<a>t</a><b/>\0<c/>", 17)));
  EXPECT_TRUE(node.loadFromFile(dir.file("tail.xml")));
  EXPECT_EQ(node.toString(), "<a>t</a>\n");

  ASSERT_TRUE(platform::writeFileAtomic(dir.file("bad.xml"), "<a b=1/>"));
  EXPECT_THROW(node.loadFromFile(dir.file("bad.xml")), std::runtime_error);

  // A save that cannot be written says so.
  EXPECT_FALSE(XmlObject("<a/>").saveToFile(platform::joinPath(dir.file("no-such-dir"), "a.xml")));
}

TEST(XmlObjectFiles, ScramblingStopsAtTheFirstZeroByte) {
  std::string text = "<a>" + std::string(150, 'x') + "</a>";
  std::string copy = text;
  scrambleXmlText(copy);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::strlen(copy.c_str()), copy.size());  // printable key bytes: no zero from ASCII
  unscrambleXmlText(copy);
  EXPECT_EQ(copy, text);

  char buffer[] = {'a', 'b', '\0', 'c', '\0'};
  scrambleXmlText(buffer);
  EXPECT_EQ(buffer[3], 'c');
  unscrambleXmlText(buffer);
  EXPECT_STREQ(buffer, "ab");

  // A byte that scrambles to zero ends the file there: the lead byte of "\xC3\xA9" after "<a>", with a
  // key made for it.
  const std::string saved = xml::getScrambleKey();
  xml::setScrambleKey(std::string("abc") + static_cast<char>(0x100 - 0xC3));
  XmlObject node;
  node.setName("a");
  node.setText("\xC3\xA9");
  TempDir dir;
  const bool written = node.saveToFile(dir.file("cut.dat"), true);
  xml::setScrambleKey(saved);
  ASSERT_TRUE(written);
  std::string bytes;
  ASSERT_TRUE(platform::readFile(dir.file("cut.dat"), bytes));
  EXPECT_EQ(bytes.size(), 3u);
}

}  // namespace
