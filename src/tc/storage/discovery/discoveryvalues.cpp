#include "tc/storage/discovery/discoveryvalues.h"

#include <sstream>

std::int32_t ParseNumber(const std::string& text) {
  std::istringstream in(text);
  in.unsetf(std::ios::basefield);
  std::int32_t value = 0;
  if (!(in >> value)) return 0;
  return value;
}
