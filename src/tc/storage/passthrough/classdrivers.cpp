#include "tc/storage/passthrough/classdrivers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace {

// The last answer of the port: the records point into it.
std::vector<std::uint8_t>& inquiryBuffer() {
  static std::vector<std::uint8_t> buffer;
  return buffer;
}

// A port of many targets answers more than the first buffer holds: the buffer grows to this.
constexpr std::uint32_t largestInquiryAnswer = 4u << 20;

std::vector<ClassDriverEntry>& entries() {
  static std::vector<ClassDriverEntry> list;
  return list;
}

bool built = false;

}  // namespace

bool parseInquiryData(const std::uint8_t* block, std::uint32_t size, std::vector<ScsiInquiryRecord>& records) {
  records.clear();
  if (size < 1) return true;
  std::size_t buses = block[0];
  // The buses whose data lie in the answer are read; a damaged record ends its bus's chain, and what
  // was read before it stays.
  bool whole = !(buses && csmi::busInfoBusData + buses * csmi::busDataSize > size);
  if (!whole) buses = size > csmi::busInfoBusData ? (size - csmi::busInfoBusData) / csmi::busDataSize : 0;
  for (std::size_t bus = 0; bus < buses; ++bus) {
    std::uint32_t offset = platform::readLe32(block + csmi::busInfoBusData + bus * csmi::busDataSize +
                                              csmi::busDataInquiryOffset);
    // A chain that comes back to a record, or is longer than the records that fit in the buffer, loops.
    std::set<std::uint32_t> seen;
    for (std::size_t steps = 0; offset != 0; ++steps) {
      if (steps > size / csmi::inquiryRecordData || offset > size || size - offset < csmi::inquiryRecordData ||
          !seen.insert(offset).second) {
        whole = false;
        break;
      }
      const std::uint8_t* r = block + offset;
      std::uint32_t length = platform::readLe32(r + csmi::inquiryRecordLength);
      if (length > inquiryDataBufferSize) {
        whole = false;
        break;
      }
      ScsiInquiryRecord record{r[csmi::inquiryRecordPathId], r[csmi::inquiryRecordTargetId], r[csmi::inquiryRecordLun],
                               r[csmi::inquiryRecordClaimed] != 0,
                               std::min<std::uint32_t>(length, size - offset - static_cast<std::uint32_t>(csmi::inquiryRecordData)),
                               r + csmi::inquiryRecordData};
      records.push_back(record);
      offset = platform::readLe32(r + csmi::inquiryRecordNext);
    }
  }
  return whole;
}

std::vector<ScsiInquiryRecord> getInquiryDataList(platform::Device& handle) {
  std::vector<std::uint8_t>& buffer = inquiryBuffer();
  std::uint32_t returned = 0;
  for (std::uint32_t size = inquiryDataBufferSize;; size *= 2) {
    buffer.assign(size, 0);
    if (storageio::storageControl(handle, csmi::ioctlScsiGetInquiryData, nullptr, 0, buffer.data(), size, &returned))
      break;
    if (storageio::lastStorageError() != storage::errorInsufficientBuffer || size >= largestInquiryAnswer)
      throw ZunError("Device reported problem",
                     getLocalizedString("failed while getting inquiry data") + " : " +
                         std::to_string(static_cast<unsigned>(storageio::lastStorageError())),
                     "");
  }
  std::vector<ScsiInquiryRecord> records;
  if (!parseInquiryData(buffer.data(), static_cast<std::uint32_t>(buffer.size()), records))
    debugPrint("getInquiryDataList: the port's inquiry data are damaged; the %u units read before stay\n",
               static_cast<unsigned>(records.size()));
  return records;
}

bool isDeviceClaimed(platform::Device& handle, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t lun) {
  for (const ScsiInquiryRecord& r : getInquiryDataList(handle))
    if (r.pathId == pathId && r.targetId == targetId && r.lun == lun) return r.deviceClaimed;
  return false;
}

namespace {

bool containsNoCase(const std::string& text, const char* word) {
  std::string a = text, b = word;
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a.find(b) != std::string::npos;
}

}  // namespace

void InitClassDriverList() {
  built = true;
  entries().clear();
  std::vector<char> names;
  std::uint32_t stored = 0;
  int error = 0;
  for (std::uint32_t size = 8192; size <= 128 * 8192; size += 8192) {
    names.assign(size, 0);
    stored = platform::queryDosDevice(nullptr, names.data(), size, error);
    if (stored != 0 && stored != size) break;
    stored = 0;
  }
  if (stored == 0) {
    debugPrint("QueryDosDevice() failed:%s\n", platform::storageErrorText(error).c_str());
    throw ZunError("System Resource Failure", "", "");
  }
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < stored && names[at];) {
    std::string name(&names[at], strnlen(&names[at], stored - at));
    at += name.size() + 1;
    for (const char* word : {"FibreArray", "PhysicalDrive", "Calvorin", "Tape"})
      if (containsNoCase(name, word)) {
        paths.push_back("\\\\.\\" + name);
        break;
      }
  }
  for (const std::string& path : paths) {
    debugPrint("InitClassDriverList trying to get handle to (%s)\n", path.c_str());
    auto device = storageio::openDeviceExclusive(path);
    if (!device) {
      debugPrint("Got INVALID HANDLE VALUE!!!\n");
      continue;
    }
    debugPrint("InitClassDriverList trying to get scsi address of (%s)\n", path.c_str());
    std::uint8_t address[storage::scsiAddressSize] = {};
    bool ok = storageio::storageControl(*device, storage::ioctlScsiGetAddress, nullptr, 0, address, sizeof address);
    device.reset();
    if (!ok) {
      debugPrint("FAILED to get scsi address!!!\n");
      continue;
    }
    entries().push_back({address[4], address[5], address[6], address[7], path});
    debugPrint("Got scsi address ok PortId=%d, PathId=%d, TargetId=%d, Lun=%d\n", address[4], address[5], address[6],
               address[7]);
  }
}

const std::vector<ClassDriverEntry>& classDriverList() { return entries(); }

std::string findClassDeviceName(std::uint8_t portNumber, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t lun) {
  if (!built) InitClassDriverList();
  for (const ClassDriverEntry& e : entries())
    if (e.portNumber == portNumber && e.pathId == pathId && e.targetId == targetId && e.lun == lun) return e.path;
  return "";
}
