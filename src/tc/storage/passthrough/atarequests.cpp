/*
 * Sends ATA commands to drives by device path, through the Windows SMART controls or the IDE
 * pass-through, and decodes the returned sectors. Public functions obtain a path from a string, a
 * CD-ROM number or a ScsiDevice's driver; the helpers open it anew, fill a TaskFile and issue the
 * control. Sectors go to a caller's buffer of sectorSize bytes, which is zeroed on failure. The
 * code from lastStorageError() belongs to the latest request, so it is read before another one is
 * issued. Success is true, 1 or 0 depending on the function.
 */
#include "tc/storage/passthrough/atarequests.h"

#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/scsi/scsidevice.h"

namespace ataio {
namespace {

using namespace storage;
using storageio::lastStorageError;
using storageio::openStoragePath;
using storageio::storageControl;

// smartTaskFile fills this by position, so the order of the fields must stay as it is. put()
// places them by named offsets, so that order need not match the request's layout.
struct TaskFile {
  std::uint8_t features = 0, count = 0, number = 0, cylinderLow = 0, cylinderHigh = 0, driveHead = 0, command = 0;

  void put(std::uint8_t* p) const {
    p[taskFeatures] = features;
    p[taskCount] = count;
    p[taskNumber] = number;
    p[taskCylinderLow] = cylinderLow;
    p[taskCylinderHigh] = cylinderHigh;
    p[taskDriveHead] = driveHead;
    p[taskCommand] = command;
  }
};

// SMART commands share command B0h and need the key 4Fh/C2h in the cylinder registers, or the
// drive rejects them. `features` picks the operation, such as D0h for read data or DAh for return
// status, and `number` carries the self-test code for D4h.
TaskFile smartTaskFile(std::uint8_t features, std::uint8_t count, std::uint8_t number) {
  return {features, count, number, 0x4F, 0xC2, 0xA0, 0xB0};
}

TaskFile identifyTaskFile(std::uint8_t command, std::uint8_t driveHead = 0) {
  TaskFile tf;
  tf.command = command;
  tf.driveHead = driveHead;
  return tf;
}

// SMART_RCV_DRIVE_DATA with a 512-byte buffer on an open drive; the data copied on success.
bool receive(platform::Device& drive, const TaskFile& tf, std::uint8_t* out) {
  std::uint8_t in[sendCmdInSize] = {};
  platform::writeLe32(in + sendCmdInBufferSize, sectorSize);
  tf.put(in + sendCmdInTaskFile);
  // The reply is a status header followed by the sector, hence the larger buffer; only the sector
  // is copied. On failure `out` is left as it was, so the callers clear it themselves.
  std::vector<std::uint8_t> reply(sendCmdOutSize + sectorSize, 0);
  if (!storageControl(drive, ioctlSmartRcvDriveData, in, sizeof in, reply.data(),
                      static_cast<std::uint32_t>(reply.size())))
    return false;
  std::memcpy(out, reply.data() + sendCmdOutSize, sectorSize);
  return true;
}

// SMART_SEND_DRIVE_COMMAND without data; `reply` takes `replySize` bytes.
bool send(platform::Device& drive, const TaskFile& tf, std::uint32_t bufferSize, std::uint8_t* reply,
          std::uint32_t replySize) {
  std::uint8_t in[sendCmdInSize] = {};
  platform::writeLe32(in + sendCmdInBufferSize, bufferSize);
  tf.put(in + sendCmdInTaskFile);
  return storageControl(drive, ioctlSmartSendDriveCommand, in, sizeof in, reply, replySize);
}

// The pass-through block (header, then `dataLength` bytes) sent and received in place.
bool passThrough(platform::Device& drive, const TaskFile& tf, std::uint32_t dataLength, std::uint8_t* data) {
  std::vector<std::uint8_t> block(idePassThroughHeader + dataLength, 0);
  tf.put(block.data());
  platform::writeLe32(block.data() + idePassThroughDataLength, dataLength);
  const auto size = static_cast<std::uint32_t>(block.size());
  // One block is both input and output: the drive's data replaces the bytes after the header. A
  // zero `dataLength` sends the header alone, and `data` may then be null.
  if (!storageControl(drive, ioctlIdePassThrough, block.data(), size, block.data(), size)) return false;
  if (data) std::memcpy(data, block.data() + idePassThroughHeader, dataLength);
  return true;
}

// ECh and then A1h through the SMART controls, with the family's debug lines.
bool smartIdentify(const std::string& path, std::uint8_t* out, const char* const lines[4], int driveNumber) {
  std::memset(out, 0, sectorSize);
  auto drive = openStoragePath(path);
  if (!drive) return false;
  const bool cdrom = driveNumber >= 0;
  // The text of a line decides its arguments: CD-ROM lines take the drive number, lines with "GLE"
  // the last error, and CD-ROM lines with "GLE" both in that order. A new line must follow this
  // pattern, or its %d fields will not match what is passed.
  auto report = [&](const char* line) {
    if (cdrom && std::strstr(line, "GLE"))
      debugPrint(line, driveNumber, lastStorageError());
    else if (cdrom)
      debugPrint(line, driveNumber);
    else if (std::strstr(line, "GLE"))
      debugPrint(line, lastStorageError());
    else
      debugPrint("%s", line);
  };
  // ATAPI drives refuse IDENTIFY DEVICE (ECh) and answer IDENTIFY PACKET DEVICE (A1h), so for them
  // a failure here is expected and leads on to the second command.
  if (receive(*drive, identifyTaskFile(0xEC), out)) {
    report(lines[0]);
    return true;
  }
  // Reported before the next command, which could replace the error code that this line prints.
  report(lines[1]);
  std::memset(out, 0, sectorSize);
  if (receive(*drive, identifyTaskFile(0xA1), out)) {
    report(lines[2]);
    return true;
  }
  report(lines[3]);
  std::memset(out, 0, sectorSize);
  return false;
}

const char* const ideSmartLines[4] = {
    "IDE   0xEC ID cmd with WMIdev handle via Win SMART API went OK\n",
    "IDE   0xEC ID cmd with WMIdev handle via Win SMART API failed, GLE=(%d)\n",
    "ATAPI 0xA1 ID cmd with WMIdev handle via Win SMART API went OK\n",
    "ATAPI 0xA1 ID cmd with WMIdev handle via Win SMART API failed, GLE=(%d)\n"};

// One identify command through the pass-through, with its two debug lines.
bool identifyPassThrough(const std::string& path, std::uint8_t* out, const TaskFile& tf, const char* ok,
                         const char* failed, int driveNumber) {
  std::memset(out, 0, sectorSize);
  auto drive = openStoragePath(path);
  const bool done = drive && passThrough(*drive, tf, sectorSize, out);
  if (!done) std::memset(out, 0, sectorSize);
  if (driveNumber < 0) {
    if (done) debugPrint("%s", ok);
    else debugPrint(failed, lastStorageError());
  } else {
    if (done) debugPrint(ok, driveNumber);
    else debugPrint(failed, driveNumber, lastStorageError());
  }
  return done;
}

// READ DATA with the sum check; the checksum through `sum` for the verbose form.
bool readData(const std::string& path, std::uint8_t* out, bool verbose) {
  std::memset(out, 0, sectorSize);
  if (verbose) debugPrint("DriveName = %s\n", path.c_str());
  auto drive = openStoragePath(path);
  if (!drive) return false;
  if (verbose) debugPrint("Physical drive handle is good\n");
  const bool sent = receive(*drive, smartTaskFile(0xD0, 1, 1), out);
  if (verbose) debugPrint("retcode = %d after the IOCTL call\n", sent ? 1 : 0);
  if (!sent) return false;
  const std::uint8_t sum = sectorSum(out);
  if (verbose) {
    debugPrint("Size of DFP = %d\n", static_cast<int>(sectorSize));
    debugPrint("Checksum = %d\n", sum);
  }
  // A valid sector's 512 bytes add up to 0 modulo 256, its last byte being chosen to make it so:
  // if the others give 3Fh, it is C1h. With any other sum the data is discarded.
  if (sum != 0) {
    std::memset(out, 0, sectorSize);
    return false;
  }
  return true;
}

// A SMART command without data; the last error (0 on success), -1 when the drive does not open.
int sendCommand(const std::string& path, std::uint8_t features, std::uint8_t number) {
  auto drive = openStoragePath(path);
  if (!drive) return -1;
  std::uint8_t reply[sendCmdOutSize] = {};
  if (send(*drive, smartTaskFile(features, 0, number), 0, reply, sizeof reply)) return 0;
  // A failure with no error code recorded becomes 1, because 0 would be taken for success.
  return lastStorageError() ? lastStorageError() : 1;
}

int returnStatus(const std::string& path, bool verbose) {
  auto drive = openStoragePath(path);
  if (!drive) return -1;
  std::uint8_t reply[sendCmdOutSize + 8] = {};
  const bool sent = send(*drive, smartTaskFile(0xDA, 0, 0), 8, reply, sizeof reply);
  if (verbose) {
    debugPrint("DriverStatus.bDriverError %d\n", reply[sendCmdOutDriverError]);
    debugPrint("DriverStatus.bIDEError    %d\n", reply[sendCmdOutIdeError]);
    debugPrint("IdOutCmd[0x13] 0x%X   IdOutCmd[0x14] 0x%X\n", reply[0x13], reply[0x14]);
  }
  if (!sent || reply[sendCmdOutDriverError] || reply[sendCmdOutIdeError]) return -1;
  // Bytes 19 and 20 are the cylinder registers as the drive returns them. It leaves 4Fh/C2h while
  // no threshold is exceeded and changes them to F4h/2Ch when one is, so 1 means exceeded, 0 not
  // exceeded and -1 no usable answer.
  return reply[19] == 0xF4 && reply[20] == 0x2C ? 1 : 0;
}

// The extended polling time of SMART data: byte 373, or bytes 375-376 when it is FFh.
int extendedTime(const std::uint8_t* smart) {
  // A time of 300 minutes does not fit into one byte: byte 373 then holds FFh and bytes 375-376
  // hold 2Ch 01h, which reads as 012Ch = 300.
  return smart[smartExtendedTime] == 0xFF ? platform::readLe16(smart + 375) : smart[smartExtendedTime];
}

// A high nibble of Fh means in progress, and the low one counts the tenths left: F9h is a running
// test with 90% to go.
bool selfTestRunning(const std::uint8_t* smart) { return (smart[smartSelfTestStatus] >> 4) == 0xF; }

// Whether the SATA drive identifies and supports SMART, with the self-test checks' debug line.
bool sataSmartSupported(const ScsiDevice& device) {
  std::uint8_t identify[sectorSize];
  if (!SataSmartIdentify(device, identify)) {
    debugPrint("SataDoReadIdentifyBuffer: error getting IDENTIFY DEVICE\n");
    return false;
  }
  return (identify[identifySmartSupport] & 1) != 0;
}

}  // namespace

// Empty when the device has no driver; callers that open the path test for that first.
std::string sataDrivePath(const ScsiDevice& device) {
  return device.GetDriver() ? device.GetDriver()->GetDevicePath() : std::string();
}

std::string cdromPath(int driveNumber) { return std::string(cdromPrefix) + std::to_string(driveNumber & 0xFF); }

std::uint8_t sectorSum(const std::uint8_t* sector) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < sectorSize; ++i) sum = static_cast<std::uint8_t>(sum + sector[i]);
  return sum;
}

bool IdeSmartIdentify(const std::string& drivePath, std::uint8_t* out) {
  return smartIdentify(drivePath, out, ideSmartLines, -1);
}

bool CdromSmartIdentify(int driveNumber, std::uint8_t* out) {
  static const char* const lines[4] = {
      "IDE   0xEC ID cmd with CDROM%d via Win SMART API went OK\n",
      "IDE   0xEC ID cmd with CDROM%d handle via Win SMART API failed, GLE=(%d)\n",
      "ATAPI 0xA1 ID cmd with CDROM%d handle via Win SMART API went OK\n",
      "ATAPI 0xA1 ID cmd with CDROM%d handle via Win SMART API failed, GLE=(%d)\n"};
  return smartIdentify(cdromPath(driveNumber), out, lines, driveNumber & 0xFF);
}

bool SataSmartIdentify(const ScsiDevice& device, std::uint8_t* out) {
  const std::string path = sataDrivePath(device);
  if (path.empty()) {
    std::memset(out, 0, sectorSize);
    return false;
  }
  return smartIdentify(path, out, ideSmartLines, -1);
}

bool IdeIdentifyPassThrough(const std::string& drivePath, std::uint8_t* out) {
  return identifyPassThrough(drivePath, out, identifyTaskFile(0xEC),
                             "IDE   0xEC ID cmd with WMIdev handle via IDE PASS THRU went OK\n",
                             "IDE   0xEC ID cmd with WMIdev handle via IDE PASS THRU failed, GLE=(%d)\n", -1);
}

bool IdeIdentifyPacketPassThrough(const std::string& drivePath, std::uint8_t* out) {
  return identifyPassThrough(drivePath, out, identifyTaskFile(0xA1),
                             "ATAPI 0xA1 ID cmd with WMIdev handle via IDE PASS THRU went OK\n",
                             "ATAPI 0xA1 ID cmd with WMIdev handle via IDE PASS THRU failed, GLE=(%d)\n", -1);
}

bool CdromIdentifyPassThrough(int driveNumber, std::uint8_t* out) {
  return identifyPassThrough(cdromPath(driveNumber), out, identifyTaskFile(0xEC),
                             "IDE   0xEC ID cmd with CDROM%d handle via IDE PASS THRU went OK\n",
                             "IDE   0xEC ID cmd with CDROM%d handle via IDE PASS THRU failed, GLE=(%d)\n",
                             driveNumber & 0xFF);
}

bool CdromIdentifyPacketPassThrough(int driveNumber, std::uint8_t* out) {
  const int n = driveNumber & 0xFF;
  // Bit 4 of the drive/head register selects the second drive on a channel, so odd numbers send
  // B0h and even ones A0h: CD-ROM 3 gives B0h, CD-ROM 2 gives A0h.
  return identifyPassThrough(cdromPath(n), out, identifyTaskFile(0xA1, n % 2 ? 0xB0 : 0xA0),
                             "ATAPI 0xA1 ID cmd with CDROM%d handle via IDE PASS THRU went OK\n",
                             "ATAPI 0xA1 ID cmd with CDROM%d handle via IDE PASS THRU failed, GLE=(%d)\n", n);
}

int IdeSmartReadData(const std::string& drivePath, std::uint8_t* out) { return readData(drivePath, out, false) ? 1 : 0; }

int IdeSmartReadDataVerbose(const std::string& drivePath, std::uint8_t* out) {
  const int result = readData(drivePath, out, true) ? 1 : 0;
  debugPrint("Return code = %d\n", result);
  return result;
}

bool SataSmartReadData(const ScsiDevice& device, std::uint8_t* out) {
  const std::string path = sataDrivePath(device);
  if (path.empty()) {
    std::memset(out, 0, sectorSize);
    return false;
  }
  return readData(path, out, false);
}

// Returns 0 on success, 1 when the drive does not open, and otherwise the error code.
// SataSendSmartCmd has the reverse sense, with 1 for success and 0 for failure.
int send_smart_cmd(const std::string& drivePath, std::uint8_t features, std::uint8_t sectorNumber) {
  const int error = sendCommand(drivePath, features, sectorNumber);
  if (error < 0) return 1;
  if (error) debugPrint("GetLastError in send_smart_cmd is %02x\n", static_cast<unsigned>(error));
  return error;
}

int SataSendSmartCmd(const ScsiDevice& device, std::uint8_t features, std::uint8_t sectorNumber) {
  const std::string path = sataDrivePath(device);
  if (path.empty()) return 0;
  const int error = sendCommand(path, features, sectorNumber);
  if (error < 0) return 0;
  if (error) debugPrint("GetLastError in SataSendSmartCmd is %02x\n", static_cast<unsigned>(lastStorageError()));
  return error ? 0 : 1;
}

// The subcommand travels in the sector number register: 1 starts a short self-test and 7Fh aborts
// the one in progress.
int SataExecuteOffline(std::uint8_t subCommand, const ScsiDevice& device) {
  return SataSendSmartCmd(device, 0xD4, subCommand);
}
int SataEnableSmart(const ScsiDevice& device) { return SataSendSmartCmd(device, 0xD8, 0); }
int SataDisableSmart(const ScsiDevice& device) { return SataSendSmartCmd(device, 0xD9, 0); }

int IdeSmartReturnStatus(const std::string& drivePath) { return returnStatus(drivePath, true); }

int SataSmartReturnStatus(const ScsiDevice& device) {
  // A device without a driver has no status to give: a failure, never "not exceeded".
  const std::string path = sataDrivePath(device);
  return path.empty() ? -1 : returnStatus(path, false);
}

int SataSmartStatus(const ScsiDevice& device) { return SataSmartReturnStatus(device); }

bool IdeExecuteOfflineImmediate(const std::string& drivePath, std::uint8_t subCommand) {
  debugPrint("DriveName = %s\n", drivePath.c_str());
  auto drive = openStoragePath(drivePath);
  if (!drive) return false;
  debugPrint("Good Physical Drive Handle\n");
  debugPrint("pt is good \n");
  if (passThrough(*drive, smartTaskFile(0xD4, 1, subCommand), 0, nullptr)) return true;
  debugPrint("IDE Pass Through\n");
  if (lastStorageError() != 0) return false;
  debugPrint("Success\n");
  platform::sleepMs(1000);
  return true;
}

int IdeExtendedSelfTestTime(const std::string& drivePath) {
  std::uint8_t identify[sectorSize], smart[sectorSize];
  if (!IdeSmartIdentify(drivePath, identify) || !(identify[identifySmartSupport] & 1)) return 0;
  // The result can be ignored: a failed read leaves the buffer zeroed, so the time returned is
  // then 0, the same as for a drive without SMART.
  IdeSmartReadData(drivePath, smart);
  return smart[smartExtendedTime];
}

int IdeConveyanceSelfTestTime(const std::string& drivePath) {
  std::uint8_t identify[sectorSize], smart[sectorSize];
  if (!IdeSmartIdentify(drivePath, identify) || !(identify[identifySmartSupport] & 1)) return 0;
  IdeSmartReadData(drivePath, smart);
  // Bit 5 of the capability byte says that the drive has a conveyance test: 7Bh & 20h is non-zero,
  // so the time counts, while 5Bh would give 0.
  return smart[smartCapability] & 0x20 ? smart[smartConveyanceTime] : 0;
}

bool IdeSupportsUltraDma(const std::string& drivePath) {
  std::uint8_t identify[sectorSize];
  return IdeSmartIdentify(drivePath, identify) && identify[identifyUdmaModes] != 0;
}

int SataGetTemperature(const ScsiDevice& device) {
  debugPrint("\nHello from SataGetTemperature()\n");
  std::uint8_t smart[sectorSize];
  if (!SataSmartReadData(device, smart)) return -1;
  int temperature = -1;
  for (std::size_t entry = 0; entry < 30; ++entry) {
    // The attribute table starts at byte 2 and has 30 entries of 12 bytes, with the id at 0 and
    // the raw value from 5. For id 194 (C2h) with raw bytes 28h 00h the result is 40 + 256 * 0 =
    // 40. The loop runs on after a match, so the last such entry wins, and -1 remains when there
    // is none.
    const std::uint8_t* a = smart + 2 + entry * 12;
    if (a[0] != 0xC2) continue;
    temperature = a[5] + 256 * a[6];
    debugPrint("Temperature of drive is %d celsius\n\n", temperature);
  }
  return temperature;
}

int DoesSatahddSupportExtendedOfflineSelfTest(const ScsiDevice& device) {
  debugPrint("Hello from DoesSatahddSupportExtendedOfflineSelfTest()\n");
  // A host's drive is only ever read: the probe would start a self test on it.
  if (platform::storageHostSourced(sataDrivePath(device))) {
    debugPrint("A host drive: no self test is started on it\n");
    return 0;
  }
  std::uint8_t smart[sectorSize];
  if (!sataSmartSupported(device)) return 0;
  SataSmartReadData(device, smart);
  const int time = extendedTime(smart);
  if (time == 0) return 0;
  SataSmartReadData(device, smart);
  // A test already under way proves support, so the function returns without starting another or
  // aborting the one that is running.
  if (selfTestRunning(smart)) return time;
  SataExecuteOffline(1, device);
  // The drive may show the new test with a delay, so its status is polled up to 1001 times with a
  // 1 ms sleep before each read. A failed read leaves zeros, which count as not running, so
  // polling goes on.
  for (int poll = 0; poll < 1001; ++poll) {
    platform::sleepMs(1);
    SataSmartReadData(device, smart);
    if (selfTestRunning(smart)) break;
  }
  std::memset(smart, 0, sectorSize);
  SataSmartReadData(device, smart);
  if (!selfTestRunning(smart)) {
    debugPrint("The drive returned a valid SMART value, but the SOST failed to start\n");
    return 0;
  }
  // The test was started only as a probe, so it is aborted again, and support is reported only if
  // the status read after the polling no longer shows it running.
  SataExecuteOffline(0x7F, device);
  for (int poll = 0; poll < 251; ++poll) {
    platform::sleepMs(1);
    SataSmartReadData(device, smart);
    if (!selfTestRunning(smart)) break;
  }
  std::memset(smart, 0, sectorSize);
  SataSmartReadData(device, smart);
  if (selfTestRunning(smart)) {
    debugPrint("The drive returned a valid SMART value, but the SOST failed to abort.\n");
    return 0;
  }
  // This is the extended test's time from the start of the function, although the probe itself ran
  // the short test.
  return time;
}

int DoesSatahddSupportConveyanceOfflineSelfTest(const ScsiDevice& device) {
  debugPrint("Hello from DoesSatahddSupportConveyanceOfflineSelfTest()\n");
  std::uint8_t smart[sectorSize];
  // The answer comes from the capability bit alone and no test is started, so a host's drive needs
  // no exception here.
  if (!sataSmartSupported(device)) return 0;
  SataSmartReadData(device, smart);
  return smart[smartCapability] & 0x20 ? smart[smartConveyanceTime] : 0;
}

}  // namespace ataio
