#include "tc/sysman/iml/imlmatching.h"

#include <algorithm>
#include <map>
#include <regex>

#include "common/text/debugoutput.h"

namespace {

[[noreturn]] void refuse(std::regex_constants::error_type code) { throw std::regex_error(code); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char otherCase(char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : isLetter(c) ? c + 32 : c); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A rule's pattern in the rules' syntax (Perl's, with its library's defaults: "." matches a line end,
// "^" and "$" match at line ends, \Z before any line ends, \< and \> at a word's start and end), written
// in the ECMAScript grammar the matcher compiles. What ECMAScript cannot say in time bounded by the texts
// (lookbehind, atomic groups, possessive quantifiers, Unicode properties) is refused as an invalid pattern,
// never read as something else: ECMAScript takes \A as a literal A and a++ as (a+)+.
class PerlPattern {
 public:
  // With expandCase, caseless parts are written with both cases; else they are left for the icase flag.
  PerlPattern(const std::string& perl, bool expandCase) : in(perl), expand(expandCase) {}

  std::string translate() {
    try {
      return translated();
    } catch (const Malformed& malformed) {
      return out.substr(0, malformed.written) + in.substr(malformed.from);  // the library refuses it in its words
    }
  }

  bool caselessSeen = false, casefulSeen = false;

 private:
  // Where the pattern stops being one, and how much of the translation came before that.
  struct Malformed {
    std::size_t from, written;
  };

  std::string translated() {
    while (at < in.size()) {
      const char c = in[at++];
      if (flags.x && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) continue;
      if (flags.x && c == '#') {
        while (at < in.size() && in[at] != '\n') ++at;
        continue;
      }
      // A quantifier of a quantifier (a**, a{2}{3}) is no pattern of the rules' syntax; ECMAScript nests them.
      afterQuantifier = justQuantified;
      justQuantified = false;
      switch (c) {
        case '\\': escape(); break;
        case '[': bracket(); break;
        case '(':
          if (!group()) return out + in.substr(at - 1);  // the library refuses the group
          break;
        case ')':
          if (!groups.empty()) {
            flags = groups.back();
            groups.pop_back();
          }
          out += ')';
          atom();
          break;
        case '|':
          out += '|';
          if (groups.empty()) atStart = true;
          break;
        case '.': out += flags.s ? "[\\s\\S]" : "[^\\n\\r\\f]"; atom(); break;
        case '^':
          if (flags.m) out += '^';
          else startOnly();
          assertion();
          break;
        case '$':
          out += flags.m ? "(?=[\\n\\r\\f]|(?![\\s\\S]))" : "(?![\\s\\S])";
          assertion();
          break;
        case '*': case '+': case '?':
          if (afterQuantifier) refuse(std::regex_constants::error_badrepeat);
          out += c;
          quantified();
          break;
        case '{': brace(); break;
        case ']': case '}': literal(c); break;
        default: literal(c);
      }
    }
    return out;
  }

  struct Flags {
    bool i = false, s = true, m = true, x = false;
  };

  void atom() {
    atStart = false;
    (flags.i ? caselessSeen : casefulSeen) = true;
  }

  static std::string hex(char c) {
    static const char digits[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    return std::string("\\x") + digits[u >> 4] + digits[u & 15];
  }
  // One character as itself: punctuation and controls as \xHH, which reads the same in and out of brackets.
  static std::string plain(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (isLetter(c) || isDigit(c) || u >= 0x80) return std::string(1, c);
    return hex(c);
  }
  void literal(char c) {
    out += flags.i && expand && isLetter(c) ? std::string("[") + c + otherCase(c) + "]" : plain(c);
    atom();
  }

  // \A, \G and ^ without the m modifier: only where nothing of the text can lie before them.
  void startOnly() {
    if (!atStart) refuse(std::regex_constants::error_escape);
    out += "(?:^)";
  }

  // An anchor repeats nothing: \A* and ^? are no patterns of the rules' syntax.
  void assertion() { justQuantified = true; }

  void quantified() {
    justQuantified = true;
    if (at < in.size() && in[at] == '?') out += in[at++];
    else if (at < in.size() && in[at] == '+') refuse(std::regex_constants::error_badrepeat);
  }

  // {n}, {n,} and {n,m} repeat, blanks allowed beside the numbers; any other brace is a literal one.
  void brace() {
    const auto blanks = [&](std::size_t k) {
      while (k < in.size() && (in[k] == ' ' || in[k] == '\t')) ++k;
      return k;
    };
    const auto digits = [&](std::size_t& k) {
      const std::size_t from = k;
      while (k < in.size() && isDigit(in[k])) ++k;
      return in.substr(from, k - from);
    };
    std::size_t end = blanks(at);
    const std::string low = digits(end);
    std::string repeat = low;
    end = blanks(end);
    if (!low.empty() && end < in.size() && in[end] == ',') {
      end = blanks(end + 1);
      repeat += "," + digits(end);
      end = blanks(end);
    }
    if (low.empty() || end >= in.size() || in[end] != '}') return literal('{');
    if (afterQuantifier) refuse(std::regex_constants::error_badrepeat);
    out += "{" + repeat + "}";
    at = end + 1;
    quantified();
  }

  // A character an escape names: \xHH, \x{H..}, \0 and octal, \e, \a, \n, \r, \t, \f, \cX; -1 when none.
  int escapedCharacter(char e) {
    switch (e) {
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'f': return '\f';
      case 'e': return 0x1B;
      case 'a': return 0x07;
      case 'c':
        if (at < in.size() && isLetter(in[at])) return in[at++] & 31;
        refuse(std::regex_constants::error_escape);
      case '0': {
        int value = 0;
        for (int n = 0; n < 3 && at < in.size() && in[at] >= '0' && in[at] <= '7'; ++n)
          value = value * 8 + in[at++] - '0';
        if (value > 0x7F) refuse(std::regex_constants::error_escape);  // as for \x{..}
        return value;
      }
      case 'x': {
        int value = 0;
        if (at < in.size() && in[at] == '{') {
          const std::size_t close = in.find('}', at);
          if (close == std::string::npos || close == at + 1) refuse(std::regex_constants::error_escape);
          for (std::size_t k = at + 1; k < close; ++k) {
            if (hexValue(in[k]) < 0) refuse(std::regex_constants::error_escape);
            value = value * 16 + hexValue(in[k]);
            // The library takes no byte above 7F this way (\xE9 it does): its characters are signed.
            if (value > 0x7F) refuse(std::regex_constants::error_escape);
          }
          at = close + 1;
          return value;
        }
        int n = 0;
        for (; n < 2 && at < in.size() && hexValue(in[at]) >= 0; ++n) value = value * 16 + hexValue(in[at++]);
        if (n == 0) refuse(std::regex_constants::error_escape);
        return value;
      }
      default: return -1;
    }
  }

  void escape() {
    if (at >= in.size()) throw Malformed{at - 1, out.size()};
    const char e = in[at++];
    const int named = escapedCharacter(e);
    if (named >= 0) return literal(static_cast<char>(named));
    switch (e) {
      case 'A': case 'G': case '`': startOnly(); return assertion();
      case 'z': case '\'': out += "(?![\\s\\S])"; return assertion();
      case '<': out += "\\b(?=\\w)"; return assertion();  // the start and the end of a word
      case '>': out += "\\b(?!\\w)"; return assertion();
      case 'Z': out += "(?=[\\n\\x0B\\f\\r]*(?![\\s\\S]))"; return assertion();
      case 'b': case 'B': out += '\\'; out += e; return assertion();
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W': out += '\\'; out += e; return atom();
      case 'h': out += "[ \\t]"; return atom();
      case 'H': out += "[^ \\t]"; return atom();
      case 'v': out += "[\\n\\x0B\\f\\r]"; return atom();
      case 'V': out += "[^\\n\\x0B\\f\\r]"; return atom();
      case 'R': out += "(?:\\r\\n|\\r(?!\\n)|[\\n\\x0B\\f\\x85])"; return atom();
      case 'Q': {
        const std::size_t end = in.find("\\E", at);
        const std::size_t stop = end == std::string::npos ? in.size() : end;
        if (stop == at) justQuantified = afterQuantifier;  // an empty quotation is not there: a*\Q\E* nests
        for (; at < stop; ++at) literal(in[at]);
        if (end != std::string::npos) at += 2;
        return;
      }
      case 'k': case 'g': return backReference(e);
      default: break;
    }
    if (isDigit(e)) {
      // A numbered back-reference as ECMAScript reads it (all its digits).
      std::string digits(1, e);
      while (at < in.size() && isDigit(in[at])) digits += in[at++];
      return reference(number(digits));
    }
    // Letters the rules' syntax gives a meaning that ECMAScript has not.
    if (std::string("CKNXoplLuUP").find(e) != std::string::npos) refuse(std::regex_constants::error_escape);
    literal(e);
  }

  // A group's number: more groups than this are no pattern's.
  static int number(const std::string& digits) {
    if (digits.empty() || digits.size() > 6) refuse(std::regex_constants::error_backref);
    return std::stoi(digits);
  }

  void reference(int group) {
    if (flags.i && expand) refuse(std::regex_constants::error_backref);  // a caseless one in part of a pattern
    out += "(?:\\" + std::to_string(group) + ")";
    atom();
  }

  // \k<name>, \k'name', \k{name}, \gN, \g{N}, \g{-N}, \g{name}.
  void backReference(char e) {
    std::string name;
    if (e == 'g' && at < in.size() && isDigit(in[at])) {
      while (at < in.size() && isDigit(in[at])) name += in[at++];
    } else {
      if (at >= in.size()) refuse(std::regex_constants::error_backref);
      const char open = in[at];
      const char close = open == '<' ? '>' : open == '\'' ? '\'' : open == '{' ? '}' : 0;
      if (!close || (e == 'g' && open != '{')) refuse(std::regex_constants::error_backref);
      const std::size_t end = in.find(close, at + 1);
      if (end == std::string::npos) refuse(std::regex_constants::error_backref);
      name = in.substr(at + 1, end - at - 1);
      at = end + 1;
    }
    if (name.empty()) refuse(std::regex_constants::error_backref);
    const bool relative = name[0] == '-' && name.size() > 1;
    const std::string digits = relative ? name.substr(1) : name;
    if (std::all_of(digits.begin(), digits.end(), isDigit) && e == 'g') {
      const int group = relative ? captures + 1 - number(digits) : number(digits);
      if (group < 1) refuse(std::regex_constants::error_backref);
      return reference(group);
    }
    const auto found = names.find(name);
    if (found == names.end()) refuse(std::regex_constants::error_backref);
    reference(found->second);
  }

  // A group's opening; false when the library is to refuse it (lookbehind, atomic, conditional, ...).
  bool group() {
    if (at >= in.size() || in[at] != '?') {
      groups.push_back(flags);
      ++captures;
      out += '(';
      atStart = false;
      return true;
    }
    const std::size_t question = at++;
    const char kind = at < in.size() ? in[at] : 0;
    if (kind == '#') {
      const std::size_t end = in.find(')', at);
      if (end == std::string::npos) refuse(std::regex_constants::error_paren);
      at = end + 1;
      return true;
    }
    if (kind == ':' || kind == '=' || kind == '!') {
      groups.push_back(flags);
      out += "(?";
      out += in[at++];
      atStart = false;
      return true;
    }
    if ((kind == '<' || kind == '\'') && at + 1 < in.size() && in[at + 1] != '=' && in[at + 1] != '!') {
      const std::size_t end = in.find(kind == '<' ? '>' : '\'', at + 1);
      if (end == std::string::npos || end == at + 1) refuse(std::regex_constants::error_paren);
      const std::string name = in.substr(at + 1, end - at - 1);
      if (!names.emplace(name, ++captures).second) refuse(std::regex_constants::error_backref);
      at = end + 1;
      groups.push_back(flags);
      out += '(';
      atStart = false;
      return true;
    }
    // Modifiers: (?imsx-imsx) for the rest of the group, (?imsx-imsx:...) for a group of their own.
    Flags changed = flags;
    bool on = true;
    std::size_t k = at;
    for (; k < in.size() && std::string("imsx-").find(in[k]) != std::string::npos; ++k) {
      bool* flag = in[k] == 'i' ? &changed.i : in[k] == 'm' ? &changed.m : in[k] == 's' ? &changed.s : &changed.x;
      if (in[k] == '-') on = false;
      else *flag = on;
    }
    if (k >= in.size() || (in[k] != ')' && in[k] != ':')) {
      at = question;
      return false;
    }
    at = k + 1;
    if (in[k] == ':') {
      groups.push_back(flags);
      out += "(?:";
      atStart = false;
    } else {
      justQuantified = true;  // nothing for a quantifier to repeat: a(?i)* is no pattern
    }
    flags = changed;
    return true;
  }

  // One character of a bracket expression, or -1 for a class escape (written out already).
  int bracketCharacter(std::size_t start, std::size_t written) {
    const char c = in[at++];
    if (c != '\\') return static_cast<unsigned char>(c);
    if (at >= in.size()) throw Malformed{start, written};
    const char e = in[at++];
    const int named = escapedCharacter(e);
    if (named >= 0) return named;
    switch (e) {
      case 'b': return 0x08;
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W': out += '\\'; out += e; return -1;
      case 'h': out += " \\t"; return -1;
      case 'v': return 0x0B;  // in brackets the library's \v is the vertical tab alone
      default: break;
    }
    if (isLetter(e) || isDigit(e) || e == '<' || e == '>') refuse(std::regex_constants::error_escape);
    return static_cast<unsigned char>(e);
  }

  void bracket() {
    const std::size_t start = at - 1;
    const std::size_t written = out.size();
    out += '[';
    if (at < in.size() && in[at] == '^') out += in[at++];
    bool first = true;
    while (true) {
      if (at >= in.size()) throw Malformed{start, written};
      if (in[at] == ']' && !first) break;
      first = false;
      if (in.compare(at, 2, "[.") == 0 || in.compare(at, 2, "[=") == 0) refuse(std::regex_constants::error_collate);
      if (in.compare(at, 2, "[:") == 0) {
        const std::size_t end = in.find(":]", at + 2);
        if (end == std::string::npos) throw Malformed{start, written};
        const std::string name = in.substr(at + 2, end - at - 2);
        at = end + 2;
        if (name == "word") out += "\\w";
        else if (name == "blank") out += " \\t\\x0B";  // the library's blank holds the vertical tab
        else if (!name.empty() && name[0] == '^') refuse(std::regex_constants::error_ctype);
        else if (flags.i && expand && (name == "lower" || name == "upper")) out += "[:alpha:]";
        else out += "[:" + name + ":]";
        continue;
      }
      const int low = bracketCharacter(start, written);
      if (low < 0) continue;
      int high = low;
      if (at + 1 < in.size() && in[at] == '-' && in[at + 1] != ']') {
        ++at;
        high = bracketCharacter(start, written);
        if (high < 0 || high < low) throw Malformed{start, written};
      }
      out += plain(static_cast<char>(low));
      if (high != low) out += "-" + plain(static_cast<char>(high));
      if (flags.i && expand) {
        const char l = static_cast<char>(low), h = static_cast<char>(high);
        const bool lower = l >= 'a' && h <= 'z', upper = l >= 'A' && h <= 'Z';
        if (lower || upper) out += std::string(1, otherCase(l)) + "-" + otherCase(h);
        else if (low <= 'z' && high >= 'A') refuse(std::regex_constants::error_range);
      }
    }
    ++at;
    out += ']';
    atom();
  }

  const std::string& in;
  const bool expand;
  std::size_t at = 0;
  std::string out;
  Flags flags;
  std::vector<Flags> groups;
  int captures = 0;
  std::map<std::string, int> names;
  bool atStart = true;  // at the pattern's top level with nothing matched before
  bool justQuantified = false, afterQuantifier = false;
};

// Matched in time bounded by the texts' lengths: a backtracking match of a sloppy rule ("(.*.*)*Q"
// against a message of forty characters) ran for hours at full processor, where the rules' own regex
// library gives up on such a match with an error. A back-reference, which that bound excludes, is still
// a valid pattern of the rules' syntax ("(\d+) of \1"): such a rule alone is matched by backtracking.
std::regex compiled(const std::string& text) {
  PerlPattern first(text, false);
  std::string pattern = first.translate();
  auto options = std::regex::ECMAScript | std::regex::multiline;
  if (first.caselessSeen && !first.casefulSeen) options |= std::regex::icase;
  else if (first.caselessSeen) pattern = PerlPattern(text, true).translate();
  try {
    return std::regex(pattern, options | std::regex_constants::__polynomial);
  } catch (const std::regex_error& error) {
    if (error.code() != std::regex_constants::error_complexity) throw;
    return std::regex(pattern, options);
  }
}

// A literal code as the code pattern reads it: no digit 1 to 9 before it, no digit after it. Literal rules
// are a log's own entries, matched pair by pair: compiling a pattern for each pair took seconds a log.
bool literalCodeMatches(const std::string& entryCode, const std::string& code) {
  for (std::size_t at = entryCode.find(code); at != std::string::npos; at = entryCode.find(code, at + 1)) {
    const auto before = entryCode.begin() + static_cast<std::ptrdiff_t>(at);
    const auto after = before + static_cast<std::ptrdiff_t>(code.size());
    if (std::none_of(entryCode.begin(), before, [&](char c) { return isDigit(c) && c != '0'; }) &&
        std::none_of(after, entryCode.end(), isDigit))
      return true;
  }
  return false;
}

}  // namespace

bool NamesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("NamesMatch: entry[%s][%s] matcher[%s][%s]", entry.className.c_str(), entry.code.c_str(),
             rule.className.c_str(), rule.code.c_str());
  // A literal text matches as a whole only where it is equal, which containment already found.
  const bool literal = texts == RuleTexts::Literal;
  const std::regex classPattern = literal ? std::regex() : compiled(rule.className);
  const bool classes = rule.className.empty() || rule.className == entry.className ||
                       entry.className.find(rule.className) != std::string::npos ||
                       (!literal && std::regex_match(entry.className, classPattern));
  if (!classes) return false;
  if (rule.code.empty()) return true;
  if (literal) return literalCodeMatches(entry.code, rule.code);
  return std::regex_match(entry.code, compiled("[^1-9]*" + rule.code + "[^\\d]*"));
}

bool SeveritiesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("SeveritiesMatch: entry[%s] matcher[%s]", entry.severity.c_str(), rule.severity.c_str());
  if (texts == RuleTexts::Literal) return rule.severity.empty() || rule.severity == entry.severity;
  const std::regex pattern = compiled(rule.severity);
  return rule.severity.empty() || std::regex_match(entry.severity, pattern);
}

bool MessagesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("MessagesMatch: entry[%s] matcher[%s]", entry.message.c_str(), rule.message.c_str());
  const bool contained = rule.message.empty() || entry.message.find(rule.message) != std::string::npos;
  if (texts == RuleTexts::Literal) return contained;
  const std::regex pattern = compiled(rule.message);
  return contained || std::regex_match(entry.message, pattern);
}

void AddImlEntry(ImlInfoList& list, const ImlInfo& entry) { list.push_back(entry); }

ImlInfoList FilterImlEntries(const ImlInfoList& entries, const ImlInfoList& rules, bool keepMatching,
                             RuleTexts texts) {
  ImlInfoList result;
  for (const ImlInfo& entry : entries) {
    debugPrint("Eliminate [%s]", entry.message.c_str());
    bool matched = false;
    for (const ImlInfo& rule : rules) {
      if (NamesMatch(entry, rule, texts) && SeveritiesMatch(entry, rule, texts) && MessagesMatch(entry, rule, texts)) {
        debugPrint("match found");
        matched = true;
        break;
      }
    }
    if (matched == keepMatching) result.push_back(entry);
  }
  return result;
}

ImlInfoList EliminateImlEntries(const ImlInfoList& entries, const ImlInfoList& rules, RuleTexts texts) {
  return FilterImlEntries(entries, rules, false, texts);
}

ImlInfoList SelectImlEntries(const ImlInfoList& entries, const ImlInfoList& rules, RuleTexts texts) {
  return FilterImlEntries(entries, rules, true, texts);
}

ImlInfoList ApplyIgnoreLists(const ImlInfoList& entries, const ImlInfoList& ignoreRules,
                             const ImlInfoList& doNotIgnoreRules) {
  ImlInfoList kept = EliminateImlEntries(entries, ignoreRules);
  const ImlInfoList named = SelectImlEntries(entries, doNotIgnoreRules);
  // Mend: the entries that serve as rules here are log texts, not patterns; a message with a "(" must
  // not end the test.
  const ImlInfoList alreadyKept = SelectImlEntries(kept, named, RuleTexts::Literal);
  const ImlInfoList restored = EliminateImlEntries(named, alreadyKept, RuleTexts::Literal);
  kept.insert(kept.end(), restored.begin(), restored.end());
  return kept;
}

ImlInfoList SelectImlEntriesByClass(const ImlInfoList& entries, const std::string& className) {
  ImlInfoList result;
  for (const ImlInfo& entry : entries)
    if (entry.className == className) result.push_back(entry);
  return result;
}

ImlInfoList SelectImlEntriesOfClass(const ImlInfoList& entries, const std::string& className) {
  return SelectImlEntriesByClass(entries, className);
}

ImlInfoList SelectUncorrectableImlEntries(const ImlInfoList& entries) {
  ImlInfoList result;
  for (const ImlInfo& entry : entries)
    if (entry.message.find("Uncorrectable") != std::string::npos) result.push_back(entry);
  return result;
}
