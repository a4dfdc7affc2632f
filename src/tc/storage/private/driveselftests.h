// The drive self-test and SMART status test classes: the IDE forms reach the drive through its IDE
// path, the SATA forms (SATA drives behind a SCSI adapter) through the SATA pass-through of a ScsiDisk.
// Their run bodies are the disk tests'; these classes give them their names, bases and drive access.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/test.h"
// The SMART status forms.
#include "tc/storage/private/smarttests.h"

class Device;

// The members every class of the family declares; `name` is its class name.
#define ZUN_DRIVE_TEST_SHELL(T, base, className)                                                  \
 public:                                                                                          \
  T();                                                                                            \
  T(const std::string& name, Device* device, const std::string& caption, const std::string& description); \
  T(const T& other) = default;                                                                    \
  T& operator=(const T&) = delete;                                                                \
  ~T() override = default;                                                                        \
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override {                 \
    Test::Serialize(stream, storing, version);                                                    \
  }                                                                                               \
  void Assign(const Persistent& other) override;                                                  \
  const char* GetClassName() const override { return className; }                                 \
  Persistent* Clone() const override;

// The IDE forms.
#define ZUN_IDE_DRIVE_TEST(T, className)                                      \
  class T : public Test {                                                    \
    ZUN_DRIVE_TEST_SHELL(T, Test, className)                                 \
    bool LocksDevice() const override { return true; }                       \
    bool DoRun(XmlObject& command) override;                                 \
    /* The drive's 512-byte IDENTIFY DEVICE data. */                         \
    virtual bool IdentifyBuffer(std::uint8_t* out);                          \
    /* One SMART command; true when the drive took it. */                    \
    virtual bool SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber); \
    /* The 512-byte SMART data page. */                                      \
    virtual bool ReadSmartValues(std::uint8_t* out);                         \
  };

// The SATA forms.
#define ZUN_SATA_DRIVE_TEST(T, base, className)                               \
  class T : public base {                                                    \
    ZUN_DRIVE_TEST_SHELL(T, base, className)                                 \
    bool IdentifyBuffer(std::uint8_t* out) override;                         \
    bool SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) override; \
    bool ReadSmartValues(std::uint8_t* out) override;                        \
  };

ZUN_IDE_DRIVE_TEST(SelfTest, "SelfTest")
ZUN_IDE_DRIVE_TEST(ShortSelfTest, "ShortSelfTest")
ZUN_IDE_DRIVE_TEST(ideCOSTTest, "ideCOSTTest")
ZUN_SATA_DRIVE_TEST(SataSelfTest, SelfTest, "SataSelfTest")
ZUN_SATA_DRIVE_TEST(SataShortSelfTest, ShortSelfTest, "SataShortSelfTest")
ZUN_SATA_DRIVE_TEST(sataCOSTTest, ideCOSTTest, "sataCOSTTest")

#undef ZUN_IDE_DRIVE_TEST
#undef ZUN_SATA_DRIVE_TEST
#undef ZUN_DRIVE_TEST_SHELL
