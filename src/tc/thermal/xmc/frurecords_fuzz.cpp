// libFuzzer target for the FRU walk: the input is an EEPROM's image behind the channel (FFh past its
// end). The header, every record and the maker's table must be read inside what the device sent, and
// the walk must end whatever the records' lengths and end bits say; an exception leaving an operation
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <boost/make_shared.hpp>

#include "tc/thermal/xmc/xmctestsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const xmctest::Bytes image(data, data + size);
  auto time = std::make_shared<xmctest::NoTime>();
  auto messenger = std::make_shared<xmctest::EepromMessenger>(
      [image](std::uint32_t at) { return at < image.size() ? image[at] : std::uint8_t{0xFF}; });
  Xmc::Xmc_Operations operations(std::make_shared<Xmc::CommandFactory>(time, messenger, 1),
                                 boost::make_shared<xmctest::NoPci>(), time);
  try {
    auto records = Xmc::FRU::FRU_Factory().createMultiRecord();
    operations.getFRU_MultiRecordData(4, 0xA0, records);
    if (records->getNumberOfRecords() > 256) std::abort();
    records->getOEM_TableEntries();
    unsigned short offset = size ? data[0] : 0;
    xmctest::Bytes bytes;
    operations.readZorbelFRU_Data(3, 0x50, offset, static_cast<unsigned short>(size % 64), bytes);
  } catch (...) {
    std::abort();
  }
  return 0;
}
