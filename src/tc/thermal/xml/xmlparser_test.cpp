/*
 * Checks XML_ParserStub against literal texts, two data files and libxml2. One table of malformed
 * texts serves two tests: parseString must refuse each text with the exact message and place, and
 * parseFile must do the same and add the file's path, while libxml2's own verdict is held against
 * the row's flag. refusalOf turns the thrown error into a plain value for these comparisons. For
 * accepted texts the tests look at names, attributes, text and children directly, or bring this
 * parser's tree and libxml2's into one string form through the two canonical overloads. The rest
 * covers the nesting bound, ownership of elements, empty input and descrambling.
 */
#include "tc/thermal/xml/xmlparser.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include "common/config/scrambler.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/inputerrors.h"
#include "testsupport.h"
#include "wellformed.h"

namespace {

using namespace std::string_literals;

// What an XML_ParsingError held, copied out so that it can be compared after the exception is
// gone; printed is the whole output of its print method.
struct Refusal {
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
  std::string lineText;
  std::string fileName;
  std::string printed;
};

// A parse that succeeds gives "no error" with zero places, so the caller's comparison fails with a
// readable message. Exceptions of other types are not caught here and fail the test by themselves.
Refusal refusalOf(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const err::XML_ParsingError& e) {
    std::ostringstream printed;
    e.print(printed);
    return {e.getMessage(), e.getLine(), e.getColumn(), e.getLineText(), e.getFileName(), printed.str()};
  }
  return {"no error", 0, 0, "", "", ""};
}

struct Malformed {
  std::string text;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
  // libxml2 reads a few that this parser's narrower syntax refuses.
  bool libxml2Refuses = true;
};

// Each refused by our parser with this message and place.
const Malformed malformed[] = {
    {"junk<a/>", "Missing left bracket character ('<')", 1, 1},
    {"\xEF\xBB\xBF<a/>", "Missing left bracket character ('<')", 1, 1, false},
    {"<a>x\x01y</a>", "Illegal XML character", 1, 5},
    {"<a>\n  <b></c>\n</a>", "Wrong element tagname in close tag", 2, 9},
    {"</a>", "Wrong element tagname in close tag", 1, 4},
    {"<a></a >", "Missing right bracket character ('>')", 1, 7, false},
    {"<?xml?><a/>", "Illegal character in element name or attribute name", 1, 6},
    {"<?xml version='1.0'?><?xml version='1.0'?><a/>", "Multiple XML declarations", 1, 27},
    {"<?p x='1'?><?xml version='1.0'?><a/>", "XML declaration not at the beginning of document", 1, 17},
    {"<a b='<'/>", "Illegal XML character", 1, 7},
    {"<a b='&#x41;'/>", "Illegal XML character", 1, 7, false},
    {"<a b c='1'/>", "Missing equal character ('=')", 1, 6},
    {"<a b=1/>", "Missing open quote (' or \")", 1, 6},
    {"<a 1='x'/>", "Illegal first character in element tagname or attribute name", 1, 8},
    {"<!DOCTYPE a>\n<a/>", "Illegal first character in element tagname or attribute name", 1, 2, false},
    {"<!DOCTYPE>\n<a/>", "Illegal first character in element tagname or attribute name", 1, 2},
    {"<a>&#1114112;</a>", "Character reference to no character: &#1114112;", 1, 14},
    {"<a>\n<b>text", "Missing end tag of element 'b'", 2, 8},
    {"<a><!-- never closed", "Missing end tag of element 'a'", 1, 21},
    {"<!-- before the root\n never closed", "Missing end of comment or CDATA section", 2, 14},
    {"<![CDATA[ x", "Missing end of comment or CDATA section", 1, 12},
};

TEST(XmlParser, RefusesMalformedTextsWithTheExactPlaceAndPrint) {
  XML_ParserStub parser;
  for (const Malformed& m : malformed) {
    const Refusal r = refusalOf([&] { parser.parseString(m.text); });
    EXPECT_EQ(r.message, m.message) << m.text;
    EXPECT_EQ(r.line, m.line) << m.text;
    EXPECT_EQ(r.column, m.column) << m.text;
    EXPECT_EQ(r.fileName, "") << m.text;
    // The line up to the column, and the caret under it.
    const std::size_t shown = std::min<std::size_t>(m.column - 1, r.lineText.size() ? r.lineText.size() - 1 : 0);
    // Only what follows the first printed line is compared, since that line begins with the
    // thrower. If the print had no newline at all, npos + 1 would be 0 and the whole output would
    // be compared, and fail.
    EXPECT_EQ(r.printed.substr(r.printed.find('\n') + 1), r.lineText + "\n" + std::string(shown, ' ') + "^\n")
        << m.text;
    // An empty answer means that libxml2 accepts the text. This keeps the table honest about which
    // refusals are plain XML errors and which come from this parser's narrower syntax.
    EXPECT_EQ(testsupport::wellFormedProblem(m.text) != "", m.libxml2Refuses) << m.text;
  }
}

TEST(XmlParser, PrintsTheThrowerPlaceAndMessageFirst) {
  XML_ParserStub parser;
  // The last line has two blanks, three characters of "<c>" and four of "</x>", so its closing '>'
  // is column 9 and the caret stands after eight blanks.
  const Refusal r = refusalOf([&] { parser.parseString("<a>\n<b>\n  <c></x>"); });
  EXPECT_EQ(r.lineText, "  <c></x>");
  // The comparison starts at ": line="; the check below covers the first words, and what the
  // thrower's place says in between is left open.
  EXPECT_EQ(r.printed.substr(r.printed.find(": line=")),
            ": line=3, column=9, filename=, Wrong element tagname in close tag\n  <c></x>\n        ^\n");
  // rfind with position 0 can match at the very start only, which makes this a test of the prefix.
  EXPECT_EQ(r.printed.rfind("XML_ParsingError thrown by ", 0), 0u);
}

TEST(XmlParser, BuildsTheTreeFromTheEvents) {
  XML_ParserStub parser;
  // The text after the root's end tag, with its two stray brackets, must be ignored and not
  // refused.
  const auto root = parser.parseString(
      "<?xml version='1.0'?>\n<!-- c -->\n<r a='&lt;&amp;' b=\"2\" a='x'>\n text <c>in</c> more <![CDATA[<k>]]> \n"
      "<?pi p='v'?><d/>&#321;&#65;</r> trailing <<");
  EXPECT_EQ(root->getName(), "r");
  // The second a='x' overwrites the value of the first but keeps its place ahead of b. The
  // instruction inside the root adds p at the end.
  const XML_Element::AttributeList attributes = {{"a", "x"}, {"b", "2"}, {"p", "v"}};
  EXPECT_EQ(root->getAttributes(), attributes);
  // The runs on both sides of <c> are joined, which leaves two blanks before "more", and the CDATA
  // section stays in the text with its markup. Reference 321 is 0x141, in UTF-8 the bytes C5 81,
  // and 65 is "A". That letter is a literal of its own because "\x81A" would be read as one longer
  // hexadecimal escape.
  EXPECT_EQ(root->getText(), "\n text  more <![CDATA[<k>]]> \n\xC5\x81" "A");
  const XML_Element::ElementList children = root->getChildren();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->getName(), "c");
  EXPECT_EQ(children[0]->getText(), "in");
  EXPECT_EQ(children[1]->getName(), "d");
  // An instruction's attribute that the element has already takes its place; a new one comes last.
  const XML_Element::AttributeList replaced = {{"a", "3"}, {"b", "2"}, {"c", "4"}};
  EXPECT_EQ(parser.parseString("<r a='1' b='2'><e/><?pi a='3' c='4'?></r>")->getAttributes(), replaced);
}

TEST(XmlParser, KeepsEachTextThroughDeeperElements) {
  // An element's text that held a reference, or came in runs, is gathered while deeper elements than any
  // before open and close.
  struct Case {
    const char* text;
    const char* rootText;
    const char* firstChildText;
  };
  // In the second row the root's text is "x" before and "w" after the child, and the child's is
  // "y" with the decoded "A", then "z" once <c> has closed. A buffer shared between depths without
  // care would lose or mix these parts.
  const Case cases[] = {
      {"<a>1&amp;<b><c><d><e f='&lt;'/></d></c></b>2</a>", "1&2", ""},
      {"<a>x<b>y&#65;<c><d><e/></d></c>z</b>w</a>", "xw", "yAz"},
      {"<a><b>only<c><d>&gt;</d></c></b></a>", "", "only"},
  };
  XML_ParserStub parser;
  for (const Case& c : cases) {
    const auto root = parser.parseString(c.text);
    EXPECT_EQ(root->getText(), c.rootText) << c.text;
    ASSERT_EQ(root->getChildren().size(), 1u) << c.text;
    EXPECT_EQ(root->getChildren()[0]->getText(), c.firstChildText) << c.text;
  }
  // Four steps down from <a>, through b, c and d, reach <e>, whose value held a reference at the
  // deepest level.
  EXPECT_EQ(parser.parseString(cases[0].text)->getChildren()[0]->getChildren()[0]->getChildren()[0]->getChildren()[0]
                ->getAttributes(),
            (XML_Element::AttributeList{{"f", "<"}}));
}

TEST(XmlParser, ParsedElementsTakeChangesAndOutliveTheirRoot) {
  XML_ParserStub parser;
  const std::string text = "<r a='1' b='&lt;'>t<c x='y'>in</c>u<d/></r>";
  auto root = parser.parseString(text);
  const XML_Element::ElementList children = root->getChildren();
  ASSERT_EQ(children.size(), 2u);
  // An attribute that exists keeps its place and takes the new value, while "n" is new and goes
  // last. These calls change an element whose contents came from the parser, so parsed and added
  // parts have to work together.
  root->setAttribute("a", "2");
  root->setAttribute("n", "3");
  root->appendText("v");
  root->addChild("e")->setAttribute("k", "l");
  EXPECT_EQ(root->getName(), "r");
  EXPECT_EQ(root->getAttributes(), (XML_Element::AttributeList{{"a", "2"}, {"b", "<"}, {"n", "3"}}));
  EXPECT_EQ(root->getText(), "tuv");
  const XML_Element::ElementList changed = root->getChildren();
  ASSERT_EQ(changed.size(), 3u);
  // The children are the same objects as before the change.
  EXPECT_EQ(changed[0], children[0]);
  // Comparing the shared pointers tests identity and not equal contents: a handle taken before
  // addChild must still refer to the element in the tree.
  EXPECT_EQ(changed[1], children[1]);
  std::ostringstream written;
  root->write(written);
  // The model does not keep where text stood between children, so the "u" that followed <c> is
  // written ahead of it. The first child comes directly after the text, and later ones start
  // indented lines of their own.
  EXPECT_EQ(written.str(), "<r a=\"2\" b=\"&lt;\" n=\"3\">tuv<c x=\"y\">in</c>\n  <d/>\n  <e k=\"l\"/>\n</r>\n");

  // A child kept alone keeps its subtree when the rest of the tree is gone.
  boost::shared_ptr<XML_Element> kept = parser.parseString("<r><s a='&amp;'>x<t u='v'/></s></r>")->getChildren()[0];
  // The kept child comes from a second tree, whose root was held here by a temporary that ended
  // with the statement above. Dropping the first root as well leaves the checks below with nothing
  // but the child's own hold on its data.
  root.reset();
  EXPECT_EQ(kept->getName(), "s");
  EXPECT_EQ(kept->getAttributes(), (XML_Element::AttributeList{{"a", "&"}}));
  EXPECT_EQ(kept->getText(), "x");
  ASSERT_EQ(kept->getChildren().size(), 1u);
  EXPECT_EQ(kept->getChildren()[0]->getAttributes(), (XML_Element::AttributeList{{"u", "v"}}));
  std::ostringstream keptWritten;
  kept->write(keptWritten);
  // The decoded "&" has to be escaped again on writing.
  EXPECT_EQ(keptWritten.str(), "<s a=\"&amp;\">x<t u=\"v\"/>\n</s>\n");
}

TEST(XmlParser, TextsWithoutAnElementGiveTheEmptyNamedElement) {
  XML_ParserStub parser;
  for (const std::string& text : {""s, " \n "s, "<?xml version='1.0'?>"s, "<!-- only -->"s, "<?p x='1'?>"s}) {
    const auto root = parser.parseString(text);
    // Stops the test on an empty pointer, since the next lines dereference it.
    ASSERT_TRUE(root) << text;
    EXPECT_EQ(root->getName(), "");
    EXPECT_TRUE(root->getAttributes().empty());
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_EQ(root->getText(), "");
  }
  // A zero byte ends the text.
  EXPECT_EQ(parser.parseString("<a/>\0junk"s)->getName(), "a");
}

// 1024 open elements are the most that is accepted.
TEST(XmlParser, RefusesNestingPastTheBound) {
  XML_ParserStub parser;
  std::string deep;
  for (int i = 0; i < 1024; ++i) deep += "<a>";
  for (int i = 0; i < 1024; ++i) deep += "</a>";
  EXPECT_EQ(parser.parseString(deep)->getName(), "a");
  // One more start tag makes 1025. The text also lacks an end tag, so a parser without the bound
  // would still refuse it, but with another message; that is why the message is compared.
  EXPECT_EQ(refusalOf([&] { parser.parseString("<a>" + deep); }).message, "Elements nested too deeply");
}

TEST(XmlParser, DescramblesWhatTheSharedScramblerMade) {
  std::string text = "<r a='1'>\0\x7F\xFF" + std::string(70, 'z') + "</r>";
  const std::string plain = text;
  xml::scrambleString(text);
  // Without this, a scrambler and a descrambler that both did nothing would pass the round trip.
  ASSERT_NE(text, plain);
  XML_ParserStub::descramble(text);
  EXPECT_EQ(text, plain);
  // Seventy bytes use the key's 67 and then its first three again.
  std::string zeros(70, '\0');
  // Taking a key byte from zero leaves that byte negated modulo 256, so the result shows the key
  // itself: a key byte of 1 would give 255.
  XML_ParserStub::descramble(zeros);
  const std::string& key = xml::getScrambleKey();
  // Place 66 uses the key's last byte, and places 67 to 69 use its bytes 0 to 2. Both sides are
  // brought to unsigned char, so that the sign of char does not matter.
  for (std::size_t i = 0; i < zeros.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(zeros[i]), static_cast<unsigned char>(-key[i % 67]) & 0xFF) << i;
}

}  // namespace

namespace {

// One element as "name[a=v,...]{text}(children)": the text is what this model keeps, the element's
// own text runs that are not blank only.
std::string canonical(const XML_Element& e) {
  std::string out = e.getName() + "[";
  // Attributes are written in the order the element holds them, without sorting, so the comparison
  // with libxml2 also checks their order.
  for (const auto& a : e.getAttributes()) out += a.first + "=" + a.second + ",";
  out += "]{" + e.getText() + "}(";
  for (const auto& child : e.getChildren()) out += canonical(*child);
  return out + ")";
}

// The same form built from a libxml2 element, which must not be null. Comments and CDATA sections
// are nodes of other types and are passed over.
std::string canonical(xmlNodePtr node) {
  std::string out = reinterpret_cast<const char*>(node->name) + std::string("[");
  for (xmlAttrPtr a = node->properties; a; a = a->next) {
    // The returned string belongs to the caller and goes back through xmlFree. It is null for an
    // empty value such as z='', hence the fallback to "" below.
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    out += reinterpret_cast<const char*>(a->name) + std::string("=") + (value ? reinterpret_cast<char*>(value) : "") + ",";
    xmlFree(value);
  }
  // Text and children are gathered apart because libxml2 lists them mixed, while the form puts an
  // element's whole text ahead of its children.
  std::string text;
  std::string children;
  for (xmlNodePtr c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      children += canonical(c);
    } else if (c->type == XML_TEXT_NODE) {
      const std::string run = reinterpret_cast<const char*>(c->content);
      // Runs of nothing but blanks, such as the indentation between elements, are dropped as this
      // component's model does. A run with any other character is kept whole, outer blanks
      // included.
      if (run.find_first_not_of(" \t\r\n") != std::string::npos) text += run;
    }
  }
  return out + "]{" + text + "}(" + children + ")";
}

// Gives "refused" when libxml2 cannot read the text; no tree's form can equal that, as each
// contains brackets. The name "doc.xml" only labels the document, and the flags forbid network
// access and keep messages off the error output.
std::string libxml2Canonical(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return "refused";
  std::string out = canonical(xmlDocGetRootElement(doc));
  // The nodes belong to the document, so it is freed only after the string has been built.
  xmlFreeDoc(doc);
  return out;
}

TEST(XmlParser, ReadsWellFormedFilesAsLibxml2Does) {
  const std::string inline_[] = {
      "<r b='2' a=\"1\" c='&quot;&apos;&lt;&gt;&amp;'>\n  <x>one &amp; two</x>\n  <y z=''/>\n  tail\n</r>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\xC3\xA9&#8364;<a.b_c d-e='f'/></r>",
      "<r>\r\n<s>  spaced  </s>\r\n</r>",
  };
  XML_ParserStub parser;
  for (const std::string& text : inline_) EXPECT_EQ(canonical(*parser.parseString(text)), libxml2Canonical(text)) << text;
  for (const char* file : {"data/diagconfig.xml", "data/allboards.xml"}) {
    const std::string text = testsupport::readTextFile(std::string(OSTREL_SOURCE_DIR) + "/" + file);
    // Stops at an empty text, so that absent data does not show up as a difference between the two
    // parsers.
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_EQ(canonical(*parser.parseString(text)), libxml2Canonical(text)) << file;
  }
}

}  // namespace

namespace {

TEST(XmlParser, NamesTheFileInItsRefusalsAndEvent) {
  testsupport::TempDir dir("thermalparser");
  const std::string path = dir.path + "/data.xml";
  XML_ParserStub parser;
  for (const Malformed& m : malformed) {
    testsupport::writeTextFile(path, m.text);
    TextFileAccessor file(path);
    const Refusal r = refusalOf([&] { parser.parseFile(file, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false); });
    EXPECT_EQ(r.message, m.message) << m.text;
    EXPECT_EQ(r.line, m.line) << m.text;
    EXPECT_EQ(r.column, m.column) << m.text;
    EXPECT_EQ(r.fileName, path) << m.text;
    EXPECT_NE(r.printed.find(", filename=" + path + ", " + m.message + "\n"), std::string::npos) << r.printed;
    // The command-line checker reads the same file as the in-process one does.
    const int status = std::system(("xmllint --noout --nonet '" + path + "' >/dev/null 2>&1").c_str());
    // A shell that cannot find xmllint also returns a nonzero status, so the rows marked false
    // need the tool to be installed.
    EXPECT_EQ(status != 0, m.libxml2Refuses) << m.text;
  }
  testsupport::writeTextFile(path, "<a>\n  <b x=1/>\n</a>");
  TextFileAccessor file(path);
  try {
    parser.parseFile(file, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false);
    // Without a throw the checks in the handler would not run, so reaching this line has to fail
    // the test.
    ADD_FAILURE() << "parsed";
  } catch (const err::XML_ParsingError& e) {
    const EventStatus event = e.toStatusEvent();
    EXPECT_EQ(event.getKey(), 198u);
    EXPECT_EQ(event.getCategory(), failureCategory);
    ASSERT_EQ(event.getMessages().size(), 1u);
    // The event names the file through the message's argument, not the line or column.
    EXPECT_EQ(event.getMessages()[0], UserMessage(347) % path);
  }
  try {
    parser.parseString("<a x=1/>");
  } catch (const err::XML_ParsingError& e) {
    // A parse from a string has no file to name, so the event carries no message.
    EXPECT_TRUE(e.toStatusEvent().getMessages().empty());
  }
}

TEST(XmlParser, EmptyFilesAndScrambledFiles) {
  testsupport::TempDir dir("thermalparser");
  const std::string path = dir.path + "/empty.xml";
  testsupport::writeTextFile(path, "");
  TextFileAccessor empty(path);
  XML_ParserStub parser;
  const Refusal r = refusalOf([&] { parser.parseFile(empty, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false); });
  EXPECT_EQ(r.message, "XML file is empty.");
  // Zero stands for no place at all, as the places of syntax errors start at 1.
  EXPECT_EQ(r.line, 0u);
  EXPECT_EQ(r.column, 0u);
  EXPECT_EQ(r.fileName, path);
  // The same accessor is read a second time, now with emptiness allowed, and gives the element
  // with the empty name as parseString does for "".
  EXPECT_EQ(parser.parseFile(empty, XML_Parser::FILE_MAY_BE_EMPTY, false)->getName(), "");
  std::string text = "<r><s a='1'>x</s></r>";
  xml::scrambleString(text);
  testsupport::writeTextFile(dir.path + "/r.dat", text);
  TextFileAccessor scrambled(dir.path + "/r.dat");
  // The last argument asks for descrambling before the text is parsed.
  const auto root = parser.parseFile(scrambled, XML_Parser::FILE_MUST_NOT_BE_EMPTY, true);
  EXPECT_EQ(canonical(*root), "r[]{}(s[a=1,]{x}())");
  TextFileAccessor missing(dir.path + "/none.xml");
  // The accessor is built outside the check: a missing file is noticed in parseFile, and as an
  // open error, not a parsing error.
  EXPECT_THROW(parser.parseFile(missing, XML_Parser::FILE_MUST_NOT_BE_EMPTY, false), err::FileOpenError);
}

}  // namespace
