/*
 * Checks the scanner from the handler's side: a text is parsed, the calls it causes are written to
 * a log, and the log is compared as one string with the expected one. Recorder writes the log for
 * the copying handler, and SpanRecorder turns start-and-length events into the same log, so that
 * the two kinds of handler can be compared directly. One table of malformed texts serves two
 * tests, once for exact messages and positions and once as further input to that comparison. The
 * last test covers the nesting limit and a parser with no handler.
 */
#include "tc/thermal/xml/xmlscanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every event as one line, names and texts in brackets.
class Recorder : public PellixXML::XML_EventHandler {
 public:
  // One line per event in the order of the calls. A parse error adds no line here, so after a
  // failed parse the log still holds the events that came before the error.
  std::string log;
  std::string error;
  // The position fields keep these zeros unless an error is reported; the table row that expects
  // no error relies on that.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string lineText;

  void OnXmlDeclaration(PellixXML::XML_Parser&) override { log += "decl\n"; }
  void OnStartDocument(PellixXML::XML_Parser&) override { log += "doc\n"; }
  void OnProcessingInstruction(PellixXML::XML_Parser&, const char* target) override { log += "pi[" + std::string(target) + "]\n"; }
  void OnComment(PellixXML::XML_Parser&, const char* text) override { log += "comment[" + std::string(text) + "]\n"; }
  void OnCDATA(PellixXML::XML_Parser&, const char* text) override { log += "cdata[" + std::string(text) + "]\n"; }
  void OnStartElement(PellixXML::XML_Parser&, const char* name) override { log += "start[" + std::string(name) + "]\n"; }
  // The value goes into the log as it was handed over, so an attribute written with "&lt;" is
  // expected as "&lt;", which pins down that the scanner leaves references alone.
  void OnAttribute(PellixXML::XML_Parser&, const char* name, const char* value) override {
    log += "attr[" + std::string(name) + "=" + value + "]\n";
  }
  void OnText(PellixXML::XML_Parser&, const char* text) override { log += "text[" + std::string(text) + "]\n"; }
  void OnEndElement(PellixXML::XML_Parser&, const char* name) override { log += "end[" + std::string(name) + "]\n"; }
  void OnEndDocument(PellixXML::XML_Parser&) override { log += "enddoc\n"; }
  // The position is read inside the call and copied, so that it can be compared with what the
  // parser still answers once parse() has returned.
  void OnParseError(PellixXML::XML_Parser& parser, const char* message) override {
    error = message;
    line = parser.getLine();
    column = parser.getColumn();
    lineText = parser.getCurrentLineText();
  }
};

// Runs a well-formed text through a fresh parser. An unexpected error is a failure of its own with
// the text printed, and since EXPECT_EQ does not stop the test, the log up to the error is
// compared as well.
std::string events(const std::string& text) {
  Recorder recorder;
  PellixXML::XML_Parser parser;
  parser.setEventHandler(&recorder);
  parser.parse(text.c_str());
  EXPECT_EQ(recorder.error, "") << text;
  return recorder.log;
}

// The document event belongs to the root element, so a declaration or comment before the root is
// logged ahead of it. A comment within a text run is logged before the run, because the run is
// complete only at the next tag: " t <!-- x --> u " arrives whole after comment[ x ]. Blanks alone
// before a comment do not begin a run.
TEST(XmlScanner, ReportsEachConstructInOrder) {
  struct Case {
    const char* text;
    const char* events;
  };
  // An empty or blank text gives no event at all, not even the document pair. A text that stops
  // early, as in "<a><b>x", still gives its last text run, but no end events and no enddoc.
  const Case cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"<?xml version=\"1.0\"?><a x='1' y=\"&lt;&#10;\"/>", "decl\nattr[version=1.0]\ndoc\nstart[a]\nattr[x=1]\nattr[y=&lt;&#10;]\nend[a]\nenddoc\n"},
      {"<!-- c --><?xml version='1.0'?><a/>", "comment[ c ]\ndecl\nattr[version=1.0]\ndoc\nstart[a]\nend[a]\nenddoc\n"},
      {"<a> t <!-- x --> u <b>v</b> w </a>", "doc\nstart[a]\ncomment[ x ]\ntext[ t <!-- x --> u ]\nstart[b]\ntext[v]\nend[b]\ntext[ w ]\nend[a]\nenddoc\n"},
      {"<a>  <!-- x --> u </a>", "doc\nstart[a]\ncomment[ x ]\ntext[ u ]\nend[a]\nenddoc\n"},
      {"<a><!-- 1 <!-- 2 --> 3 --></a>", "doc\nstart[a]\ncomment[ 1 <!-- 2 --> 3 ]\nend[a]\nenddoc\n"},
      {"<a><![CDATA[<x>&]]></a>", "doc\nstart[a]\ncdata[<x>&]\nend[a]\nenddoc\n"},
      {"<a><?p q='r'?></a>", "doc\nstart[a]\npi[p]\nattr[q=r]\nend[a]\nenddoc\n"},
      {"<a b='1'c='2'/>", "doc\nstart[a]\nattr[b=1]\nattr[c=2]\nend[a]\nenddoc\n"},
      {"<a>\xE9\xFF&#x41;</a>", "doc\nstart[a]\ntext[\xE9\xFF&#x41;]\nend[a]\nenddoc\n"},
      // After the root nothing is read; a text ending inside an element is no error here.
      {"<a/><<<&\x01", "doc\nstart[a]\nend[a]\nenddoc\n"},
      {"<a><b>x", "doc\nstart[a]\nstart[b]\ntext[x]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(events(c.text), c.events) << c.text;
}

// The column is that of the byte where the scan stopped, which can lie past the cause. In "<a
// 1='x'/>" the bad name stands at column 4, but the error is expected at 8, the closing quote, so
// the name is judged only after the value has been read.
struct Malformed {
  const char* text;
  // An empty message means that the text must parse without error, as with the declaration after
  // the root element.
  const char* message;
  std::uint32_t line;
  // Columns start at 1 and count bytes: a leading UTF-8 byte order mark fails at column 1 with
  // only its first byte in the line text.
  std::uint32_t column;
  const char* lineText;
};

// The malformed texts every layer above is held to (the parser's tests and xmllint use them too).
const Malformed malformed[] = {
    {"x<a/>", "Missing left bracket character ('<')", 1, 1, "x"},
    {"  x", "Missing left bracket character ('<')", 1, 3, "  x"},
    {"\xEF\xBB\xBF<a/>", "Missing left bracket character ('<')", 1, 1, "\xEF"},
    {"<a>\x01</a>", "Illegal XML character", 1, 4, "<a>\x01"},
    {"<a></b>", "Wrong element tagname in close tag", 1, 7, "<a></b>"},
    {"</a>", "Wrong element tagname in close tag", 1, 4, "</a>"},
    {"<a></a >", "Missing right bracket character ('>')", 1, 7, "<a></a "},
    {"<?xml?><a/>", "Illegal character in element name or attribute name", 1, 6, "<?xml?"},
    {"<a/><?xml version='1'?>", "", 0, 0, ""},
    {"<?p x='1'?><?xml version='1'?><a/>", "XML declaration not at the beginning of document", 1, 17, "<?p x='1'?><?xml "},
    {"<?xml version='1'?><?xml version='1'?>", "Multiple XML declarations", 1, 25, "<?xml version='1'?><?xml "},
    {"<a b='<'/>", "Illegal XML character", 1, 7, "<a b='<"},
    {"<a b='&#x41;'/>", "Illegal XML character", 1, 7, "<a b='&"},
    {"<a b='&nbsp;'/>", "Illegal XML character", 1, 7, "<a b='&"},
    {"<a b c='1'/>", "Missing equal character ('=')", 1, 6, "<a b c"},
    {"<a b=1/>", "Missing open quote (' or \")", 1, 6, "<a b=1"},
    {"<a 1='x'/>", "Illegal first character in element tagname or attribute name", 1, 8, "<a 1='x'"},
    {"<a b>c='x'/>", "Illegal character in element name or attribute name", 1, 10, "<a b>c='x'"},
    {"<!DOCTYPE a><a/>", "Illegal first character in element tagname or attribute name", 1, 2, "<!"},
    {"< a/>", "Missing element tagname", 1, 2, "< "},
    {"<a\x01/>", "Illegal character in element name or attribute name", 1, 3, "<a\x01"},
    {"<?p?>", "Illegal character in element name or attribute name", 1, 4, "<?p?"},
    {"<?p x='1'>", "Incorrect closing to processing instruction", 1, 10, "<?p x='1'>"},
    {"<a\n>\n\n</b>", "Wrong element tagname in close tag", 4, 4, "</b>"},
    {"<a>\n\n\x02", "Illegal XML character", 3, 1, "\x02"},
};

TEST(XmlScanner, ReportsTheExactMessageAndPositionOfEachSyntaxError) {
  for (const Malformed& m : malformed) {
    Recorder recorder;
    PellixXML::XML_Parser parser;
    parser.setEventHandler(&recorder);
    parser.parse(m.text);
    EXPECT_EQ(recorder.error, m.message) << m.text;
    EXPECT_EQ(recorder.line, m.line) << m.text;
    EXPECT_EQ(recorder.column, m.column) << m.text;
    EXPECT_EQ(recorder.lineText, m.lineText) << m.text;
    // The scanner keeps the position of the error after the parse.
    if (*m.message) {
      EXPECT_EQ(parser.getLine(), m.line) << m.text;
      EXPECT_EQ(parser.getColumn(), m.column) << m.text;
    }
  }
}

// Each event by start and length handed on to a Recorder as a copy, once it is seen to stand in the
// parsed text.
class SpanRecorder : public PellixXML::XML_SpanHandler {
 public:
  // Only a reference is kept, so the string must outlive this object and must be the very one
  // whose c_str() is parsed; the spans would lie outside the buffer of a copy.
  explicit SpanRecorder(const std::string& parsed) : parsed_(parsed) {}
  Recorder recorded;

  void OnXmlDeclaration(PellixXML::XML_Parser& p) override { recorded.OnXmlDeclaration(p); }
  void OnStartDocument(PellixXML::XML_Parser& p) override { recorded.OnStartDocument(p); }
  // The string from in() is a temporary that lasts until the forwarded call returns, which is
  // enough because Recorder copies it into its log.
  void OnProcessingInstruction(PellixXML::XML_Parser& p, const char* s, std::size_t n) override {
    recorded.OnProcessingInstruction(p, in(s, n).c_str());
  }
  void OnComment(PellixXML::XML_Parser& p, const char* s, std::size_t n) override { recorded.OnComment(p, in(s, n).c_str()); }
  void OnCDATA(PellixXML::XML_Parser& p, const char* s, std::size_t n) override { recorded.OnCDATA(p, in(s, n).c_str()); }
  void OnStartElement(PellixXML::XML_Parser& p, const char* s, std::size_t n) override {
    recorded.OnStartElement(p, in(s, n).c_str());
  }
  void OnAttribute(PellixXML::XML_Parser& p, const char* name, std::size_t nameLength, const char* value,
                   std::size_t valueLength) override {
    recorded.OnAttribute(p, in(name, nameLength).c_str(), in(value, valueLength).c_str());
  }
  void OnText(PellixXML::XML_Parser& p, const char* s, std::size_t n) override { recorded.OnText(p, in(s, n).c_str()); }
  void OnEndElement(PellixXML::XML_Parser& p, const char* s, std::size_t n) override { recorded.OnEndElement(p, in(s, n).c_str()); }
  void OnEndDocument(PellixXML::XML_Parser& p) override { recorded.OnEndDocument(p); }
  void OnParseError(PellixXML::XML_Parser& p, const char* message) override { recorded.OnParseError(p, message); }

 private:
  // A span that leaves the text is not read; the marker takes its place, so the log differs and
  // the comparison fails. A span may end exactly at the end of the text.
  std::string in(const char* start, std::size_t length) const {
    const bool inside = start >= parsed_.data() && start + length <= parsed_.data() + parsed_.size();
    return inside ? std::string(start, length) : "<outside the text>";
  }
  const std::string& parsed_;
};

TEST(XmlScanner, GivesTheSameEventsWhereTheTextsStand) {
  std::vector<std::string> texts = {"<?xml version=\"1.0\"?><a x='1' y=\"&lt;&#10;\"/>",
                                    "<a> t <!-- x --> u <b>v</b> w <![CDATA[<x>&]]><?p q='r'?></a>",
                                    "<a b='1'c='2'>\xE9\xFF&#x41;</a>", "<a><b>x"};
  for (const Malformed& m : malformed) texts.push_back(m.text);
  for (const std::string& text : texts) {
    Recorder copies;
    SpanRecorder spans(text);
    // One parser does all three parses of a text, so an error or an element left open in one parse
    // must not change the next.
    PellixXML::XML_Parser parser;
    parser.setEventHandler(&copies);
    parser.parse(text.c_str());
    parser.setEventHandler(&spans);
    parser.parse(text.c_str());
    // A reference, not a copy: the check after the third parse would see any event that still
    // reached the span handler.
    const Recorder& recorded = spans.recorded;
    EXPECT_EQ(recorded.log, copies.log) << text;
    EXPECT_EQ(recorded.error, copies.error) << text;
    EXPECT_EQ(recorded.line, copies.line) << text;
    EXPECT_EQ(recorded.column, copies.column) << text;
    EXPECT_EQ(recorded.lineText, copies.lineText) << text;
    // Setting one kind of handler drops the other.
    Recorder again;
    parser.setEventHandler(&again);
    parser.parse(text.c_str());
    EXPECT_EQ(again.log, copies.log) << text;
    EXPECT_EQ(recorded.log, copies.log) << text;
  }
}

// The first 1024 elements are accepted and the next is refused at its '>'. Each "<a>" takes three
// columns, so that byte stands at 1025 * 3 = 3075, which is 1024 * 3 + 3.
TEST(XmlScanner, BoundsTheNesting) {
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "<a>";
  Recorder recorder;
  PellixXML::XML_Parser parser;
  parser.setEventHandler(&recorder);
  parser.parse(deep.c_str());
  EXPECT_EQ(recorder.error, "Elements nested too deeply");
  EXPECT_EQ(recorder.column, 1024u * 3 + 3);
  // Without a handler the scan just ends.
  PellixXML::XML_Parser silent;
  // One malformed text and one nested too deeply, since both end in an error report that here has
  // no handler to go to.
  silent.parse("x");
  silent.parse(deep.c_str());
}

}  // namespace
