#include "tc/storage/arrays/qaci/qacidldfwinterface.h"

#include <algorithm>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

QaciDldFwInterface::QaciDldFwInterface(QaciDevice* device, std::uint8_t test, std::uint16_t subtest,
                                       std::uint16_t value)
    : controller(device), testNumber(test), subtestNumber(subtest), parameter(value) {}

QaciDldFwInterface::QaciDldFwInterface(const QaciDldFwInterface& other)
    : controller(other.controller),
      testNumber(other.testNumber),
      subtestNumber(other.subtestNumber),
      parameter(other.parameter) {}

QaciDevice& QaciDldFwInterface::device() {
  if (!controller) throw ZunError("Controller is not supported", "", "");
  return *controller;
}

void QaciDldFwInterface::send(std::uint8_t subcode, std::uint8_t last, std::uint8_t* buffer, std::uint32_t length,
                              int direction) {
  std::uint8_t cdb[16] = {qaci::laciWrite, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, subcode, last};
  const std::uint8_t status = device().SendScsi(cdb, sizeof cdb, buffer, length, direction);
  // A failed start stays failed through the read after it.
  if (subcode == qaci::runDiagnostic || status != 0) lastStatus = status;
}

void QaciDldFwInterface::ClearBuffers() {
  std::memset(request, 0, sizeof request);
  std::memset(result, 0, sizeof result);
}

void QaciDldFwInterface::StartDiagnostic() {
  request[0] = testNumber;
  request[1] = 0;
  platform::writeLe16(request + 2, subtestNumber);
  platform::writeLe32(request + 4, parameter);
  send(qaci::runDiagnostic, 0x01, request, sizeof request, ScsiDevice::dataOut);
}

void QaciDldFwInterface::ReadDiagnosticResult() {
  send(qaci::diagnosticResult, 0x00, result, sizeof result, ScsiDevice::dataIn);
  debugHexDump(result, sizeof result, 16);
}

void QaciDldFwInterface::run(std::uint8_t test, std::uint16_t subtest) {
  testNumber = test;
  subtestNumber = subtest;
  parameter = 1;
  StartDiagnostic();
  ReadDiagnosticResult();
}

void QaciDldFwInterface::SetErrorThresholds(std::uint32_t invalidDwordThreshold, std::uint32_t disparityThreshold,
                                            bool flag) {
  std::uint8_t block[thresholdsSize] = {0x0B, 0};
  platform::writeLe16(block + 2, 0xFF20);
  platform::writeLe32(block + 4, flag ? 0 : 1);
  platform::writeLe32(block + 8, invalidDwordThreshold);
  platform::writeLe32(block + 12, disparityThreshold);
  debugHexDump(block, sizeof block, 16);
  send(qaci::runDiagnostic, 0x01, block, sizeof block, ScsiDevice::dataOut);
}

void QaciDldFwInterface::GetPicLineInterruptCondition(std::uint8_t* destination, std::uint32_t length) {
  std::uint8_t condition[picConditionSize] = {};
  send(qaci::picLineCondition, 0x00, condition, sizeof condition, ScsiDevice::dataIn);
  const std::size_t count = std::min<std::size_t>(length, sizeof condition);
  std::memcpy(destination, condition, count);
  debugPrint("Printing PIC line interrup condition\n");
  debugHexDump(destination, count, 16);
}

void QaciDldFwInterface::GetExpPhySpeedMap(std::uint8_t* destination) {
  run(10, 0xFF02);
  std::memcpy(destination, result, mapSize);
  debugPrint("Printing EXPPHYSPEEDMAP_STRUCT\n");
  debugHexDump(result, sizeof result, 16);
}

bool QaciDldFwInterface::readStructure(std::uint8_t test, std::uint16_t subtest, std::uint8_t* destination,
                                       std::size_t count, const char* label) {
  ClearBuffers();
  run(test, subtest);
  std::memcpy(destination, result, count);
  if (label) debugPrint("Printing %s\n", label);
  debugHexDump(destination, count, 16);
  return GetResultCode() == 0;
}

void QaciDldFwInterface::GetCtrlPhySpeedMap(std::uint8_t* destination) {
  readStructure(10, 0xFF03, destination, ctrlPhySpeedMapSize, "CTRLPHYSPEEDMAP_STRUCT");
}

bool QaciDldFwInterface::PrintDriveMap32(std::uint8_t* destination) {
  return readStructure(11, 0xFF05, destination, driveMap32PrintSize, "DRIVE_MAP_32_BITS");
}

bool QaciDldFwInterface::PrintDriveMap64(std::uint8_t* destination) {
  return readStructure(11, 0xFF06, destination, mapSize, "DRIVE_MAP_64_BITS");
}

bool QaciDldFwInterface::ReadDiagnosticMap(std::uint16_t subtest, std::uint8_t* destination) {
  return readStructure(11, subtest, destination, mapSize, nullptr);
}

bool QaciDldFwInterface::RunDiagnostic(std::uint16_t subtest, std::uint8_t& resultCode, std::uint8_t* destination) {
  resultCode = 0;
  ClearBuffers();
  run(11, subtest);
  resultCode = GetResultCode();
  if (resultCode == failedWithDetails) std::memcpy(destination, result, failureDetailsSize);
  return resultCode == 0;
}
