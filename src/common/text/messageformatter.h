// Builds a caption from a format text with numbered placeholders: "{0}" is replaced by the first of the
// texts given, "{1}" by the second, and so on. A backslash takes the next character as it stands.
#pragma once

#include <string>

class MessageFormatter {
 public:
  explicit MessageFormatter(std::string format) : format_(std::move(format)) {}
  virtual ~MessageFormatter() = default;

  // A placeholder whose content is no whole decimal number, or whose number is not below `count`, stays
  // as it is, and so does an opening brace without its closing one.
  std::string format(const std::string* args, int count) const;

 private:
  std::string format_;
};
