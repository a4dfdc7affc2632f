// One status event of a command: an event key of the component's Events file, its category and the user
// messages that detail it. Failures inside a command travel as lists of these.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "tc/thermal/base/usermessage.h"

enum EventCategory { failureCategory = 0, warningCategory = 1, informationCategory = 2 };

class EventStatus {
 public:
  EventStatus(std::uint64_t key, EventCategory category) : key_(key), category_(category) {}
  std::uint64_t getKey() const { return key_; }
  EventCategory getCategory() const { return category_; }
  const std::vector<UserMessage>& getMessages() const { return messages_; }
  void addMessage(const UserMessage& message) { messages_.push_back(message); }

 private:
  std::uint64_t key_;
  EventCategory category_;
  std::vector<UserMessage> messages_;
};

// A copy of the event with the message appended.
inline EventStatus operator<<(EventStatus event, const UserMessage& message) {
  event.addMessage(message);
  return event;
}

// True when some event's category is one of the set.
bool containsAnyKind(const std::vector<EventStatus>& events, const std::set<int>& categories);
bool containsFailure(const std::vector<EventStatus>& events);
// True when some event has the key of `event` (category and messages are not compared).
bool containsEvent(const std::vector<EventStatus>& events, const EventStatus& event);
