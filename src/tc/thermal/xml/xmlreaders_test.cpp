// The system's three XML readers (the agent's document, the configuration model, this component's tree)
// held to one another on the same texts, and each writer's text read back. Where the readers differ by
// design, the difference is listed in the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"
#include "common/xml/xmlobject.h"
#include "tc/thermal/xml/xmlparser.h"

namespace xmlreaders_test {
namespace {

// Bytes outside printable ASCII as \xNN, so that a failure shows them.
std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One form for the three trees: name{attribute=value,...}"text"[children]. Comments, CDATA sections and
// instructions, which only the agent's document keeps as nodes, are left out.
void treeOf(const xml::XmlElement& e, std::string& out) {
  out += e.getName() + "{";
  for (auto a = e.attributeBegin(); a != e.attributeEnd(); ++a) out += a->getName() + "=" + shown(a->getValue()) + ",";
  out += "}\"" + shown(e.getText()) + "\"[";
  for (auto c = e.childBegin(); c != e.childEnd(); ++c)
    if ((*c)->isElement()) treeOf(*(*c)->asElement(), out), out += " ";
  out += "]";
}

void treeOf(const XmlObject& e, std::string& out) {
  out += e.getName() + "{";
  for (auto a = e.constAttributeBegin(); a != e.constAttributeEnd(); ++a)
    out += a->getName() + "=" + shown(a->getValue()) + ",";
  out += "}\"" + shown(e.getText()) + "\"[";
  for (auto c = e.constChildBegin(); c != e.constChildEnd(); ++c) treeOf(*c, out), out += " ";
  out += "]";
}

void treeOf(const XML_Element& e, std::string& out) {
  out += e.getName() + "{";
  for (auto& a : e.getAttributes()) out += a.first + "=" + shown(a.second) + ",";
  out += "}\"" + shown(e.getText()) + "\"[";
  for (auto& c : e.getChildren()) treeOf(*c, out), out += " ";
  out += "]";
}

const std::string refused = "refused";

// Each reader: the tree, or "refused"; the writer's text of what it read into `written`.
std::string readDocument(const std::string& text, bool strict, std::string* written = nullptr) {
  xml::XmlDocument document;
  try {
    document.parseString(text, strict);
  } catch (const xml::XmlParsingError&) {
    return refused;
  }
  std::string out;
  treeOf(document, out);
  if (written) *written = document.toString();
  return out;
}

std::string readObject(const std::string& text, std::string* written = nullptr) {
  XmlObject object;
  try {
    object.parseXml(text);
  } catch (const XmlObjectParsingError&) {
    return refused;
  }
  std::string out;
  treeOf(object, out);
  if (written) *written = object.toString();
  return out;
}

std::string readThermal(const std::string& text, std::string* written = nullptr) {
  boost::shared_ptr<XML_Element> root;
  try {
    root = XML_ParserStub().parseString(text);
  } catch (const err::XML_ParsingError&) {
    return refused;
  }
  std::string out;
  treeOf(*root, out);
  if (written) {
    std::ostringstream stream;
    root->write(stream);
    *written = stream.str();
  }
  return out;
}

struct Reading {
  const char* what;
  std::string text;
  std::string alike;  // what every reader makes of it, unless listed below
  // The differences by design; empty: as alike.
  std::string document = {};
  std::string documentStrict = {};  // empty: as document
  std::string object = {};
  std::string thermal = {};
};

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += "x";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

std::string nestedTree(int depth) {
  std::string tree;
  for (int i = 1; i < depth; ++i) tree += "e{}\"\"[";
  tree += "e{}\"x\"[]";
  for (int i = 1; i < depth; ++i) tree += " ]";
  return tree;
}

const std::vector<Reading>& readings() {
  static const std::vector<Reading> table = {
      {"named references in text and values", "<a b=\"x&apos;y\" c='q&quot;&lt;&amp;lt;'>x &lt; &gt; &amp; &apos; &quot; y</a>",
       "a{b=x'y,c=q\"<&lt;,}\"x < > & ' \" y\"[]"},
      {"the writers' own character references", "<a d='t&#09;n&#10;r&#13;g&#96;'>&#09;&#10;&#13;&#96;&#233;&#128;</a>",
       "a{d=t\\x09n\\x0ar\\x0dg`,}\"\\x09\\x0a\\x0d`\\xe9\\x80\"[]"},
      // The configuration model knows only the references its files hold; the agent's document keeps a
      // reference's number modulo 256 and reads no hexadecimal; this component reads both, past 255 as UTF-8.
      {"other character references", "<a>&#65;&#x42;&#256;&#59;</a>", "",
       "a{}\"A;;;\"[]", "", "a{}\"&#65;&#x42;&#256;&#59;\"[]", "a{}\"AB\\xc4\\x80;\"[]"},
      {"references that are none", "<a>x&y &nbsp; &#65 x; &amp;lt;</a>", "a{}\"x&y &nbsp; &#65 x; &lt;\"[]",
       "a{}\"x&y &nbsp; A &lt;\"[]"},
      {"an ampersand alone in a value", "<a b='x&y'/>", "a{b=x&y,}\"\"[]", "", refused, "", refused},
      {"a less-than in a value", "<a b='<'/>", "a{b=<,}\"\"[]", "", refused, "", refused},
      {"a greater-than in a value", "<a b='>'/>", "a{b=>,}\"\"[]", "", "", "a{}\"\"[]"},
      {"both quotes", "<a b='it\"s' c=\"it's\" d = 'x'e='y'/>", "a{b=it\"s,c=it's,d=x,e=y,}\"\"[]"},
      {"UTF-8 and stray bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b='\xc3\xa9\xe9'>caf\xc3\xa9 \xe9 \xf0\x9f\x98\x80</a>",
       "a{b=\\xc3\\xa9\\xe9,}\"caf\\xc3\\xa9 \\xe9 \\xf0\\x9f\\x98\\x80\"[]"},
      {"a byte order mark", "\xef\xbb\xbf<a/>", refused},
      {"a control byte in text", "<a>\x01</a>", refused, "", "", "a{}\"\\x01\"[]"},
      {"line ends and blanks kept", "<a\r\nb = '1'\r\n>\r\n  x\t\r\n</a>", "a{b=1,}\"\\x0d\\x0a  x\\x09\\x0d\\x0a\"[]"},
      {"blanks between children", "<a>\n  <b/>\r\n  <c></c>\n</a>", "a{}\"\"[b{}\"\"[] c{}\"\"[] ]"},
      {"text then a child", "<a>x<b>y</b>\n</a>", "a{}\"x\"[b{}\"y\"[] ]"},
      // A later run is a child of its own in the agent's document, dropped by the configuration model and
      // joined to the first by this component.
      {"text around a child", "<a>x<b/>y</a>", "", "a{}\"x\"[b{}\"\"[] {}\"y\"[] ]", "", "a{}\"x\"[b{}\"\"[] ]",
       "a{}\"xy\"[b{}\"\"[] ]"},
      {"comments in every place", "<!--c--><?pi x='1'?><a><!--c-->x<!--d--><b/></a><!--e--><?pi?>",
       "a{}\"x<!--d-->\"[b{}\"\"[] ]"},
      {"nested comments", "<a><!-- <!-- --> --></a>", "a{}\"\"[]"},
      {"a comment marker in a value", "<a b='a-->b'/>", "a{b=a-->b,}\"\"[]"},
      // The configuration model has no CDATA sections.
      {"CDATA", "<a>p<![CDATA[x<y&z]]>q</a>", "a{}\"p<![CDATA[x<y&z]]>q\"[]", "", "", refused},
      // An instruction's attributes go to the open element in this component; the configuration model takes
      // an instruction before an end tag for a start tag.
      {"an instruction inside an element", "<a b='1'><?pi b='2' c='3'?></a>", "a{b=1,}\"\"[]", "", "", refused,
       "a{b=2,c=3,}\"\"[]"},
      {"a second declaration", "<?xml version='1.0'?><?xml version='1.0'?><a/>", refused, "", "", "a{}\"\"[]"},
      {"a declaration after a comment", "<!--c--><?xml version='1.0'?><a/>", "a{}\"\"[]"},
      {"empty elements", "<a><b></b><c/></a>", "a{}\"\"[b{}\"\"[] c{}\"\"[] ]"},
      {"no element at all", "<!-- only a comment -->", "{}\"\"[]"},
      {"an attribute twice", "<a b='1' c='2' b='3'/>", "a{b=3,c=2,}\"\"[]"},
      {"an attribute twice in two cases", "<a b='1' B='2'/>", "a{b=1,B=2,}\"\"[]", "", "", "a{b=2,}\"\"[]"},
      {"an attribute twice among many",
       "<a a0='0' a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9' a10='10' a11='11' a12='12' "
       "a13='13' a14='14' a15='15' a16='16' a17='17' a3='X' a0='Y'/>",
       "a{a0=Y,a1=1,a2=2,a3=X,a4=4,a5=5,a6=6,a7=7,a8=8,a9=9,a10=10,a11=11,a12=12,a13=13,a14=14,a15=15,a16=16,a17=17,}\"\"[]"},
      {"text and a root after the root", "<a/>text<b/>junk<", "a{}\"\"[]"},
      {"a zero byte ends the text", std::string("<a>x</a>\0<b/>", 13), "a{}\"x\"[]"},
      // The agent's document keeps what a cut text held; the other two refuse it.
      {"cut inside an element", "<a><b>x</b>", "a{}\"\"[b{}\"x\"[] ]", "", "", refused, refused},
      {"cut inside a comment", "<a><!-- x", "a{}\"\"[]", "", "", refused, refused},
      {"cut inside a value", "<a b='1", refused},
      {"an end tag of another name", "<A>v</B>", refused, "", "", "A{}\"v\"[]"},
      {"an end tag with a blank", "<a>x</a >", refused, "", "", "a{}\"x\"[]"},
      {"511 levels", nested(511), nestedTree(511)},
      // The configuration model holds 512 levels, the others 1024.
      {"513 levels", nested(513), nestedTree(513), "", "", refused},
      {"1024 levels", nested(1024), nestedTree(1024), "", "", refused},
      {"1025 levels", nested(1025), refused},
  };
  return table;
}

TEST(XmlReaders, ReadTheSameTextsAlikeButWhereListed) {
  for (const Reading& r : readings()) {
    SCOPED_TRACE(r.what);
    const std::string document = r.document.empty() ? r.alike : r.document;
    EXPECT_EQ(readDocument(r.text, false), document);
    EXPECT_EQ(readDocument(r.text, true), r.documentStrict.empty() ? document : r.documentStrict);
    EXPECT_EQ(readObject(r.text), r.object.empty() ? r.alike : r.object);
    EXPECT_EQ(readThermal(r.text), r.thermal.empty() ? r.alike : r.thermal);
  }
}

// The agent's document keeps a later text run and a comment or CDATA section after text as nodes of their
// own, and its writer puts each on a line of its own, which the reader takes into the text: such trees
// change with every round trip.
bool changesOnRoundTrip(const xml::XmlElement& e) {
  bool first = true;
  for (auto c = e.childBegin(); c != e.childEnd(); ++c) {
    const bool later = !first || !e.getText().empty();
    first = false;
    if (!(*c)->isElement() || (*c)->asElement()->getName().empty()) {
      if (later) return true;
      continue;
    }
    if (changesOnRoundTrip(*(*c)->asElement())) return true;
  }
  return false;
}

// The writers put a byte that XML cannot carry out as "?" (in a tree's form: \xNN below 0x20 but tab,
// line feed and carriage return).
std::string asWritten(std::string tree) {
  for (std::size_t at = tree.find("\\x"); at != std::string::npos; at = tree.find("\\x", at + 1)) {
    const int byte = std::stoi(tree.substr(at + 2, 2), nullptr, 16);
    if (byte < 0x20 && byte != 0x09 && byte != 0x0a && byte != 0x0d) tree.replace(at, 4, "?");
  }
  return tree;
}

std::vector<std::string> roundTripTexts() {
  std::vector<std::string> texts;
  for (const Reading& r : readings()) texts.push_back(r.text);
  // What the system writes: errors with their repair action, texts beside children at every depth.
  texts.push_back("<result><error caption='c' errorCode='1'>It failed.<repairAction>Reseat it.</repairAction></error></result>");
  texts.push_back("<a>x<b>y<c>z<d/></c></b></a>");
  texts.push_back("<a>\xc3\xa9&#09;&#96;<c/></a>");
  for (const char* corpus : {"xmldocument_fuzz", "xmlobject_fuzz", "thermalxml_fuzz"})
    for (const auto& entry : std::filesystem::directory_iterator(std::string(OSTREL_SOURCE_DIR) + "/tests/fuzz/" + corpus)) {
      std::ifstream in(entry.path(), std::ios::binary);
      texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return texts;
}

// Each writer's text is read back by its own reader as the tree it was written from, and written again
// the same.
TEST(XmlReaders, EachWriterIsReadBackAsWritten) {
  for (const std::string& text : roundTripTexts()) {
    SCOPED_TRACE(shown(text.substr(0, 200)));
    std::string written, again, third;
    {
      xml::XmlDocument document;
      bool read = true;
      try {
        document.parseString(text, false);
      } catch (const xml::XmlParsingError&) {
        read = false;
      }
      if (read && !changesOnRoundTrip(document)) {
        const std::string tree = readDocument(text, false, &written);
        EXPECT_EQ(readDocument(written, true, &again), asWritten(tree)) << shown(written);
        EXPECT_EQ(again, written);
      }
    }
    const std::string object = readObject(text, &written);
    if (object != refused) {
      EXPECT_EQ(readObject(written, &again), asWritten(object)) << shown(written);
      EXPECT_EQ(again, written);
    }
    const std::string thermal = readThermal(text, &written);
    if (thermal != refused && thermal != "{}\"\"[]") {
      EXPECT_EQ(readThermal(written, &again), asWritten(thermal)) << shown(written);
      EXPECT_EQ(again, written);
    }
  }
}

// What the agent writes for a component is read alike by the component's readers, and what a component
// writes back by the agent.
TEST(XmlReaders, TheWritersTextsReadAlikeEverywhere) {
  const std::vector<std::string> texts = {
      "<a b=\"x&apos;y\" c='q&quot;&lt;&amp;lt;' d='t&#09;n&#10;r&#13;g&#96;'>x &lt; &gt; &amp; ' \" ` y&#10;</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a b='\xc3\xa9\xe9'>caf\xc3\xa9 \xe9 \xf0\x9f\x98\x80</a>",
      "<a b='1' c='2'><b>x</b><c/><d e='f'>g<h/></d></a>",
      "<result><error caption='c'>It failed.<repairAction>Reseat it.</repairAction></error></result>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(shown(text));
    std::string fromDocument, fromObject, fromThermal;
    const std::string tree = readDocument(text, true, &fromDocument);
    ASSERT_EQ(readObject(text, &fromObject), tree);
    ASSERT_EQ(readThermal(text, &fromThermal), tree);
    for (const std::string* written : {&fromDocument, &fromObject, &fromThermal}) {
      SCOPED_TRACE(shown(*written));
      EXPECT_EQ(readDocument(*written, true), tree);
      EXPECT_EQ(readObject(*written), tree);
      EXPECT_EQ(readThermal(*written), tree);
    }
  }
}

}  // namespace
}  // namespace xmlreaders_test
