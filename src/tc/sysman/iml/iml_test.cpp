// The maintenance-log device and its tests: the matchers against independent Perl-pattern decisions, the
// verify test's rules over a simulated log with ignore files, the power-fault test and the log read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "platform/process/command_runner.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/iml/imldevice.h"
#include "tc/sysman/iml/imlmatching.h"
#include "tc/sysman/leds/ledcounttests.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

namespace {

// Fields left out stay empty, and an empty field in a rule agrees with whatever the entry holds
// there. So info("Power", "") used as a rule tests the class alone, while info("", "", "", "x")
// tests the message alone.
ImlInfo info(const std::string& cls, const std::string& code, const std::string& severity = "",
             const std::string& message = "") {
  // ImlInfo takes the message second and the code third, so the parameters are crossed over here
  // rather than passed in their own order. The last two members, the fifth of which is the entry's
  // time, stay empty.
  return {cls, message, code, severity, "", ""};
}

// grep's own decision whether the Perl pattern matches the whole text; -1 when grep rejects the pattern.
int grepDecision(const std::string& pattern, const std::string& text, const testsupport::TempDir& dir) {
  // The same file name is reused by every call with this directory, so calls sharing one directory
  // must not overlap.
  const std::string file = dir.file("text");
  // The added line end makes even an empty text one line that grep can test. Since grep decides
  // line by line, a text with a line end inside it would not be judged as a whole; such texts go
  // to perlDecision instead.
  testsupport::writeTextFile(file, text + "\n");
  platform::CommandRequest request;
  // With -x the pattern must cover the whole line, as the matchers demand of a pattern, and -e
  // keeps a pattern that starts with a dash from being read as an option.
  request.argv = {"grep", "-P", "-x", "-q", "-e", pattern, file};
  const int code = platform::runCommand(request);
  // grep exits with 0 for a match, 1 for none and a higher number for an error. Keeping the error
  // apart as -1 matters: folded into 0, a rejected pattern would agree with every case that
  // expects no match.
  return code == 0 ? 1 : code == 1 ? 0 : -1;
}

// Every row is checked twice: the matcher must give the table's answer, and where a pattern made
// the decision, grep must reach the same answer from that pattern. A wrong row therefore shows up
// as a disagreement with grep, not just as a test that agrees with itself.
TEST(ImlMatching, RuleTextsDecideAsTheirPartsSayAndAsPerlPatternsDo) {
  enum Field { Class, Code, Severity, Message };
  // The rows show how the fields differ. Class and message accept a rule found anywhere in the
  // entry, so "Power" agrees with "Uninterruptible Power Supply"; severity does not, so "Crit"
  // fails against "Critical". A pattern has to cover the whole text: "Fan.*Failure" fails against
  // "System Fan Failure", and ".*Fan.*Failure" succeeds.
  const struct {
    Field field;
    const char* rule;
    const char* entry;
    bool matches;
  } cases[] = {
      {Class, "", "Power Supply", true},          {Class, "Power", "Power", true},
      {Class, "Power", "Power Capping", true},    {Class, "Power", "Uninterruptible Power Supply", true},
      {Class, "P.*y", "Power Supply", true},      {Class, "power", "Power Supply", false},
      {Class, "CPU|Host Bus", "Host Bus", true},  {Class, "Memory$", "Main Memory", false},
      {Code, "12", "12", true},                   {Code, "12", "0012", true},
      {Code, "12", "12-", true},                  {Code, "12", "POST Error: 12", true},
      {Code, "12", "12h", true},                  {Code, "12", "120", false},
      {Code, "12", "112", false},                 {Code, "12", "21", false},
      {Code, "12", "1012", false},                {Code, "17[0-9]{2}", "POST Error: 1785", true},
      {Severity, "", "Critical", true},           {Severity, "Critical", "Critical", true},
      {Severity, "Crit", "Critical", false},      {Severity, "Critical", "Critical Error", false},
      {Severity, "Caution|Critical", "Caution", true},
      {Message, "Fan", "System Fan Failure", true}, {Message, "", "anything", true},
      {Message, "Fan.*Failure", "System Fan Failure", false}, {Message, ".*Fan.*Failure", "System Fan Failure", true},
      {Message, "fan", "System Fan Failure", false},
  };
  testsupport::TempDir dir("imlgrep");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " against " + c.entry);
    ImlInfo entry, rule;
    // Stays false if no case of the switch assigns it, so a field added to the enum without its
    // own case would fail its matching rows.
    bool decided = false;
    std::string pattern;
    switch (c.field) {
      case Class:
        entry.className = c.entry, rule.className = c.rule;
        decided = NamesMatch(entry, rule);
        pattern = c.rule;
        break;
      case Code:
        entry.code = c.entry, rule.code = c.rule;
        decided = NamesMatch(entry, rule);
        // A code rule is wrapped so that only text without the digits 1 to 9 may stand before it
        // and only non-digits after it. For rule 12, "0012" matches because the zeros fall to the
        // first part; "112" and "1012" fail on their leading 1, and "120" fails on the 0 that
        // follows.
        pattern = std::string("[^1-9]*") + c.rule + "[^\\d]*";
        break;
      case Severity:
        entry.severity = c.entry, rule.severity = c.rule;
        decided = SeveritiesMatch(entry, rule);
        pattern = c.rule;
        break;
      case Message:
        entry.message = c.entry, rule.message = c.rule;
        decided = MessagesMatch(entry, rule);
        pattern = c.rule;
        break;
    }
    EXPECT_EQ(decided, c.matches);
    // Where no equality or containment step decided, the pattern did: grep must agree with it.
    const std::string ruleText = c.rule, entryText = c.entry;
    // Rows settled by an empty rule, or by containment for class and message, are kept from grep,
    // whose whole-line match would contradict them: "Power" does not cover "Power Capping".
    // Severity and code rows with a rule text go to grep even when the texts are equal.
    const bool plain = ruleText.empty() || (c.field != Severity && c.field != Code && entryText.find(ruleText) != std::string::npos);
    if (!plain) {
      EXPECT_EQ(grepDecision(pattern, entryText, dir), c.matches ? 1 : 0) << pattern;
    }
  }
}

// Perl's own decision whether the pattern matches the whole text, with the rules' library defaults: "."
// matching a line end (s) and "^" and "$" matching at line ends (m); -1 when Perl rejects the pattern.
int perlDecision(const std::string& pattern, const std::string& text) {
  platform::CommandRequest request;
  // Perl handles \Q and \E in a literal pattern but not inside an interpolated variable, so the
  // script first replaces each quoted stretch with its escaped text. The alternative \z covers a
  // quotation left open to the end, as in ".*\Q[x]". A pattern that does not compile leaves $r
  // undefined and exits with 2, and \A(?:...)\z demands a match of the whole text.
  request.argv = {"perl", "-e",
                  "my $p = $ARGV[0]; $p =~ s/\\\\Q(.*?)(?:\\\\E|\\z)/quotemeta($1)/gse;"
                  "my $r = eval { qr/$p/ms }; defined $r or exit 2; exit(($ARGV[1] =~ /\\A(?:$r)\\z/) ? 0 : 1)",
                  "--", pattern, text};
  // The pattern and the text travel as arguments of their own after "--", so neither has to be
  // escaped for the script, and a leading dash is not taken for an option of Perl.
  const int code = platform::runCommand(request);
  // Exit codes 0 and 1 are the script's own answers; anything else, including the 2 for a pattern
  // that does not compile, becomes -1, so that a rejected pattern cannot pass for "no match".
  return code == 0 ? 1 : code == 1 ? 0 : -1;
}

// The rules' syntax where ECMAScript reads it otherwise: anchors, modifiers, quoting, named groups, Perl's
// classes and escapes are matched as Perl matches them; what ECMAScript cannot say in bounded time is
// refused as an invalid pattern rather than matched as something else.
TEST(ImlMatching, RulePatternsInThePerlSyntaxMatchAsPerlMatchesThem) {
  // Neighbouring rows often differ in one point. ".*failed\z" fails against a text ending in a
  // line end, while ".*failed\Z\n" matches because \Z also holds before the final line end.
  // "Fan\R\nfailed" fails against "Fan\r\nfailed" because \R takes both characters as one line end
  // and gives none back for the \n.
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"\\A.*\\z", "Fan failed", true},
      {"\\AFan.*", "Fan failed", true},
      {".*failed\\z", "Fan failed\n", false},
      {".*failed\\Z\\n", "Fan failed\n", true},
      {".*failed$\\n", "Fan failed\n", true},
      {"Fan$\\n^failed", "Fan\nfailed", true},
      {"Fan 1 failed$", "Fan 1 failed\n", false},
      {".*", "Fan 1\nfailed", true},
      {"(?s).*", "Fan 1\nfailed", true},
      {"(?-s).*", "Fan 1\nfailed", false},
      {"(?-s:.*)\\n.*", "Fan 1\nfailed", true},
      {"(?i)fan failed", "Fan Failed", true},
      {"fan (?i)failed", "fan FAILED", true},
      {"fan (?i)failed", "Fan FAILED", false},
      {"(?i:fan) failed", "FAN failed", true},
      {"(?i:fan) failed", "FAN Failed", false},
      {"(?i)fan(?-i) failed", "FAN failed", true},
      {"(?i)fan(?-i) failed", "FAN Failed", false},
      {"(?i)[a-f]+", "FaCe", true},
      {"x(?i)[a-c]+[[:upper:]]", "xAbCd", true},
      {"x(?i:\\x46)an", "xfan", true},
      {"(?i)(fan) \\1", "Fan FAN", true},
      {"(?x) Fan \\s+ failed  # the fan", "Fan   failed", true},
      {"(?x)Fan\\ [ ]failed", "Fan  failed", true},
      {"(?#fans)Fan.*", "Fan 1", true},
      {"\\QFan (1)\\E.*", "Fan (1) failed", true},
      {"\\Q1.5\\E", "105", false},
      {".*\\Q[x]", "a[x]", true},
      {"(?<n>\\d+) of \\k<n>", "3 of 3", true},
      {"(?<n>\\d+) of \\k<n>", "3 of 4", false},
      {"(?'n'\\d) \\k'n'", "3 3", true},
      {"(?<a>x)(?<b>y)\\g{b}", "xyy", true},
      {"(\\d)\\g1(\\d)\\g{-1}", "3344", true},
      {"Fan\\hfailed", "Fan\tfailed", true},
      {"Fan\\Hfailed", "Fan-failed", true},
      {"Fan\\vfailed", "Fan\nfailed", true},
      {"Fan\\Vfailed", "Fan\nfailed", false},
      {"Fan\\Rfailed", "Fan\r\nfailed", true},
      {"Fan\\Rfailed", "Fan\rfailed", true},
      {"Fan\\R\\nfailed", "Fan\r\nfailed", false},
      {"[[:alpha:]]+ [[:digit:]]+", "Fan 3", true},
      {"[[:word:]]+", "fan_3", true},
      {"[]x]+", "]x]", true},
      {"[^]x]+", "abc", true},
      {"Fan\\-1\\@\\#\\%\\ \\&", "Fan-1@#% &", true},
      {"[\\@\\-]+", "@-", true},
      {"Temp {high}.*", "Temp {high} 40", true},
      {"Fan 1{ 2, 3 }", "Fan 111", true},
      {"\\x{46}an", "Fan", true},
      {"\\x46an", "Fan", true},
      {"Caf\\xe9 .*", "Caf\xe9 fan", true},
      {"\\e\\[1m.*", "\x1b[1m hot", true},
      {"\\cA.*", "\x01 x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.text);
    // If the text contained the pattern literally, the message matcher could agree by containment
    // and the row would prove nothing about the syntax. A new row has to keep to this, and the
    // assertion stops the test if it does not.
    ASSERT_EQ(std::string(c.text).find(c.pattern), std::string::npos) << "the pattern, not containment, decides";
    // The table's own answer is first held against Perl, so a failure here points at the row and a
    // failure on the next line at the matcher.
    EXPECT_EQ(perlDecision(c.pattern, c.text), c.matches ? 1 : 0);
    // Only the message field is filled on both sides; the empty class, code and severity play no
    // part in MessagesMatch here.
    EXPECT_EQ(MessagesMatch(info("", "", "", c.text), info("", "", "", c.pattern)), c.matches);
  }
  // Valid in Perl, but not to be written in ECMAScript without a backtracking match or at all.
  const char* refused[] = {"(?>Fan.*)failed", "Fan.*+", "Fan.++failed", "Fan \\d{2}+", "(?<=Fan )failed",
                           "(?<!Fan )failed", "\\p{L}+", "\\X", "Fan \\Kfailed", "(?|(a)|(b))\\1",
                           "Fan\\Afailed", "[[:^alpha:]]", "\\x{e9}", "(?i:(a)\\1)"};
  for (const char* pattern : refused) {
    SCOPED_TRACE(pattern);
    // Either answer will do, match or no match: the point is that Perl compiles the pattern, which
    // shows the refusal below to be the matcher's limit and not a broken pattern.
    EXPECT_EQ(perlDecision(pattern, "Fan failed") >= 0, true) << "Perl takes it";
    // The refusal has to surface as std::regex_error. Returning false instead would make a rule
    // that cannot be expressed look like one that simply agrees with no entry.
    EXPECT_THROW(MessagesMatch(info("", "", "", "Fan failed"), info("", "", "", pattern)), std::regex_error);
  }
  // Kept out of the list above because Perl reserves the [. .] form and rejects it as well, so the
  // check that Perl takes the pattern would fail for it.
  EXPECT_THROW(MessagesMatch(info("", "", "", "a"), info("", "", "", "[[.a.]]")), std::regex_error);
  // Invalid in the rules' syntax as well, where ECMAScript nests the quantifiers.
  for (const char* pattern : {"Fan**", "Fan{2}{3}", "Fan*?+"}) {
    SCOPED_TRACE(pattern);
    // Here -1 is the wanted answer: Perl itself refuses a quantifier put on a quantifier, so the
    // exception expected next agrees with Perl.
    EXPECT_EQ(perlDecision(pattern, "Fan"), -1);
    EXPECT_THROW(MessagesMatch(info("", "", "", "Fan"), info("", "", "", pattern)), std::regex_error);
  }
  // An anchor repeated, or quantifiers nested across an empty quotation, which the rules' library refuses.
  for (const char* pattern : {"\\A*Fan", "Fan$?", "Fan\\b+", "Fan*\\Q\\E*"})
    EXPECT_THROW(MessagesMatch(info("", "", "", "Fan"), info("", "", "", pattern)), std::regex_error) << pattern;
  // Where the rules' library reads its syntax unlike Perl: each as the Perl pattern it amounts to.
  const struct {
    // The pattern column goes to the matcher and the perl column to Perl, since the same text
    // would mean something else there. For "Fan\Z\n\n" against "Fan\n\n", the lookahead accepts a
    // run of line ends up to the end of the text, whereas Perl's own \Z holds before the last one
    // only.
    const char *pattern, *perl, *text;
    bool matches;
  } departures[] = {
      {"Fan\\Z\\n\\n", "Fan(?=[\\n\\x0B\\f\\r]*\\z)\\n\\n", "Fan\n\n", true},
      {"(?-m)Fan$\\n", "Fan\\z\\n", "Fan\n", false},
      {"(?-s)Fan.1", "Fan[^\\n\\r\\f]1", "Fan\r1", false},
      {"Fan$\\r", "Fan(?=[\\n\\r]|\\z)\\r", "Fan\r", true},
      {"Fan \\<failed\\>", "Fan \\b(?=\\w)failed\\b(?!\\w)", "Fan failed", true},
      {"Fan\\<failed", "Fan\\b(?=\\w)failed", "Fanfailed", false},
      {"\\`Fan.*\\'", "\\AFan.*\\z", "Fan failed", true},
      {"Fan$\\f", "Fan(?=[\\n\\r\\f]|\\z)\\f", "Fan\f", true},
      {"Fan\\E", "FanE", "FanE", true},
      {"Fan{,2}", "Fan\\{,2\\}", "Fan{,2}", true},
      {"Fan[\\v]", "Fan\\x0B", "Fan\x0b", true},
      {"Fan[\\v]", "Fan\\x0B", "Fan\n", false},
      {"Fan[[:blank:]]1", "Fan[ \\t\\x0B]1", "Fan\x0b" "1", true},
  };
  // Both sides must reach the row's answer, each from its own spelling of the pattern. A row added
  // here needs a Perl pattern that says explicitly what the rules' syntax implies, or the
  // comparison is void.
  for (const auto& d : departures) {
    SCOPED_TRACE(std::string(d.pattern) + " against " + d.text);
    EXPECT_EQ(perlDecision(d.perl, d.text), d.matches ? 1 : 0);
    EXPECT_EQ(MessagesMatch(info("", "", "", d.text), info("", "", "", d.pattern)), d.matches);
  }
}

// The first and third rules are found word for word in their entries, so a matcher that tried
// equality or containment before compiling the pattern would return true and hide the broken rule.
// The second has no such agreement and shows the same for severity.
TEST(ImlMatching, AnInvalidRulePatternThrowsEvenWhereAPlainStepWouldAgree) {
  EXPECT_THROW(NamesMatch(info("Power (", ""), info("Power (", "")), std::regex_error);
  EXPECT_THROW(SeveritiesMatch(info("", "", "Critical"), info("", "", "[")), std::regex_error);
  EXPECT_THROW(MessagesMatch(info("", "", "", "a(b"), info("", "", "", "a(b")), std::regex_error);
}

// A sloppy rule whose pattern a backtracking match takes hours over ("(.*.*)*Q" against a message of
// forty characters) is decided at once, in each field a pattern decides, so the verify test no longer
// runs at full processor until it is canceled; a back-reference, which that bound excludes, is still a
// valid pattern, matched as the rules' syntax has it, and one to no group is refused. The decisions come
// from a thread of their own, so that a match without end fails here rather than holding the test program.
TEST(ImlMatching, ARulePatternABacktrackingMatchTakesHoursOverIsDecidedAtOnce) {
  // The text holds no "Q", so the first four rules below can fail only after every way of
  // splitting the text among the nested repetitions is ruled out. It ends in "one", so the fifth
  // rule, of the same shape, must succeed.
  const std::string text = "Note: Replaced the fans of the upper cage and the rear one";
  // Shared ownership lets the detached thread outlive this test: if the wait below runs out, the
  // thread still holds a valid promise to set later. For the same reason the lambda copies the
  // pointer and the text rather than referring to locals.
  auto decisions = std::make_shared<std::promise<std::vector<bool>>>();
  // The future is taken before the thread starts, while the promise is still used by one thread
  // alone.
  std::future<std::vector<bool>> decided = decisions->get_future();
  std::thread([decisions, text] {
    // One decision for each field a pattern can decide: class, code, severity, message. In the
    // second the rule's class is empty, so the code alone settles it, and the fifth proves that
    // the quick answer is not simply a constant false.
    decisions->set_value({NamesMatch(info(text, ""), info("(.*.*)*Q", "")),
                          NamesMatch(info("Power", text), info("", "(.*.*)*Q")),
                          SeveritiesMatch(info("", "", text), info("", "", "(.*.*)*Q")),
                          MessagesMatch(info("", "", "", text), info("", "", "", "(.*.*)*Q")),
                          MessagesMatch(info("", "", "", text), info("", "", "", "(.*.*)*one"))});
  }).detach();
  // The assertion leaves the test when time runs out. Without it, the get() below would block for
  // as long as the match keeps running.
  ASSERT_EQ(decided.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(decided.get(), (std::vector<bool>{false, false, false, false, true}));
  // A back-reference must repeat the text its group took, not merely the group's pattern: with
  // "(\d+) of \1" the group takes 3, so "3 of 3" agrees and "3 of 4" does not, although both are
  // digits.
  const struct {
    const char *message, *rule;
    bool matches;
  } backReferences[] = {{"aa", "(a)\\1", true},
                        {"Fan 3 of 3 failed", "Fan (\\d+) of \\1 failed", true},
                        {"Fan 3 of 4 failed", "Fan (\\d+) of \\1 failed", false}};
  for (const auto& b : backReferences)
    EXPECT_EQ(MessagesMatch(info("", "", "", b.message), info("", "", "", b.rule)), b.matches) << b.rule;
  // Severity has no containment step and is matched whole, so the group has to take the first
  // "Caution" and the reference the second, with nothing left over.
  EXPECT_EQ(SeveritiesMatch(info("", "", "Caution Caution"), info("", "", "(\\w+) \\1")), true);
  // The pattern has no group for \1 to refer to, so it is an error and not a pattern that fails to
  // match.
  EXPECT_THROW(MessagesMatch(info("", "", "", "aa"), info("", "", "", "a\\1")), std::regex_error);
}

// An entry serving as a rule matches by its literal text: as the rule's patterns with the text quoted.
TEST(ImlMatching, LiteralRulesDecideAsTheirQuotedTextsDo) {
  // The rows take in pattern characters as well as digits. Rule "1.5" against "0105" would match
  // if the dot were a pattern, with the leading 0 before it and the second 0 under the dot;
  // quoted, it does not. Rule "0" matches "00" but not "10", as a 1 may not stand before the code.
  const struct {
    const char* rule;
    const char* entry;
  } codes[] = {{"12", "12"},        {"12", "0012"},     {"12", "12h"},   {"12", "120"},  {"12", "112"},
               {"12", "1012"},      {"12", "12-12"},    {"1.5", "0105"}, {"1.5", "1.5"}, {"(3)", "x(3)y"},
               {"(3)", "1(3)"},     {"+1", "a+1"},      {"0", "00"},     {"0", "10"},    {"12", "a12b12"},
               {"12", "312 0 12"}};
  testsupport::TempDir dir("imlliteral");
  for (const auto& c : codes) {
    SCOPED_TRACE(std::string(c.rule) + " against " + c.entry);
    // The same surroundings as for a pattern rule, but with the code between \Q and \E, so that
    // grep takes "(3)" and "+1" as plain characters.
    const int expected = grepDecision(std::string("[^1-9]*\\Q") + c.rule + "\\E[^\\d]*", c.entry, dir);
    // Without this guard a pattern grep rejects would come out as "expected no match" in the next
    // line and could let a wrong answer through.
    ASSERT_NE(expected, -1);
    EXPECT_EQ(NamesMatch(info("", c.entry), info("", c.rule), RuleTexts::Literal), expected == 1);
  }
  // Class, severity and message: equal texts, or for class and message the entry's holding the rule's.
  EXPECT_TRUE(NamesMatch(info("Power (A)", ""), info("Power (", ""), RuleTexts::Literal));
  // Read as a pattern "P.*" would cover "Power"; as literal text it is not contained in it, so the
  // answer turns on the literal mode alone.
  EXPECT_FALSE(NamesMatch(info("Power", ""), info("P.*", ""), RuleTexts::Literal));
  EXPECT_TRUE(SeveritiesMatch(info("", "", "Crit[1]"), info("", "", "Crit[1]"), RuleTexts::Literal));
  // Equality is required here too: being the beginning of "Critical" is not enough, although the
  // same relation would do for a class or a message.
  EXPECT_FALSE(SeveritiesMatch(info("", "", "Critical"), info("", "", "Crit"), RuleTexts::Literal));
  EXPECT_FALSE(SeveritiesMatch(info("", "", "Critical"), info("", "", "Crit.*"), RuleTexts::Literal));
  EXPECT_TRUE(MessagesMatch(info("", "", "", "a(b)c"), info("", "", "", "(b"), RuleTexts::Literal));
  // The dot stands for itself, and "abc" has none.
  EXPECT_FALSE(MessagesMatch(info("", "", "", "abc"), info("", "", "", "a.c"), RuleTexts::Literal));
}

// The order of the result matters as well as its contents: entries that survive the ignore rules
// keep their places, and entries brought back follow after them.
TEST(ImlMatching, IgnoreListsKeepOrderAndDoNotIgnoreRulesBringEntriesBackAtTheEnd) {
  // The messages hold parentheses and brackets on purpose. Since entries also serve as rules when
  // lists are merged, these texts would be read as groups and character sets if they were not
  // compared literally.
  const ImlInfoList entries = {info("CPU", "1", "Critical", "CPU fault (socket 1)"),
                               info("Main Memory", "2", "Caution", "Memory [bank 3]"),
                               info("POST", "POST Error: 1785", "Critical", "POST Error: 1785-Drive"),
                               info("Power Supply", "5", "Caution", "Supply removed")};
  // An empty rule agrees with every entry.
  EXPECT_TRUE(EliminateImlEntries(entries, {info("", "")}).empty());
  // Memory and POST ignored, POST named again; CPU kept and named: listed once, in its place.
  const ImlInfoList result =
      ApplyIgnoreLists(entries, {info("Main Memory", ""), info("POST", "")}, {info("POST", ""), info("CPU", "")});
  std::vector<std::string> classes;
  for (const ImlInfo& e : result) classes.push_back(e.className);
  // Ignoring Main Memory and POST leaves CPU and Power Supply. The second list then names POST,
  // which is added at the end, and CPU, which is already there and is not added again.
  EXPECT_EQ(classes, (std::vector<std::string>{"CPU", "Power Supply", "POST"}));
  // Entries whose texts hold pattern characters serve as rules by their literal text.
  EXPECT_NO_THROW(ApplyIgnoreLists(entries, {}, {info("", "", "", "socket"), info("", "", "", "bank")}));
  // With nothing ignored all four entries are kept, and the two that "socket" and "bank" pick out
  // are among them. Six would mean that entries already present had been listed twice.
  EXPECT_EQ(ApplyIgnoreLists(entries, {}, {info("", "", "", "socket"), info("", "", "", "bank")}).size(), 4u);
  EXPECT_EQ(SelectImlEntriesByClass(entries, "CPU").size(), 1u);
  // Selecting by class minds the case of letters, just as the class rules do.
  EXPECT_TRUE(SelectImlEntriesByClass(entries, "cpu").empty());
  // Of the two messages only the one with a capital U counts, so the selection minds case as well.
  EXPECT_EQ(SelectUncorrectableImlEntries({info("", "", "", "Uncorrectable X"), info("", "", "", "uncorrectable")}).size(),
            1u);
}

TEST(ImlVerifyTexts, PostNumbersCodesAndTimesGiveTheirTexts) {
  ImlVerifyTest test;
  // The object is used without being run, so the tables behind the message lookups are filled by
  // hand before the first lookup.
  test.PopulateErrorMessageTables();
  // A number with a text of its own gets it, as 1612 does. Others fall back to their hundred: 1785
  // to 1700, 1650 to 1600, 150 to 100. With no text for the hundred either, as for 500, or with no
  // number, the general POST text is given. " 301x" shows that a leading blank and trailing
  // letters do not disturb the number.
  const struct {
    const char* number;
    const char* text;
  } posts[] = {
      {"207", "POST Message type 207-Invalid Memory Configuration"},
      {"250", "POST Message - Memory unfiltered entry found in Integrated Maintenance Log"},
      {"360", "POST Message - Memory unfiltered entry found in Integrated Maintenance Log"},
      {"1612", "POST Message type 1612-Primary Power Supply Failure"},
      {"1650", "POST Message type 1600-Fan,Power Supply unfiltered entry found in Integrated Maintenance Log"},
      {"500", "POST Messages class unfiltered entry found in Integrated Maintenance Log"},
      {"1785", "POST Message type 1700-Drives unfiltered entry found in Integrated Maintenance Log"},
      {"150", "POST Message type 100-ROM and System Board unfiltered entry found in Integrated Maintenance Log"},
      {" 301x", "POST Message type 300-Keyboard unfiltered entry found in Integrated Maintenance Log"},
      {"", "POST Messages class unfiltered entry found in Integrated Maintenance Log"},
  };
  for (const auto& p : posts) EXPECT_EQ(test.GetPostClassErrorMessage(p.number), p.text) << p.number;
  // The number is what follows the colon, without the blank after it. A text with no colon, as two
  // checks further down, is taken to be the number already.
  EXPECT_EQ(ImlVerifyTest::GetPostErrorNumber("POST Error: 1785"), "1785");
  EXPECT_EQ(ImlVerifyTest::GetPostErrorNumber("Option ROM POST Error: 12"), "12");
  EXPECT_EQ(ImlVerifyTest::GetPostErrorNumber("1785"), "1785");
  // Mend: nothing after the colon is an empty number.
  EXPECT_EQ(ImlVerifyTest::GetPostErrorNumber("POST Error:"), "");
  // "Environment" has a text of its own, while the longer "Machine Environment" falls back to the
  // general sentence, so the lookup goes by the exact class name.
  EXPECT_EQ(test.GetIMLClassErrorMessage("Environment"),
            "Machine Environment class unfiltered entry found in Integrated Maintenance Log");
  EXPECT_EQ(test.GetIMLClassErrorMessage("Machine Environment"), "Unfiltered entry found in Integrated Maintenance Log");
  // The year is moved to the front so that comparing two converted times as text orders them by
  // time.
  EXPECT_EQ(ImlVerifyTest::ConvertUpdateFormat("12/31/2011 23:59"), "2011/12/31 23:59");
  // A text that is not a date comes back unchanged.
  EXPECT_EQ(ImlVerifyTest::ConvertUpdateFormat("NOT SET"), "NOT SET");
  // Missing parts are filled with zeros and short ones padded: 7 and 4 become 07 and 04, and the
  // absent year and time become 0000 and 00:00.
  EXPECT_EQ(ImlVerifyTest::ConvertUpdateFormat("7/4"), "0000/07/04 00:00");
  // Only the code and the time differ between the entries: the code tells which one was chosen,
  // and the time is what the choice goes by.
  auto dated = [](const char* code, const char* time) { return ImlInfo{"CPU", "", code, "", time, ""}; };
  // Compared as they stand, "12/31/2011" would sort after "01/01/2012" and the older entry would
  // win; this holds only if the times are converted first.
  EXPECT_EQ(ImlVerifyTest::GetMostRecentImlEntry({dated("a", "12/31/2011 23:59"), dated("b", "01/01/2012 00:00")}).code, "b");
  // On equal times the earlier entry of the list is kept.
  EXPECT_EQ(ImlVerifyTest::GetMostRecentImlEntry({dated("a", "01/01/2012 00:00"), dated("b", "01/01/2012 00:00")}).code, "a");
  EXPECT_EQ(ImlVerifyTest::GetMostRecentImlEntry({dated("a", "NOT SET"), dated("b", "NOT SET")}).code, "a");
  // As plain text "NOT SET" sorts after "2001/01/01 00:00", since a letter follows the digits. An
  // entry without a time must nevertheless give way to one that has it, even when it comes first.
  EXPECT_EQ(ImlVerifyTest::GetMostRecentImlEntry({dated("a", "NOT SET"), dated("b", "01/01/2001 00:00")}).code, "b");
}

// A callback that drops what it is given and returns null, for tests that do not look at what the
// component reports.
char* ignoreCallback(const char*) { return nullptr; }

// A current directory of its own (ignoreiml.xml) and the component as the current one; the log's copy
// (iml.xml) goes to the write directory.
class Iml : public ::testing::Test {
 protected:
  // The old directory has to be remembered before the change, or TearDown would have nowhere to
  // return to. Relative names such as ignoreiml.xml then resolve inside the test's own directory.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    // A global pointer to a member of this fixture: it is valid only while the fixture lives, so
    // TearDown clears it.
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreCallback);
  }
  // Runs before the members are destroyed: the global pointer is cleared while component_ still
  // exists, and the process leaves the temporary directory while dir_ is still there. Later tests
  // in the same program would otherwise inherit both.
  void TearDown() override {
    currentTestComponent = nullptr;
    std::filesystem::current_path(previous_);
  }
  // Writes into dir_, which SetUp made the current directory, so a test names the file just as the
  // code under test will look for it.
  void write(const std::string& name, const std::string& text) { testsupport::writeTextFile(dir_.file(name), text); }
  static std::string imlCopy() { return platform::joinPath(GetWriteDirectory(), "iml.xml"); }

  // Declared first and therefore destroyed last, after the component and the device that may work
  // in it.
  testsupport::TempDir dir_{"imltest"};
  std::filesystem::path previous_;
  SysManTestComponent component_;
  IMLDevice device_;
};

using sysmantest::entry;

// The log of most cases: a POST error, an uncorrectable-free CPU entry, a memory caution and a power one.
const std::string postEntry = entry(10, 3, 15, "2026-11-02 07:58", "1785-Drive Array not Configured");
// The numbers passed to entry() are class, code and severity, followed by time and message. The
// expected texts below show what they come out as: class 5 as CPU, and severity 15 as Critical
// where 9 gives Caution.
const std::string cpuEntry = entry(5, 1, 15, "2026-11-20 10:00", "");
// The latest time of the four, so this is the entry reported whenever it is in the log and no rule
// or class selection removes it.
const std::string memoryEntry = entry(3, 1, 9, "2026-11-21 10:00", "");
const std::string powerEntry = entry(11, 22, 9, "2026-11-03 10:00", "");

TEST_F(Iml, TheVerifyTestDecidesByTheIgnoreFileOverTheSimulatedLog) {
  // Failing outcomes read as caption, bar, description, bar. The time appears as month/day/year
  // here although the simulated log was given it as year-month-day.
  const std::string reportedPost =
      "POST Message type 1700-Drives unfiltered entry found in Integrated Maintenance Log | Event Details - class: "
      "POST, code:  Option ROM POST Error: 1785, message: Option ROM POST Error: 1785-Drive Array not Configured, "
      "severity: Critical, lastupdate: 11/02/2026 07:58|";
  const std::string reportedMemory =
      "Main Memory class unfiltered entry found in Integrated Maintenance Log | Event Details - class: Main Memory, "
      "code:  Corrected, message: Corrected:, severity: Caution, lastupdate: 11/21/2026 10:00|";
  const std::string reportedCpu =
      "CPU class unfiltered entry found in Integrated Maintenance Log | Event Details - class: CPU, code:  Corrected, "
      "message: Corrected:, severity: Critical, lastupdate: 11/20/2026 10:00|";
  // A null ignoreFile means that no file is written, while "" writes an empty one; both must act
  // as no rules. In the uncorrectable rows the older entries still win over the newer memory
  // caution, and the caption comes from the last of them with a count above zero, so with a count
  // of 0 it is left blank.
  const struct {
    const char* name;
    std::string log;
    const char* ignoreFile;  // null: none
    const char* parameters;
    std::string outcome;
  } cases[] = {
      {"an empty log passes", "", nullptr, "<test/>", "passed"},
      {"no ignore file: the newest entry is reported", postEntry + memoryEntry, nullptr, "<test/>", reportedMemory},
      {"an empty ignore file is no rules", postEntry, "", "<test/>", reportedPost},
      {"a rule without attributes ignores everything", postEntry + memoryEntry + cpuEntry,
       "<any><ignoreiml><iml/></ignoreiml></any>", "<test/>", "passed"},
      {"class containment ignores Power Supply and Power Capping", powerEntry + entry(39, 1, 9, "2026-11-05 10:00", ""),
       "<r><IgnoreIML><IML class='Power'/></IgnoreIML></r>", "<test/>", "passed"},
      {"severity is matched whole", postEntry, "<r><IgnoreIML><IML severity='Crit'/></IgnoreIML></r>", "<test/>",
       reportedPost},
      {"code 12 is not code 1785", postEntry, "<r><IgnoreIML><IML code='12'/></IgnoreIML></r>", "<test/>", reportedPost},
      {"POST code 1785 ignores the POST error", postEntry, "<r><IgnoreIML><IML code='1785'/></IgnoreIML></r>",
       "<test/>", "passed"},
      // The error byte ("!"), then the message.
      {"a POST error entry gives its POST number's text", entry(10, 1, 9, "2026-11-02 08:00", "!1612-Primary"),
       nullptr, "<test/>",
       "POST Message type 1612-Primary Power Supply Failure | Event Details - class: POST, code:  POST Error: "
       "1612, message: POST Error: 1612-Primary, severity: Caution, lastupdate: 11/02/2026 08:00|"},
      {"do-not-ignore takes an ignored entry back", postEntry + memoryEntry,
       "<r><IgnoreIML><IML/></IgnoreIML><DoNotIgnoreIML><IML class='POST'/></DoNotIgnoreIML></r>", "<test/>",
       reportedPost},
      {"a class with no entries left passes", postEntry + memoryEntry, nullptr,
       "<test selectedImlClasss='CPU'/>", "passed"},
      {"the selected class is reported alone", postEntry + memoryEntry + cpuEntry, nullptr,
       "<test selectedImlClasss='CPU'/>", reportedCpu},
      {"uncorrectable entries come first, the last counted one names the caption",
       memoryEntry + entry(5, 3, 15, "2026-11-01 10:00", "", 2) + entry(6, 2, 15, "2026-10-01 10:00", "", 1), nullptr,
       "<test/>",
       "Uncorrectable Host Bus Error found in Integrated Maintenance Log |Uncorrectable Machine Check Exception:\n"
       "Uncorrectable Intermodule Bus Error:\n|"},
      {"uncorrectable entries without a count have no caption", entry(5, 3, 15, "2026-11-01 10:00", "", 0), nullptr,
       "<test/>", " |Uncorrectable Machine Check Exception:\n|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sysmantest::Machine machine(sysmantest::machineWith(c.log));
    // The previous row's rules would otherwise still lie in the current directory and decide a row
    // that is meant to run without a file.
    std::filesystem::remove(dir_.file("ignoreiml.xml"));
    if (c.ignoreFile) write("ignoreiml.xml", c.ignoreFile);
    // A new test object for each row, so that no filter or message from an earlier row is carried
    // over.
    ImlVerifyTest test(&device_);
    EXPECT_EQ(sysmantest::outcomeOf(test, c.parameters), c.outcome);
    // Every run keeps the log it read, well-formed.
    const std::string copy = testsupport::readTextFile(imlCopy());
    // xmllint exits with 0 only when the file parses, and --noout keeps it from printing the log.
    platform::CommandRequest lint;
    lint.argv = {"xmllint", "--noout", imlCopy()};
    EXPECT_EQ(platform::runCommand(lint), 0) << copy;
    // The enclosing element has to be there even for the row whose log is empty, so a well-formed
    // but unrelated file would not do.
    EXPECT_NE(copy.find("name=\"imlLog\""), std::string::npos) << copy;
  }
}

TEST_F(Iml, AnEmptyLogSaysSoAndAMissingClassSaysWhichClass) {
  // The log has one memory entry, so selecting CPU leaves nothing although the log itself is not
  // empty.
  sysmantest::Machine machine(sysmantest::machineWith(memoryEntry));
  ImlVerifyTest test(&device_);
  std::string outcome;
  const std::string log = testsupport::debugOutputOf([&] {
    outcome = sysmantest::outcomeOf(test, "<test selectedImlClasss='CPU'/>");
  });
  EXPECT_EQ(outcome, "passed");
  EXPECT_NE(log.find("No IML error found for class CPU found\n"), std::string::npos) << log;
  // A rule with no attributes agrees with every entry, so the second run also ends with nothing to
  // report, but for another reason, and must say so differently.
  write("ignoreiml.xml", "<r><IgnoreIML><IML/></IgnoreIML></r>");
  const std::string empty = testsupport::debugOutputOf([&] { outcome = sysmantest::outcomeOf(test); });
  EXPECT_EQ(outcome, "passed");
  EXPECT_NE(empty.find("No IML errors pass filters\n"), std::string::npos) << empty;
}

TEST_F(Iml, AMalformedIgnoreFileFailsAfterTheLogWasReadAndAFailedReadBeforeIt) {
  // The IML element is still open when the closing tag of r arrives, which is what makes the file
  // malformed.
  write("rules.xml", "<r><IgnoreIML><IML class='x'></r>");
  const std::string named = "<test ignoreFile='rules.xml'/>";
  {
    sysmantest::Machine machine(sysmantest::machineWith(postEntry));
    ImlVerifyTest test(&device_);
    EXPECT_EQ(sysmantest::outcomeOf(test, named), "rules.xml has malformed XML.\n |rules.xml: malformed at line 1|");
    // The copy exists although the test failed, which shows that the log was read and saved before
    // the ignore file was parsed.
    EXPECT_TRUE(std::filesystem::exists(imlCopy()));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("iml.xml"))) << "never in the current directory";
  }
  // The copy left by the first part has to go, or the last check could not tell whether the failed
  // read had written one.
  std::filesystem::remove(imlCopy());
  sysmantest::Machine failing(sysmantest::machineWith(postEntry, "", "<fault createFailures='99'/>"));
  ImlVerifyTest test(&device_);
  // The malformed rules file is named again, yet the failure reported is that of the log: the read
  // comes first and its failure ends the test before the rules are looked at.
  EXPECT_EQ(sysmantest::outcomeOf(test, named), "Unable to read IML ||");
  ImlSystemPowerFaultTest power(&device_);
  EXPECT_EQ(sysmantest::outcomeOf(power), "Unable to read IML ||");
  EXPECT_FALSE(std::filesystem::exists(imlCopy())) << "a failed read writes no copy";
}

// The ignore file there but unusable fails the test with what it is; none, or an empty one, is no rules.
TEST_F(Iml, AnUnusableIgnoreFileIsNamedForWhatItIs) {
  namedfiletest::Places places(false);
  // With an empty log no entry can fail the test, so a failure can come only from the ignore file.
  sysmantest::Machine machine(sysmantest::machineWith(""));
  namedfiletest::expectEachCaseNamed(
      places, "ignoreiml.xml",
      [&] {
        ImlVerifyTest test(&device_);
        const std::string outcome = sysmantest::outcomeOf(test);
        // Recasts a failure as "caption: description", the form the shared cases compare with. For
        // "A |B|" the bar is found at 1, the caption is "A", and the description starts at 3 and
        // is one character long, which drops the closing bar. An outcome without the bar, such as
        // "passed", is returned as it is.
        const std::size_t bar = outcome.find(" |");
        if (bar == std::string::npos || outcome.back() != '|') return outcome;
        return outcome.substr(0, bar) + ": " + outcome.substr(bar + 2, outcome.size() - bar - 3);
      },
      "ignoreiml.xml has malformed XML.\n", "passed", false, true);
}

TEST_F(Iml, ThePowerFaultTestReportsTheFirstCriticalPowerSystemEntry) {
  // Builds one record by hand, so that codes and severities the simulated log would not spell this
  // way, such as "critical" in lower case, can be tried as well.
  auto record = [](const char* cls, const char* code, const char* severity) {
    return std::string("<structure name='r' class='") + cls + "' code='" + code +
           "'><property name='severity' value='" + severity + "'/></structure>";
  };
  // Both conditions mind case: the code must contain "Power System" and the severity must be
  // "Critical". In the last row A fails on its lower-case code, and B is chosen over C because it
  // comes first.
  const struct {
    std::string log;
    bool found;
    const char* cls;
  } cases[] = {
      {"<structure name='imlLog'>" + record("Power", "Power System fault", "Caution") + "</structure>", false, ""},
      {"<structure name='imlLog'>" + record("Power", "Power System fault", "critical") + "</structure>", false, ""},
      {"<structure name='imlLog'>" + record("A", "power system", "Critical") + record("B", "Power System 1", "Critical") +
           record("C", "Power System 2", "Critical") + "</structure>",
       true, "B"},
  };
  for (const auto& c : cases) {
    XmlObject found;
    EXPECT_EQ(findPowerFaultEntry(XmlObject(c.log), found), c.found) << c.log;
    // The found element is looked at only after a hit, since it says nothing when the search
    // fails.
    if (c.found) {
      EXPECT_EQ(found.getAttribute("class"), c.cls);
    }
  }
}

TEST_F(Iml, ThePowerFaultTestFailsOnTheCriticalSystemPowerFaultTheSimulatedLogRecords) {
  // The simulated log names its entries by the schema's texts: the power fault is code 26 of class 11.
  const struct {
    // The second row has the right code with a lesser severity, the third the right severity with
    // another code; either alone must pass, so both conditions are shown to be needed.
    std::string log;
    std::string outcome;
  } cases[] = {
      {powerEntry + entry(11, 26, 15, "2026-11-04 10:00", ""),
       "System Power Fault entry found in IML |IML System Power Fault Event details - class: Power Supply, code: "
       "System Power Fault Detected. System Has Enabled Power Protection and Disabled Power Supplies, severity: "
       "Critical|"},
      {powerEntry + entry(11, 26, 9, "2026-11-04 10:00", ""), "passed"},
      {entry(11, 22, 15, "2026-11-04 10:00", ""), "passed"},
  };
  for (const auto& c : cases) {
    sysmantest::Machine machine(sysmantest::machineWith(c.log));
    ImlSystemPowerFaultTest test(&device_);
    EXPECT_EQ(sysmantest::outcomeOf(test), c.outcome) << c.log;
    // This test also leaves a copy of the log in the write directory, whether it passes or fails.
    EXPECT_NE(testsupport::readTextFile(imlCopy()).find("Server Powered On"), std::string::npos);
  }
}

TEST_F(Iml, TheDeviceShowsTheFirstTwentySeriousEntriesOnlyWithTheHealthDriverOutsideTheFactory) {
  // The informational entry stands first on purpose: if it were shown, or merely counted towards
  // the twenty, the first or last count checked below would shift.
  std::string log = entry(32, 1, 2, "2026-11-01 10:00", "note");
  // The counts run from 1 to 30, which lets the checks tell otherwise equal entries apart.
  for (int i = 0; i < 30; ++i) log += entry(5, 1, 15, "2026-11-02 10:00", "", i + 1);
  // A new device for each discovery, so that nothing a former machine left in one can show up in
  // the next.
  auto discover = [&]() {
    IMLDevice device;
    return XmlObject(device.Discover(false));
  };
  {
    sysmantest::Machine machine(sysmantest::machineWith(log));
    const XmlObject element = discover();
    EXPECT_EQ(element.getAttribute("caption"), "IML Device");
    EXPECT_EQ(element.getAttribute("description"), "Integrated Maintenance Log");
    std::vector<std::string> children;
    for (const XmlObject& child : element.getChildren())
      children.push_back(child.getName() + ":" + child.getAttribute("name"));
    // An assertion, because the three indexed reads below need the elements to exist.
    ASSERT_EQ(children.size(), 3u) << element.toString();
    EXPECT_EQ(children[0], "structure:imlLog");
    EXPECT_EQ(children[1], "test:ImlVerifyTest");
    EXPECT_EQ(children[2], "test:ImlSystemPowerFaultTest");
    const auto records = element.getChildren().front().findChildren("structure");
    ASSERT_EQ(records.size(), 20u);
    EXPECT_EQ(getPropertyValue(*records.front(), "count"), "1") << "the informational entry is left out";
    // Counts 1 to 20 in log order: entries 21 to 30 are the ones cut off, not the oldest or a
    // random choice.
    EXPECT_EQ(getPropertyValue(*records.back(), "count"), "20");
  }
  {
    sysmantest::Machine machine(sysmantest::machineWith(entry(32, 1, 2, "2026-11-01 10:00", "note")));
    const XmlObject element = discover();
    // The log element itself stays even when no entry is serious enough to show; it is merely
    // empty. That sets this case apart from the ones below, where the log is not shown at all.
    ASSERT_NE(element.selectNode("structure"), nullptr);
    EXPECT_TRUE(element.selectNode("structure")->findChildren("structure").empty());
  }
  {
    // In the factory the log is not read, the health driver notwithstanding.
    sysmantest::Machine machine(sysmantest::machineWith(log));
    write("diagconfig.xml", "<diagConfig><factory/></diagConfig>");
    // The reset follows the writing of the file so that the discovery goes by the new
    // configuration. It is repeated after the removal, or the factory setting could linger into
    // the rest of this test and into later ones.
    vm::detail::resetDiagConfigForTests();
    const XmlObject element = discover();
    std::filesystem::remove(dir_.file("diagconfig.xml"));
    vm::detail::resetDiagConfigForTests();
    EXPECT_EQ(element.selectNode("structure"), nullptr) << element.toString();
    // The tests are still offered in the factory; only the log is withheld.
    EXPECT_EQ(element.findChildren("test").size(), 2u);
  }
  // A machine with nothing in it, hence no health driver. It comes after the blocks above have
  // closed, so that their simulated machines are gone by then.
  healthtest::Machine noHealth("<machine></machine>");
  const XmlObject element = discover();
  EXPECT_EQ(element.selectNode("structure"), nullptr) << element.toString();
  EXPECT_EQ(element.findChildren("test").size(), 2u);
}

TEST_F(Iml, TheUnwrittenLedTestsWarnAndFailEveryTry) {
  // No retry, one and several: the number of tries must follow the setting, so 3 retries give 4
  // tries.
  for (int retries : {0, 1, 3}) {
    CountTest count(&device_);
    RandomTest random(&device_);
    // Inside a fixture derived from ::testing::Test the plain name Test means that class, so the
    // framework's own Test has to be written with the leading colons. The casts give both pointers
    // one type, which the braced list needs.
    for (::Test* test : {static_cast<::Test*>(&count), static_cast<::Test*>(&random)}) {
      XmlObject command("<runTest device='IML' test='x' retries='" + std::to_string(retries) + "'/>");
      const XmlObject result(test->Run(command));
      EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
      EXPECT_EQ(test->GetCurrentTry(), retries + 1) << "every try fails, so every retry is used";
      // The report is the last try's: its warning, and the framework's own error.
      const XmlObject* output = result.selectNode("output");
      // Asserted before use, as the checks that follow read through the pointer.
      ASSERT_NE(output, nullptr) << result.toString();
      // A warning element of the output, never its markup as text.
      EXPECT_EQ(output->getText().find("warning"), std::string::npos) << result.toString();
      ASSERT_NE(output->selectNode("warning"), nullptr) << result.toString();
      EXPECT_EQ(output->selectNode("warning")->getAttribute("caption"), "Not Implemented");
      ASSERT_NE(result.selectNode("error"), nullptr);
      EXPECT_EQ(result.selectNode("error")->getAttribute("caption"), "Missing Error Description");
    }
  }
  // Asks only that the attribute is present and not empty, without fixing its value.
  EXPECT_NE(XmlObject(CountTest(&device_).ToXml()).getAttribute("interactive"), "");
}

}  // namespace
