#include "tc/thermal/base/usermessage.h"

namespace {

template <typename T>
bool sameValue(const boost::any& a, const boost::any& b) {
  return boost::any_cast<T>(a) == boost::any_cast<T>(b);
}

template <typename T>
UserMessage appended(UserMessage message, const T& value, int tag) {
  message.addArgument(value, tag);
  return message;
}

}  // namespace

bool UserMessageArgument::operator==(const UserMessageArgument& other) const {
  if (tag_ != other.tag_) return false;
  switch (tag_) {
    case unsignedCharTag: return sameValue<unsigned char>(value_, other.value_);
    case unsignedShortTag: return sameValue<unsigned short>(value_, other.value_);
    case unsignedIntTag: return sameValue<unsigned int>(value_, other.value_);
    case unsignedLongLongTag: return sameValue<unsigned long long>(value_, other.value_);
    case charTag: return sameValue<char>(value_, other.value_);
    case intTag: return sameValue<int>(value_, other.value_);
    case longTag: return sameValue<long>(value_, other.value_);
    case longLongTag: return sameValue<long long>(value_, other.value_);
    case doubleTag: return sameValue<double>(value_, other.value_);
    case longDoubleTag: return sameValue<long double>(value_, other.value_);
    case stringTag: return sameValue<std::string>(value_, other.value_);
    default: return false;
  }
}

UserMessage operator%(UserMessage m, unsigned char v) { return appended(std::move(m), v, UserMessageArgument::unsignedCharTag); }
UserMessage operator%(UserMessage m, unsigned short v) { return appended(std::move(m), v, UserMessageArgument::unsignedShortTag); }
UserMessage operator%(UserMessage m, unsigned int v) { return appended(std::move(m), v, UserMessageArgument::unsignedIntTag); }
UserMessage operator%(UserMessage m, unsigned long long v) {
  return appended(std::move(m), v, UserMessageArgument::unsignedLongLongTag);
}
UserMessage operator%(UserMessage m, char v) { return appended(std::move(m), v, UserMessageArgument::charTag); }
UserMessage operator%(UserMessage m, int v) { return appended(std::move(m), v, UserMessageArgument::intTag); }
UserMessage operator%(UserMessage m, long v) { return appended(std::move(m), v, UserMessageArgument::longTag); }
UserMessage operator%(UserMessage m, long long v) { return appended(std::move(m), v, UserMessageArgument::longLongTag); }
UserMessage operator%(UserMessage m, double v) { return appended(std::move(m), v, UserMessageArgument::doubleTag); }
UserMessage operator%(UserMessage m, long double v) { return appended(std::move(m), v, UserMessageArgument::longDoubleTag); }
UserMessage operator%(UserMessage m, const std::string& v) { return appended(std::move(m), v, UserMessageArgument::stringTag); }
