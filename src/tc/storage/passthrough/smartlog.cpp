/*
 * Builds one 4096-byte miniport request per log access, sends it through a freshly opened drive,
 * and uses the same buffer for the reply. Both directions share the request builder and the
 * sender; they differ in control code, feature byte and whether a sector is carried. On top of
 * them, a self test's outcome is packed into a small record, padded to a log sector and given a
 * checksum before it is written. Checking it later comes down to byte 18 of the first log sector
 * that can be read.
 */
#include "tc/storage/passthrough/smartlog.h"

#include <boost/date_time/c_time.hpp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "platform/storage/ata_layout.h"
#include "platform/windows/os_version.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace ataio {
namespace {

using namespace storage;

// The 4096-byte request: SRB_IO_CONTROL, SENDCMDINPARAMS for READ or WRITE LOG of one sector, and for a
// write the sector.
std::vector<std::uint8_t> logRequest(bool write, std::uint8_t logAddress, const std::uint8_t* sector) {
  std::vector<std::uint8_t> buffer(miniportBufferSize, 0);
  std::uint8_t* b = buffer.data();
  platform::writeLe32(b, srbIoControlSize);
  std::memcpy(b + srbSignature, smartSignature, 8);
  platform::writeLe32(b + srbTimeout, 10);
  platform::writeLe32(b + srbControlCode, write ? ioctlScsiMiniportWriteSmartLog : ioctlScsiMiniportReadSmartLog);
  // The length leaves out the header itself: 4096 - 28 = 4068 (0x0FE4).
  platform::writeLe32(b + srbLength, miniportBufferSize - srbIoControlSize);
  std::uint8_t* params = b + srbIoControlSize;
  platform::writeLe32(params + sendCmdInBufferSize, 33);
  std::uint8_t* tf = params + sendCmdInTaskFile;
  tf[taskFeatures] = write ? 0xD6 : 0xD5;
  tf[taskCount] = 1;
  tf[taskNumber] = logAddress;
  // The ATA SMART command 0xB0 is accepted only with this 0x4F/0xC2 signature in the cylinder
  // registers; the feature byte above picks read log or write log.
  tf[taskCylinderLow] = 0x4F;
  tf[taskCylinderHigh] = 0xC2;
  tf[taskDriveHead] = 0xA0;
  tf[taskCommand] = 0xB0;
  if (sector) std::memcpy(params + sendCmdInSize, sector, sectorSize);
  return buffer;
}

// False covers both a drive that did not open and a refused control; lastStorageError() holds the
// code of either. On success the reply has replaced the request in `buffer`.
bool miniport(const std::string& path, std::vector<std::uint8_t>& buffer) {
  auto drive = storageio::openStoragePath(path);
  if (!drive) return false;
  const auto size = static_cast<std::uint32_t>(buffer.size());
  return storageio::storageControl(*drive, ioctlScsiMiniport, buffer.data(), size, buffer.data(), size);
}

// Makes the 512 bytes sum to zero modulo 256. Byte 511 is cleared first so that an old checksum
// does not count. With 0x01 and 0x02 as the only other nonzero bytes, the sum is 3 and the
// checksum 0xFD; a sum of 0 gives 0x100, which the cast turns into 0.
void seal(std::uint8_t* sector) {
  sector[511] = 0;
  sector[511] = static_cast<std::uint8_t>(0x100 - sectorSum(sector));
}

}  // namespace

bool ReadSmartLog(const std::string& drivePath, std::uint8_t logAddress, std::uint8_t* out) {
  std::vector<std::uint8_t> buffer = logRequest(false, logAddress, nullptr);
  const bool ok = miniport(drivePath, buffer);
  if (!ok) {
    char line[64];
    std::snprintf(line, sizeof line, " if ( retcode == 0) %d\n", storageio::lastStorageError());
    debugPrint("%s", line);
  }
  // After a failure these bytes are no log data, so callers must go by the result, not by `out`,
  // which needs room for 512 bytes.
  std::memcpy(out, buffer.data() + srbIoControlSize + sendCmdOutSize, sectorSize);
  return ok;
}

bool DoLogSelfTest(const std::string& drivePath, std::uint8_t logAddress, const std::uint8_t* data) {
  debugPrint("DoLogSelfTest\n");
  std::uint8_t sector[sectorSize] = {};
  if (logAddress == 128 || logAddress == 129) {
    if (data) {
      // Always reads 500 bytes, so a caller with a shorter record must pad it. Bytes 500 to 510
      // stay zero.
      std::memcpy(sector, data, 500);
      seal(sector);
    }
  } else {
    sector[0] = 0x01;
    sector[502] = 0x02;
    seal(sector);
  }
  std::vector<std::uint8_t> buffer = logRequest(true, logAddress, sector);
  const bool ok = miniport(drivePath, buffer);
  if (ok)
    debugPrint("retcode was true, this means the call succeded");
  else
    debugPrint("Write Smart Log failed with GetLastError of %d", storageio::lastStorageError());
  return ok;
}

bool ClearDrsLog(const std::string& drivePath) {
  // An all-zero sector has checksum 0 and a zero byte 18, which CheckDrsLog takes as no failure.
  const std::uint8_t zeros[sectorSize] = {};
  return DoLogSelfTest(drivePath, drsLogAddress, zeros);
}

void buildDrsRecord(const std::tm& local, std::uint8_t testType, const std::uint8_t* smartData,
                    std::uint8_t record[drsRecordSize]) {
  std::memset(record, 0, drsRecordSize);
  record[0] = 0x01;
  record[2] = 0x5A;
  record[3] = static_cast<std::uint8_t>(local.tm_mon + 1);
  record[5] = static_cast<std::uint8_t>(local.tm_mday);
  // Low byte first: 2011 is 0x07DB, stored as DB 07 in bytes 7 and 8.
  platform::writeLe16(record + 7, static_cast<std::uint16_t>(local.tm_year + 1900));
  record[11] = static_cast<std::uint8_t>(local.tm_hour);
  record[13] = static_cast<std::uint8_t>(local.tm_min);
  record[17] = testType;
  // The high four bits hold the self-test status, the low four the part of the test remaining:
  // 0x79 is stored as 7.
  record[18] = static_cast<std::uint8_t>(smartData[smartSelfTestStatus] >> 4);
}

bool LogDrsResult(const std::string& drivePath, const std::uint8_t* smartData, std::uint8_t testType) {
  debugPrint("in Log DRS Result\n");
  platform::OsVersionInfo record;
  if (!platform::getOsVersion(record, false)) return true;
  const platform::OsVersionInfo version = platform::gatedOsVersion(record);
  // True here means only that nothing went wrong, not that a record was written.
  if (version.platformId != 2 || version.major != 5 || version.minor == 0) return true;
  std::time_t now = static_cast<std::time_t>(platform::secondsSinceEpoch());
  std::tm local{};
  boost::date_time::c_time::localtime(&now, &local);
  // Sized for the 500 bytes DoLogSelfTest copies, not for the 50 of the record.
  std::uint8_t data[500] = {};
  buildDrsRecord(local, testType, smartData, data);
  debugPrint("DRSLogData[18] = %d, TestType = %d\n", data[18], testType);
  debugPrint("Before DoLogSelfTest\n");
  debugPrint("SectorIndicator = %d\n", drsLogAddress);
  const bool written = DoLogSelfTest(drivePath, drsLogAddress, data);
  debugPrint("WriteStatus = %d\n", written ? 1 : 0);
  return written;
}

int CheckDrsLog(const std::string& drivePath) {
  debugPrint("Drive name = %s", drivePath.c_str());
  // A drive that does not open has no record to clear it: as a log that cannot be read.
  if (!storageio::openStoragePath(drivePath)) return 1;
  debugPrint("Get Valid Handle \n");
  bool readFailed = false;
  for (std::uint8_t address = 128; address <= 131; ++address) {
    debugPrint("Before Do Read Test\n");
    std::uint8_t sector[sectorSize] = {};
    if (ReadSmartLog(drivePath, address, sector)) {
      debugPrint("Data = %d", sector[18]);
      // An earlier failed read counts even if this sector shows no failure: 128 unreadable and 129
      // with byte 18 at zero still gives 1. Later addresses are not tried.
      return sector[18] != 0 || readFailed ? 1 : 0;
    }
    debugPrint("Read failed \n");
    readFailed = true;
  }
  return 1;
}

}  // namespace ataio
