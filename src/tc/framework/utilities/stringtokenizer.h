// Splits a text at delimiter characters and remembers the delimiter that ended each token (the numeric
// parameters read the operator of an expression from it).
#pragma once

#include <string>

class StringTokenizer {
public:
    StringTokenizer(const std::string& text, const std::string& delimiters);
    virtual ~StringTokenizer() = default;

    bool HasMoreTokens() const { return position < text.size(); }
    std::string NextToken();
    // The last delimiter of the run skipped after the most recent token; 0 when none.
    unsigned char LastDelimiter() const { return static_cast<unsigned char>(lastDelimiter); }
    std::string Remainder() const { return text.substr(position < text.size() ? position : text.size()); }

private:
    bool IsDelimiter(char c) const { return delimiters.find(c) != std::string::npos; }
    void SkipDelimiters();

    std::size_t position = 0;
    std::string text;
    std::string delimiters;
    char lastDelimiter = 0;
};

// The directory a component writes its own output files to: the system's write directory, as
// platform::currentWriteDirectory gives it. Computed once.
std::string GetWriteDirectory();
