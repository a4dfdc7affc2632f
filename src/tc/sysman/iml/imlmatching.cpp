#include "tc/sysman/iml/imlmatching.h"

#include <algorithm>
#include <regex>

#include "common/text/debugoutput.h"

namespace {

// Matched in time bounded by the texts' lengths: a backtracking match of a sloppy rule ("(.*.*)*Q"
// against a message of forty characters) ran for hours at full processor, where the rules' own regex
// library gives up on such a match with an error. A back-reference, which that bound excludes, is still
// a valid pattern of the rules' syntax ("(\d+) of \1"): such a rule alone is matched by backtracking.
std::regex compiled(const std::string& text) {
  try {
    return std::regex(text, std::regex::ECMAScript | std::regex_constants::__polynomial);
  } catch (const std::regex_error& error) {
    if (error.code() != std::regex_constants::error_complexity) throw;
    return std::regex(text, std::regex::ECMAScript);
  }
}

// A literal code as the code pattern reads it: no digit 1 to 9 before it, no digit after it. Literal rules
// are a log's own entries, matched pair by pair: compiling a pattern for each pair took seconds a log.
bool literalCodeMatches(const std::string& entryCode, const std::string& code) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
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
