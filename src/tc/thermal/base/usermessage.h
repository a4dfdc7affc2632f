// A message of the component's user-message file by its key, with typed arguments that the stringifier
// reads back by their tag, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

class UserMessageArgument {
 public:
  enum Tag {
    unsignedCharTag = 0,
    unsignedShortTag = 1,
    unsignedIntTag = 2,
    unsignedLongLongTag = 3,
    charTag = 4,
    intTag = 5,
    longTag = 6,
    longLongTag = 7,
    doubleTag = 8,
    longDoubleTag = 9,
    stringTag = 10
  };
  UserMessageArgument(const boost::any& value, int tag) : value_(value), tag_(tag) {}
  int getTag() const { return tag_; }
  const boost::any& getValue() const { return value_; }
  // One reader per tag; a value of another type throws boost::bad_any_cast.
  unsigned char asUnsignedChar() const { return boost::any_cast<unsigned char>(value_); }
  unsigned short asUnsignedShort() const { return boost::any_cast<unsigned short>(value_); }
  unsigned int asUnsignedInt() const { return boost::any_cast<unsigned int>(value_); }
  unsigned long long asUnsignedLongLong() const { return boost::any_cast<unsigned long long>(value_); }
  char asChar() const { return boost::any_cast<char>(value_); }
  int asInt() const { return boost::any_cast<int>(value_); }
  long asLong() const { return boost::any_cast<long>(value_); }
  long long asLongLong() const { return boost::any_cast<long long>(value_); }
  double asDouble() const { return boost::any_cast<double>(value_); }
  long double asLongDouble() const { return boost::any_cast<long double>(value_); }
  std::string asString() const { return boost::any_cast<std::string>(value_); }
  bool operator==(const UserMessageArgument& other) const;
  bool operator!=(const UserMessageArgument& other) const { return !(*this == other); }

 private:
  boost::any value_;
  int tag_;
};

class UserMessage {
 public:
  explicit UserMessage(std::uint64_t key) : key_(key) {}
  std::uint64_t getKey() const { return key_; }
  std::vector<UserMessageArgument> getArguments() const { return arguments_; }
  void addArgument(const boost::any& value, int tag) { arguments_.emplace_back(value, tag); }
  bool operator==(const UserMessage& other) const { return key_ == other.key_ && arguments_ == other.arguments_; }
  bool operator!=(const UserMessage& other) const { return !(*this == other); }

 private:
  std::uint64_t key_;
  std::vector<UserMessageArgument> arguments_;
};

// Each overload fixes its argument's tag by the operand's own type; none converts between types.
UserMessage operator%(UserMessage message, unsigned char value);
UserMessage operator%(UserMessage message, unsigned short value);
UserMessage operator%(UserMessage message, unsigned int value);
UserMessage operator%(UserMessage message, unsigned long long value);
UserMessage operator%(UserMessage message, char value);
UserMessage operator%(UserMessage message, int value);
UserMessage operator%(UserMessage message, long value);
UserMessage operator%(UserMessage message, long long value);
UserMessage operator%(UserMessage message, double value);
UserMessage operator%(UserMessage message, long double value);
UserMessage operator%(UserMessage message, const std::string& value);
