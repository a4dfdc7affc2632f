#include "tc/storage/private/driveselftests.h"

#include <new>

#include "common/debugoutput.h"
#include "common/zunerror.h"
#include "tc/framework/parameter.h"
#include "tc/storage/private/atarequests.h"
#include "tc/storage/private/idedevice.h"
#include "tc/storage/private/scsidisk.h"

namespace {

const std::string* idePath(const Test& test) {
  auto* device = test.GetDeviceAs<IdeDevice>();
  return device ? &device->GetDrivePath() : nullptr;
}

const ScsiDisk* sataDisk(const Test& test) { return test.GetDeviceAs<ScsiDisk>(); }

}  // namespace

#define ZUN_DRIVE_TEST_COMMON(T)                                                                         \
  ZUN_REGISTER_PERSISTENT(T);                                                                            \
  T::T() = default;                                                                                      \
  void T::Assign(const Persistent& other) { assignSameClass(this, other); }                              \
  Persistent* T::Clone() const { return new (std::nothrow) T(*this); }

#define ZUN_IDE_DRIVE_TEST_BODY(T)                                                                       \
  ZUN_DRIVE_TEST_COMMON(T)                                                                               \
  T::T(const std::string& testName, Device* testDevice, const std::string& testCaption,                  \
       const std::string& testDescription)                                                               \
      : Test(testName, testDevice) {                                                                     \
    caption = testCaption;                                                                               \
    description = testDescription;                                                                       \
  }                                                                                                      \
  bool T::DoRun(XmlObject&) {                                                                            \
    throw ZunError("Test not available", std::string(GetClassName()) + " has no run body in this build", ""); \
  }                                                                                                      \
  bool T::IdentifyBuffer(std::uint8_t* out) {                                                            \
    const std::string* path = idePath(*this);                                                            \
    return path && ataio::IdeSmartIdentify(*path, out);                                                  \
  }                                                                                                      \
  bool T::SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) {                               \
    const std::string* path = idePath(*this);                                                            \
    return path && ataio::send_smart_cmd(*path, features, sectorNumber) == 0;                            \
  }                                                                                                      \
  bool T::ReadSmartValues(std::uint8_t* out) {                                                           \
    const std::string* path = idePath(*this);                                                            \
    return path && ataio::IdeSmartReadData(*path, out) == 1;                                             \
  }

#define ZUN_SATA_DRIVE_TEST_BODY(T, base)                                                                \
  ZUN_DRIVE_TEST_COMMON(T)                                                                               \
  T::T(const std::string& testName, Device* testDevice, const std::string& testCaption,                  \
       const std::string& testDescription)                                                               \
      : base(testName, testDevice, testCaption, testDescription) {}                                      \
  bool T::IdentifyBuffer(std::uint8_t* out) {                                                            \
    const ScsiDisk* disk = sataDisk(*this);                                                              \
    debugPrint(#T "::IdentifyBuffer via SataSmartIdentify\n");                                           \
    return disk && ataio::SataSmartIdentify(*disk, out);                                                 \
  }                                                                                                      \
  bool T::SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) {                               \
    const ScsiDisk* disk = sataDisk(*this);                                                              \
    debugPrint(#T "::SendSmartCmd via SataSendSmartCmd (0x%02X)\n", features);                           \
    return disk && ataio::SataSendSmartCmd(*disk, features, sectorNumber) == 1;                          \
  }                                                                                                      \
  bool T::ReadSmartValues(std::uint8_t* out) {                                                           \
    const ScsiDisk* disk = sataDisk(*this);                                                              \
    debugPrint(#T "::ReadSmartValues via SataSmartReadData\n");                                          \
    return disk && ataio::SataSmartReadData(*disk, out);                                                 \
  }

ZUN_IDE_DRIVE_TEST_BODY(SelfTest)
ZUN_IDE_DRIVE_TEST_BODY(ShortSelfTest)
ZUN_IDE_DRIVE_TEST_BODY(ideCOSTTest)
ZUN_SATA_DRIVE_TEST_BODY(SataSelfTest, SelfTest)
ZUN_SATA_DRIVE_TEST_BODY(SataShortSelfTest, ShortSelfTest)
ZUN_SATA_DRIVE_TEST_BODY(sataCOSTTest, ideCOSTTest)
