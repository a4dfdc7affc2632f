// A QACI controller's built-in firmware diagnostics: a start command (42h D1h) carries the 8-byte
// request block, a read command (42h D3h) fetches the 260-byte result right after it; byte 1 of the
// result is the diagnostic's result code (0 success). Rejected commands reach the caller as the
// controller's own errors; a diagnostic that ran and failed shows only in its result code.
#pragma once

#include <cstddef>
#include <cstdint>

class QaciDevice;

class QaciDldFwInterface {
 public:
  static constexpr std::size_t requestSize = 8;
  static constexpr std::size_t resultSize = 260;
  static constexpr std::size_t thresholdsSize = 16;
  static constexpr std::size_t picConditionSize = 256;
  static constexpr std::size_t mapSize = 68;
  static constexpr std::size_t ctrlPhySpeedMapSize = 12;
  static constexpr std::size_t driveMap32PrintSize = 8;
  static constexpr std::size_t failureDetailsSize = 54;
  static constexpr std::uint8_t failedWithDetails = 0x89;

  QaciDldFwInterface() = default;
  QaciDldFwInterface(QaciDevice* controller, std::uint8_t test, std::uint16_t subtest, std::uint16_t parameter);
  // The controller and the three numbers; the buffers start empty.
  QaciDldFwInterface(const QaciDldFwInterface& other);
  QaciDldFwInterface& operator=(const QaciDldFwInterface&) = delete;
  virtual ~QaciDldFwInterface() = default;

  void ClearBuffers();
  void StartDiagnostic();
  void ReadDiagnosticResult();
  // Test 11 subtest FF20h with the thresholds in a 16-byte block; no result is read.
  void SetErrorThresholds(std::uint32_t invalidDwordThreshold, std::uint32_t disparityThreshold, bool flag);
  // At most 256 bytes reach the destination.
  void GetPicLineInterruptCondition(std::uint8_t* destination, std::uint32_t length);

  void GetExpPhySpeedMap(std::uint8_t* destination);
  void GetCtrlPhySpeedMap(std::uint8_t* destination);
  bool PrintDriveMap32(std::uint8_t* destination);
  bool PrintDriveMap64(std::uint8_t* destination);
  bool ReadDiagnosticMap(std::uint16_t subtest, std::uint8_t* destination);
  bool ReadDriveMap32(std::uint8_t* destination) { return ReadDiagnosticMap(0xFF05, destination); }
  bool ReadDriveMap64(std::uint8_t* destination) { return ReadDiagnosticMap(0xFF06, destination); }
  bool ReadPhyRateMap32(std::uint8_t* destination) { return ReadDiagnosticMap(0xFF09, destination); }
  bool ReadPhyRateMap64(std::uint8_t* destination) { return ReadDiagnosticMap(0xFF0A, destination); }
  // The result code comes out; with 89h the 54 bytes of failure details reach the destination.
  bool RunDiagnostic(std::uint16_t subtest, std::uint8_t& resultCode, std::uint8_t* destination);

  const std::uint8_t* GetRequest() const { return request; }
  const std::uint8_t* GetResult() const { return result; }
  std::uint8_t GetResultCode() const { return result[1]; }
  // The SCSI status of the last command (0 when none was sent): a result that never came reads zeros.
  std::uint8_t GetLastStatus() const { return lastStatus; }

 private:
  void run(std::uint8_t test, std::uint16_t subtest);
  // Cleared buffers, a run, `count` result bytes copied and dumped (after their label, if any); true
  // when the result code is 0.
  bool readStructure(std::uint8_t test, std::uint16_t subtest, std::uint8_t* destination, std::size_t count,
                     const char* label);
  void send(std::uint8_t subcode, std::uint8_t last, std::uint8_t* buffer, std::uint32_t length, int direction);
  QaciDevice& device();

  std::uint8_t request[requestSize] = {};
  std::uint8_t result[resultSize] = {};
  QaciDevice* controller = nullptr;
  std::uint8_t testNumber = 0;
  std::uint16_t subtestNumber = 0;
  std::uint16_t parameter = 1;
  std::uint8_t lastStatus = 0;
};
