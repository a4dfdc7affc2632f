// Which maintenance-log entries a site's ignore file excuses: the matchers of one entry against one rule
// and the list operations the IML verify test builds on. Rule texts are patterns (whole-text matches,
// case-sensitive) besides their equality and containment steps; an entry that serves as a rule is taken
// as literal text.
#pragma once

#include <string>
#include <vector>

// One log entry, or one rule of an ignore list (whose last update and count are empty).
struct ImlInfo {
  std::string className;
  std::string message;
  std::string code;
  std::string severity;
  std::string lastUpdate;
  std::string count;
};
using ImlEntry = ImlInfo;
using ImlInfoList = std::vector<ImlInfo>;

// How a rule's texts are read: as patterns (an ignore file's rules) or as the literal texts of an entry.
enum class RuleTexts { Pattern, Literal };

// A rule's text that is not a valid pattern throws std::regex_error when it is compiled.
bool NamesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts = RuleTexts::Pattern);
bool SeveritiesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts = RuleTexts::Pattern);
bool MessagesMatch(const ImlInfo& entry, const ImlInfo& rule, RuleTexts texts = RuleTexts::Pattern);

void AddImlEntry(ImlInfoList& list, const ImlInfo& entry);
// The entries that some rule matches (keepMatching) or that none matches, in their order.
ImlInfoList FilterImlEntries(const ImlInfoList& entries, const ImlInfoList& rules, bool keepMatching,
                             RuleTexts texts = RuleTexts::Pattern);
ImlInfoList EliminateImlEntries(const ImlInfoList& entries, const ImlInfoList& rules,
                                RuleTexts texts = RuleTexts::Pattern);
ImlInfoList SelectImlEntries(const ImlInfoList& entries, const ImlInfoList& rules,
                             RuleTexts texts = RuleTexts::Pattern);
// The entries no ignore rule excuses, then those a do-not-ignore rule took back from the ignored ones.
ImlInfoList ApplyIgnoreLists(const ImlInfoList& entries, const ImlInfoList& ignoreRules,
                             const ImlInfoList& doNotIgnoreRules);
ImlInfoList SelectImlEntriesByClass(const ImlInfoList& entries, const std::string& className);
ImlInfoList SelectImlEntriesOfClass(const ImlInfoList& entries, const std::string& className);
ImlInfoList SelectUncorrectableImlEntries(const ImlInfoList& entries);
