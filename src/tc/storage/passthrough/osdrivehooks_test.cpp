#include "tc/storage/passthrough/osdrivehooks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/machine/byte_order.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/process/library.h"
#include "platform/storage/storage_layout.h"
#include "recordingdevice.h"
#include "tc/framework/run/test.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/removable/idecdrom.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/osi/oswmi.h"

namespace {

using namespace ataio;
using namespace storageiotest;
using Bytes = std::vector<std::uint8_t>;

// A drive whose READ CAPACITY(10) answers `lastLba` and (16) `lastLba16` with `status16` (or fails the
// control with `error`), and whose geometry answers cylinders x 2 x 18 (or fails).
struct CapacityDrive {
  // The last address, not the count: 0 describes a drive of one block.
  std::uint32_t lastLba = 0;
  std::uint64_t lastLba16 = 0;
  std::uint8_t status16 = 0;
  // Looked at before the command is, so it fails READ CAPACITY(10) and (16) alike, while geometry
  // requests still follow `geometryError`.
  int readError = 0;
  // The SCSI status inside a reply whose control succeeded; 2 is CHECK CONDITION.
  std::uint8_t status = 0;
  int geometryError = 0;
  // The handler holds `this` and reads the fields at each request, so a test may set them after
  // construction, but the object must not be copied or moved.
  testsupport::RecordingDevice device{"\\\\.\\PHYSICALDRIVE9",
                                      [this](std::uint32_t code, const Bytes& in, std::uint8_t* out, std::uint32_t size) {
                                        if (code == storage::ioctlDiskGetDriveGeometry) {
                                          if (geometryError) return geometryError;
                                          platform::writeLe32(out, 80);
                                          platform::writeLe32(out + 12, 2);
                                          platform::writeLe32(out + 16, 18);
                                          return 0;
                                        }
                                        if (readError) return readError;
                                        // The reply starts as a copy of the request, cut to the
                                        // output size; the status and the data are then written
                                        // over it.
                                        std::memcpy(out, in.data(), std::min<std::size_t>(in.size(), size));
                                        // 9Eh is the operation code that carries READ
                                        // CAPACITY(16); anything else is answered as READ
                                        // CAPACITY(10).
                                        if (in[storage::passThroughCdb] == 0x9E) {
                                          out[storage::passThroughScsiStatus] = status16;
                                          // The 64-bit last address goes out big-endian in two
                                          // halves: 5860533167 is 1 at 92 and 5D50A3AFh at 96.
                                          storage::writeBe(out + 92, static_cast<std::uint32_t>(lastLba16 >> 32), 4);
                                          storage::writeBe(out + 96, static_cast<std::uint32_t>(lastLba16), 4);
                                          return 0;
                                        }
                                        // The short form has room for 32 bits only; a last address
                                        // of FFFFFFFFh sends the reader on to the 16-byte command.
                                        out[storage::passThroughScsiStatus] = status;
                                        storage::writeBe(out + 92, lastLba, 4);
                                        return 0;
                                      }};
};

// The diskette rows reach 2880 in three ways: the last address 2879 plus one, the geometry 80 x 2
// x 18, and the fixed answer when the geometry fails as well. A disk gets no such fallback and
// answers 0.
TEST(OsDriveHooks, DriveCapacityCountsBlocks) {
  struct Case {
    const char* name;
    std::uint32_t lastLba;
    int readError;
    std::uint8_t status;
    int geometryError;
    const char* deviceClass;
    std::uint64_t expected;
    // Defaulted, so that only the rows going on to READ CAPACITY(16) need to name them.
    std::uint64_t lastLba16 = 0;
    std::uint8_t status16 = 0;
  };
  const std::vector<Case> cases = {
      {"disk", 1000, 0, 0, 0, "ideDisk", 1001},
      {"one block", 0, 0, 0, 0, "ideDisk", 1},
      {"diskette that answers", 2879, 0, 0, 0, "Diskette", 2880},
      {"diskette, geometry", 0, 1, 0, 0, "Diskette", 2880},
      {"diskette, geometry fails", 0, 1, 0, 1, "Diskette", 2880},
      {"diskette, check condition", 0, 0, 2, 1, "Diskette", 2880},
      {"disk that fails", 0, 1117, 0, 0, "ideDisk", 0},
      {"disk that says CHECK CONDITION", 1000, 0, 2, 0, "ideDisk", 0},
      // FFFFFFFFh: the count comes from READ CAPACITY(16), 64 bits wide.
      {"3 TB disk", 0xFFFFFFFFu, 0, 0, 0, "ideDisk", 5860533168u, 5860533167u},
      {"3 TB disk whose (16) fails", 0xFFFFFFFFu, 0, 0, 0, "ideDisk", 0, 5860533167u, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapacityDrive drive;
    drive.lastLba = c.lastLba;
    drive.readError = c.readError;
    drive.status = c.status;
    drive.geometryError = c.geometryError;
    drive.lastLba16 = c.lastLba16;
    drive.status16 = c.status16;
    EXPECT_EQ(getDriveCapacity("\\\\.\\PHYSICALDRIVE9", c.deviceClass), c.expected);
    auto sent = drive.device.requests();
    ASSERT_FALSE(sent.empty());
    // Whatever answers in the end, the first request is READ CAPACITY(10), operation code 25h.
    EXPECT_EQ(sent[0].code, storage::ioctlScsiPassThrough);
    ASSERT_EQ(sent[0].in.size(), 56u);
    // The data starts at 92 and the short reply has 8 bytes: 92 + 8 = 100.
    EXPECT_EQ(sent[0].outSize, 100u);
    EXPECT_EQ(sent[0].in[storage::passThroughCdb], 0x25);
    EXPECT_EQ(platform::readLe32(&sent[0].in[storage::passThroughDataBuffer]), 92u);
  }
  EXPECT_EQ(getDriveCapacity(missingPath, "ideDisk"), 0u);
  // The simulated tree: the disk's 64 blocks, the diskette (no SCSI commands) by its geometry.
  IoFixture f;
  EXPECT_EQ(getDriveCapacity(diskPath, "ideDisk"), 64u);
  EXPECT_EQ(getDriveCapacity(floppyPath, "Diskette"), 2880u);
}

TEST(OsDriveHooks, MediaPresence) {
  IoFixture f;
  EXPECT_TRUE(isMediaPresent(cdromPath));
  EXPECT_FALSE(isMediaPresent(missingPath));
  f.dvd().mediaPresent = false;
  EXPECT_FALSE(isMediaPresent(cdromPath));
  // The medium is put back first, so the open tray alone accounts for the next false.
  f.dvd().mediaPresent = true;
  f.dvd().trayOpen = true;
  EXPECT_FALSE(isMediaPresent(cdromPath));
}

// The disc-labelling stand-in: the drives it reports and which of its functions it has.
struct LabelLibrary {
  // Static because the library's functions are called through plain pointers, with no object to
  // reach. Two live instances therefore share these tables.
  static inline const char* drives[4] = {};
  static inline int count = 0;
  static inline int deleted = 0;
  static void create() {}
  // Writes every name it holds but returns `count`, so a test can lower the count and leave names
  // in the list beyond it.
  static int check(char* list, int size) {
    EXPECT_EQ(size, 320);
    for (int i = 0; i < 4; ++i)
      if (drives[i]) std::strncpy(list + i * 80, drives[i], 80);
    return count;
  }
  static void remove() { ++deleted; }

  // Takes at most four names, the size of `drives`.
  LabelLibrary(std::initializer_list<const char*> names, bool withCheck = true) {
    count = 0;
    for (const char* n : names) drives[count++] = n;
    deleted = 0;
    platform::StandInSymbols symbols = {{"CreateInklumeTest", reinterpret_cast<void*>(&create)},
                                        {"DeleteInklumeTest", reinterpret_cast<void*>(&remove)}};
    // Left out, the symbol lookup finds no check function, which is the case the last part of the
    // labelling test needs.
    if (withCheck) symbols["CheckInklumeDrive"] = reinterpret_cast<void*>(&check);
    platform::setModuleAbsent("testdll.DLL", false);
    platform::registerStandInModule("testdll.DLL", symbols);
  }
  ~LabelLibrary() {
    platform::registerStandInModule("testdll.DLL", {});
    platform::setModuleAbsent("testdll.DLL", true);
    // Cleared because `check` goes by the pointers and not by the count; a leftover name would
    // appear in the next list.
    for (auto& d : drives) d = nullptr;
  }
};

TEST(OsDriveHooks, LabellingDrives) {
  {
    platform::setModuleAbsent("testdll.DLL", true);
    EXPECT_EQ(findInklumeDrive("\\\\.\\CDROM0"), 0);
  }
  LabelLibrary library({"E: OSTREL DVD", "\\\\.\\CDROM0 (labelling)"});
  // Neither name holds the other: no number, and the counter stays.
  EXPECT_EQ(findInklumeDrive("\\\\.\\CDROM5"), 0);
  // The library's delete function runs even when no drive matched.
  EXPECT_EQ(LabelLibrary::deleted, 1);
  EXPECT_EQ(findInklumeDrive(""), 0);
  // The counter belongs to the process and may have moved already, so the first number is only
  // known to be at least 1; the later ones are counted from it.
  const int first = findInklumeDrive("\\\\.\\CDROM0");
  EXPECT_GE(first, 1);
  // A name the entry holds, or an entry the name holds.
  EXPECT_EQ(findInklumeDrive("OSTREL"), first + 1);
  EXPECT_EQ(findInklumeDrive("\\\\.\\CDROM0 (labelling) drive"), first + 2);
  // Entries past the count the library returned are not looked at.
  LabelLibrary::count = 1;
  EXPECT_EQ(findInklumeDrive("\\\\.\\CDROM0"), 0);
  LabelLibrary without({"\\\\.\\CDROM0"}, false);
  EXPECT_EQ(findInklumeDrive("\\\\.\\CDROM0"), 0);
}

// The mixer devices the description gives; the first must report a destination, and only then does an
// optical drive ask for its audio-cable test.
TEST(OsDriveHooks, SoundMixerFromTheMachineDescription) {
  // `hasSoundMixer` calls this as well; called here first, it comes before the devices each case
  // sets.
  vm::installMachineHardware();
  struct Case {
    const char* sound;
    bool mixer;
  };
  // A mixer without a `destinations` attribute counts as having one, while text that is no number
  // counts as none. With two mixers only the first matters, so 0 followed by 2 gives false.
  const std::vector<Case> cases = {
      {"", false},
      {"<sound/>", false},
      {"<sound><mixer/></sound>", true},
      {"<sound><mixer destinations='2'/></sound>", true},
      {"<sound><mixer destinations='0'/><mixer destinations='2'/></sound>", false},
      {"<sound><mixer destinations='two'/></sound>", false},
  };
  testsupport::TempDir dir("soundmixer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound);
    testsupport::writeTextFile(dir.file("machine.xml"), std::string("<machine>") + c.sound + "</machine>");
    platform::setMixerDevices(vm::describedMixers(vm::MachineDescription(dir.path)));
    EXPECT_EQ(hasSoundMixer(), c.mixer);
    IdeCdrom drive("cdrom");
    XmlObject element("<device/>");
    const std::string log = testsupport::debugOutputOf([&] { drive.DoID(element, true); });
    // The drive asked for the test if the log reports its class as unavailable or if the test is
    // in its list; which of the two happens depends on whether the class is there to be created.
    bool asked = log.find("test class CdAudioCableTest is not available") != std::string::npos;
    for (const ::Test* test : drive.GetTests()) asked = asked || std::string(test->GetClassName()) == "CdAudioCableTest";
    EXPECT_EQ(asked, c.mixer) << log;
  }
  // The default machine has the board's mixer.
  EXPECT_EQ(vm::describedMixers(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine")).size(), 1u);
  // The mixer list is global; emptied so that the last case's devices do not reach other tests.
  platform::setMixerDevices({});
}

}  // namespace
