// The drives' built-in self tests. ATA drives run their SMART off-line self-test routines (extended,
// short, conveyance): the IDE forms reach the drive through its IDE path, the SATA forms (SATA drives
// behind a SCSI adapter) through the SATA pass-through of a ScsiDisk. SCSI drives run background self
// tests through SEND DIAGNOSTIC, or the default self test within the command. Both families share the
// run states, the status table and the failure messages.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"
// The SMART status forms.
#include "tc/storage/tests/smart/smarttests.h"

class Device;

enum class SelfTestRunState { Running, Passed, Failed, Aborted };
enum class SelfTestFailure { None, NoPollingTime, StartRefused, TimedOut, DriveReportedFailure };

namespace selftest {

// What a 4-bit self-test status (ATA execution status, SCSI self-test results value) means for a run.
struct Verdict {
    SelfTestRunState state;
    const char* message;  // the failure's caption; null unless failed
};
Verdict judge(std::uint8_t status);

// The write directory's file that says an ATA self test has the drive's SMART enabled for its run
// (empty for a device that names no unit).
std::string keptSmartFile(Device* drive);
// Where an earlier build kept that note (storageDeviceFormerFileName); empty where that name is not
// the drive's alone.
std::string formerKeptSmartFile(Device* drive);

}  // namespace selftest

// The members every ATA class of the family declares; `className` is its class name.
#define ZUN_DRIVE_TEST_SHELL(T, className)                                                                \
public:                                                                                                   \
    T();                                                                                                  \
    T(const std::string& name, Device* device, const std::string& caption, const std::string& description); \
    T(const T& other) = default;                                                                          \
    T& operator=(const T&) = delete;                                                                      \
    ~T() override = default;                                                                              \
    void Assign(const Persistent& other) override;                                                        \
    const char* GetClassName() const override { return className; }                                       \
    Persistent* Clone() const override;

// The IDE forms: the run, and the drive reached through its IDE path. A run holds its drive across
// processes: the drive takes one routine at a time, and a run beside it would abort the other's or fail
// the drive for refusing its start.
#define ZUN_IDE_DRIVE_TEST(T, className)                                                                  \
    class T : public Test {                                                                               \
        ZUN_DRIVE_TEST_SHELL(T, className)                                                                \
        bool LocksDevice() const override { return true; }                                                \
        bool ChangesDevice(const XmlObject&) const override { return true; }                              \
        std::string ToXml() override;                                                                     \
        bool DoRun(XmlObject& command) override;                                                          \
        /* The drive's 512-byte IDENTIFY DEVICE data; false when it was not read. */                      \
        virtual bool IdentifyBuffer(std::uint8_t* out);                                                   \
        /* One SMART command; 0 when it was sent, nonzero when it failed. */                              \
        virtual int SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber);                       \
        /* The 512-byte SMART data; false when it was not read whole. */                                  \
        virtual bool ReadSmartValues(std::uint8_t* out);                                                  \
    };

// The SATA forms: the same run through the SCSI disk's SATA pass-through.
#define ZUN_SATA_DRIVE_TEST(T, base, className)                                                           \
    class T : public base {                                                                               \
        ZUN_DRIVE_TEST_SHELL(T, className)                                                                \
        bool IdentifyBuffer(std::uint8_t* out) override;                                                  \
        int SendSmartCmd(std::uint8_t features, std::uint8_t sectorNumber) override;                      \
        bool ReadSmartValues(std::uint8_t* out) override;                                                 \
    };

ZUN_IDE_DRIVE_TEST(SelfTest, "SelfTest")
ZUN_IDE_DRIVE_TEST(ShortSelfTest, "ShortSelfTest")
ZUN_IDE_DRIVE_TEST(ideCOSTTest, "ideCOSTTest")
ZUN_SATA_DRIVE_TEST(SataSelfTest, SelfTest, "SataSelfTest")
ZUN_SATA_DRIVE_TEST(SataShortSelfTest, ShortSelfTest, "SataShortSelfTest")
ZUN_SATA_DRIVE_TEST(sataCOSTTest, ideCOSTTest, "sataCOSTTest")

#undef ZUN_IDE_DRIVE_TEST
#undef ZUN_SATA_DRIVE_TEST

namespace selftest {

// SMART that a host killed in an ATA self test left enabled on a drive whose own setting was off goes off
// again, through `test` (an IDE form on an IdeDisk, a SATA form on a ScsiDisk); the caller holds the
// drive. True when put back; a note it cannot act on stays for the next run or identification.
bool putBackSmartLeftEnabled(SelfTest& test);

}  // namespace selftest

// The SCSI background self tests: the extended one (its time from the control mode page) and the short one.
// A run holds its drive across processes as the IDE forms do: the drive runs one background routine, and
// a run beside it would abort the other's, have its start refused, or judge the other's outcome as its own.
#define ZUN_SCSI_SELF_TEST(T, className)                                                                  \
    class T : public Test {                                                                               \
    public:                                                                                               \
        T() : T("", nullptr) {}                                                                           \
        T(const std::string& name, Device* device);                                                       \
        T(const T& other) = default;                                                                      \
        T& operator=(const T&) = delete;                                                                  \
        void Assign(const Persistent& other) override;                                                    \
        const char* GetClassName() const override { return className; }                                   \
        Persistent* Clone() const override;                                                               \
        bool LocksDevice() const override { return true; }                                                \
        bool ChangesDevice(const XmlObject&) const override { return true; }                              \
        std::string ToXml() override;                                                                     \
        bool DoRun(XmlObject& command) override;                                                          \
        /* SEND DIAGNOSTIC's status (0 GOOD) for the background test, and for the abort (0 also when */   \
        /* the command path failed). */                                                                   \
        std::uint8_t StartSelfTest();                                                                     \
        std::uint8_t AbortSelfTest();                                                                     \
        /* REQUEST SENSE's progress indication in percent (0 without one); always 1. */                   \
        int GetSelfTestProgress(std::uint32_t& percent);                                                  \
        /* The newest self-test results value of log page 10h; throws when LOG SENSE fails. */            \
        std::uint8_t GetSelfTestResult();                                                                 \
    };

ZUN_SCSI_SELF_TEST(scsiEOSTTest, "scsiEOSTTest")
ZUN_SCSI_SELF_TEST(scsiSOSTTest, "scsiSOSTTest")

#undef ZUN_SCSI_SELF_TEST
#undef ZUN_DRIVE_TEST_SHELL

// SEND DIAGNOSTIC's default self test, run within the command.
class ScsiDfltSelfTest : public Test {
public:
    ScsiDfltSelfTest() : ScsiDfltSelfTest(nullptr) {}
    explicit ScsiDfltSelfTest(Device* device);
    ScsiDfltSelfTest(const ScsiDfltSelfTest& other) = default;
    ScsiDfltSelfTest& operator=(const ScsiDfltSelfTest&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ScsiDfltSelfTest"; }
    Persistent* Clone() const override { return new ScsiDfltSelfTest(*this); }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};
