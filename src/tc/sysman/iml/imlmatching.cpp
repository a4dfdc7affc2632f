#include "tc/sysman/iml/imlmatching.h"

#include <regex>

#include "common/text/debugoutput.h"

namespace {

// A literal text as a pattern that matches exactly it.
std::string quoted(const std::string& text) {
  static const std::string special = "\\^$.|?*+()[]{}";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::regex compiled(const std::string& text, RuleTexts texts) {
  return std::regex(texts == RuleTexts::Literal ? quoted(text) : text);
}

}  // namespace

bool NamesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("NamesMatch: entry[%s][%s] matcher[%s][%s]", entry.className.c_str(), entry.code.c_str(),
             rule.className.c_str(), rule.code.c_str());
  const std::regex classPattern = compiled(rule.className, texts);
  const bool classes = rule.className.empty() || rule.className == entry.className ||
                       entry.className.find(rule.className) != std::string::npos ||
                       std::regex_match(entry.className, classPattern);
  if (!classes) return false;
  if (rule.code.empty()) return true;
  const std::string code = texts == RuleTexts::Literal ? quoted(rule.code) : rule.code;
  return std::regex_match(entry.code, std::regex("[^1-9]*" + code + "[^\\d]*"));
}

bool SeveritiesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("SeveritiesMatch: entry[%s] matcher[%s]", entry.severity.c_str(), rule.severity.c_str());
  const std::regex pattern = compiled(rule.severity, texts);
  return rule.severity.empty() || std::regex_match(entry.severity, pattern);
}

bool MessagesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts) {
  debugPrint("MessagesMatch: entry[%s] matcher[%s]", entry.message.c_str(), rule.message.c_str());
  const std::regex pattern = compiled(rule.message, texts);
  return rule.message.empty() || entry.message.find(rule.message) != std::string::npos ||
         std::regex_match(entry.message, pattern);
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
