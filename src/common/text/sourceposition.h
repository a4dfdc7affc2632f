// Run-time errors of the system's own code start with the source position, "<path>(line <n>), ", where the
// path runs from src/ on without its extension.
#pragma once

#include <stdexcept>
#include <string>

std::string sourcePosition(const char* file, int line);

#define ZUN_SOURCE_POSITION() ::sourcePosition(__FILE__, __LINE__)
// Throws std::runtime_error with the source position in front of the text.
#define ZUN_THROW_RUNTIME(text) throw std::runtime_error(ZUN_SOURCE_POSITION() + std::string(text))
