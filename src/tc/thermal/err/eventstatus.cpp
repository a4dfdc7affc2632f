#include "tc/thermal/err/eventstatus.h"

#include <algorithm>

bool containsFailure(const std::vector<EventStatus>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const EventStatus& e) { return e.getCategory() == failureCategory; });
}

bool containsEvent(const std::vector<EventStatus>& events, const EventStatus& event) {
  return std::any_of(events.begin(), events.end(),
                     [&](const EventStatus& e) { return e.getKey() == event.getKey(); });
}
