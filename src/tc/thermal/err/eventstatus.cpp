/*
 * Searches lists of status events from the front and stops at the first match; an empty list gives
 * false. The failure test is the category search with a set holding just failureCategory.
 */
#include "tc/thermal/err/eventstatus.h"

#include <algorithm>

bool containsAnyKind(const std::vector<EventStatus>& events, const std::set<int>& categories) {
  return std::any_of(events.begin(), events.end(),
                     [&](const EventStatus& e) { return categories.count(e.getCategory()) != 0; });
}

bool containsFailure(const std::vector<EventStatus>& events) { return containsAnyKind(events, {failureCategory}); }

bool containsEvent(const std::vector<EventStatus>& events, const EventStatus& event) {
  return std::any_of(events.begin(), events.end(),
                     [&](const EventStatus& e) { return e.getKey() == event.getKey(); });
}
