#include "tc/framework/utilities/stringtokenizer.h"

#include "platform/machine/machine.h"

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

std::string GetWriteDirectory() {
    static const std::string cached = platform::currentWriteDirectory();
    return cached;
}
