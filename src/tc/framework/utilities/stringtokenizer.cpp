#include "tc/framework/utilities/stringtokenizer.h"

#include <optional>

#include "platform/files/fs.h"
#include "platform/os/env.h"

StringTokenizer::StringTokenizer(const std::string& t, const std::string& d) : text(t), delimiters(d) {
    SkipDelimiters();
}

void StringTokenizer::SkipDelimiters() {
    lastDelimiter = 0;
    while (position < text.size() && IsDelimiter(text[position])) lastDelimiter = text[position++];
}

std::string StringTokenizer::NextToken() {
    std::size_t start = position;
    while (position < text.size() && !IsDelimiter(text[position])) ++position;
    std::string token = text.substr(start, position - start);
    SkipDelimiters();
    return token;
}

namespace {
std::string computeWriteDirectory() {
    std::optional<std::string> value = platform::getEnvironmentVariable("OSTRELWRITEDIR");
    std::string dir = value ? *value : std::string();
    if (!dir.empty() && dir.size() > 1 && dir.back() == platform::pathSeparator) dir.pop_back();
    if (!dir.empty() && !platform::directoryExists(dir)) dir.clear();
    return dir.empty() ? std::string(".") : dir;
}
}  // namespace

std::string GetWriteDirectory() {
    static const std::string cached = computeWriteDirectory();
    return cached;
}
