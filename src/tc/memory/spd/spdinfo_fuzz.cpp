// libFuzzer target from an SPD image (the first 512 bytes, short input padded with zeros) and a database
// text (the rest) through the decoder: every text, both structures, the vendor-name lookup and the
// exclude-list check over that text. Number errors of a damaged database are allowed; a crash, a read past
// the image or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "tc/memory/spd/spdinfo.h"

namespace {

class FuzzedDatabase : public SpdInfo {
 public:
  FuzzedDatabase(const std::uint8_t* image, std::string text) : SpdInfo(1, 1, image, nullptr), database(std::move(text)) {}
  XmlObject LoadVendorNameDatabase() override {
    try {
      return XmlObject(database);
    } catch (const std::exception&) {
      return XmlObject();
    }
  }
  std::string database;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t image[SpdInfo::imageSize] = {};
  std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  const std::string text = size > sizeof image ? std::string(reinterpret_cast<const char*>(data) + sizeof image, size - sizeof image) : "";
  FuzzedDatabase info(image, text);
  info.GetSpdRawXml();
  info.GetDimmConfig();
  info.GetDimmRank();
  info.GetDramSpeed();
  info.GetChecksumStatus();
  try {
    info.GetSpdInfoXml();
  } catch (const std::exception&) {
  }
  try {
    info.CheckExcludeList(XmlObject(text));
  } catch (const std::exception&) {
  }
  return 0;
}
