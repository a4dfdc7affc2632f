#include "tc/storage/enclosures/seselements.h"

#include <algorithm>

#include "common/config/fileutils.h"
#include "tc/storage/enclosures/sesdiagapi.h"

bool SesElements::Read() {
  bytes.clear();
  error.clear();
  const std::uint16_t claimed = api->GetElementStatus(index, type);
  if (claimed == 0) {
    error = formatString("The enclosure reports no element of type %02Xh", unsigned{type});
    return false;
  }
  const std::uint16_t count = std::min(claimed, maxElements);
  std::vector<std::uint8_t> read(std::size_t{count} * elementSize, 0);
  if (!api->ReadEnclosureBuffer(index, type, read.data(), static_cast<std::uint16_t>(read.size()))) {
    error = formatString("The elements of type %02Xh could not be read", unsigned{type});
    return false;
  }
  if (api->GetLastTransferred() < read.size()) {
    error = formatString("The enclosure claims %u elements of type %02Xh but sent %u bytes", unsigned{claimed},
                         unsigned{type}, unsigned{api->GetLastTransferred()});
    return false;
  }
  bytes = std::move(read);
  return true;
}

bool SesElements::Write() {
  if (bytes.empty()) return false;
  return api->SetEnclosureElement(index, type, bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}
