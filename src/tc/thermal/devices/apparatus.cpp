#include "tc/thermal/devices/apparatus.h"

#include "tc/thermal/base/utility.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

Apparatus::Apparatus(SMBIOS_TableOperations& smbios, SysConfFileReader& reader, std::string name)
    : reader_(reader), systemKey_(smbios.getSystemKey()), name_(std::move(name)) {}

std::string Apparatus::operator()(const std::string& attribute) const {
  return reader_.getApparatusAttribute(systemKey_, name_, attribute);
}

ConfiguredDeviceOperations::ConfiguredDeviceOperations(
    boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
    boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
    boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : xmcOperationsFactory_(std::move(xmcOperationsFactory)),
      smbiosTableOperations_(std::move(smbiosTableOperations)),
      sysConfFileReader_(std::move(sysConfFileReader)) {}

ConfiguredDeviceOperations::~ConfiguredDeviceOperations() = default;

Apparatus ConfiguredDeviceOperations::apparatus(const char* name) const {
  return Apparatus(*smbiosTableOperations_, *sysConfFileReader_, name);
}

std::uint32_t hexNumber(const std::string& text) { return Utility::parseHexUnsigned(text); }

std::uint32_t bitOf(std::uint32_t number, unsigned bits) { return 1u << (number % bits); }

void append(Status& to, const Status& from) { to.insert(to.end(), from.begin(), from.end()); }

Status rewriteOutputByte(Xmc::Xmc_Operations& xmc, unsigned int index,
                         const std::function<std::uint8_t(std::uint8_t)>& change) {
  unsigned char byte = 0;
  Status result = xmc.readGPO_ByteAt(index, byte);
  if (containsFailure(result)) return result;
  append(result, xmc.writeGPO_ByteAt(index, change(byte)));
  return result;
}

}  // namespace thermalbench
