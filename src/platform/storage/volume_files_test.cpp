#include "platform/storage/volume_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_sim.h"

namespace {

using namespace platform;

// The fixture's disk grown to 16 MB with a FAT volume E of 12 MB from block 2048.
struct FatKey : storagetest::StorageFixture {
  FatKey() {
    disk().blocks = 32768;
    disk().removable = true;
    StorageVolume e;
    e.letter = 'E';
    e.label = "usbkey";
    e.fileSystem = "FAT";
    e.startBlock = 2048;
    e.blocks = 24576;
    e.size = e.blocks * 512;
    disk().volumes = {e};
    install();
  }
  // The partition's bytes, as an image file for the independent tools.
  std::string image() {
    std::vector<std::uint8_t> bytes(24576 * 512);
    EXPECT_TRUE(sim::readStoreBlocks(disk(), 2048, 24576, bytes.data()));
    const std::string path = write.file("partition.img");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
};

TEST(VolumeFiles, RootFilesAreWrittenReadBackAndDeleted) {
  FatKey key;
  const std::string name = "\\\\.\\E:\\SSO.DAT";
  EXPECT_TRUE(isVolumeFilePath(name));
  EXPECT_FALSE(volumeFileExists(name));
  // More than one cluster, not a whole number of them.
  std::string data;
  for (int i = 0; i < 9000; ++i) data += static_cast<char>(i * 7);
  ASSERT_TRUE(writeVolumeFile(name, data, true));
  EXPECT_TRUE(volumeFileExists("\\\\.\\e:\\sso.dat"));
  std::string back;
  ASSERT_TRUE(readVolumeFile(name, back));
  EXPECT_EQ(back, data);
  // A copy that must not overwrite leaves the file as it was.
  EXPECT_FALSE(writeVolumeFile(name, "other", true));
  ASSERT_TRUE(readVolumeFile(name, back));
  EXPECT_EQ(back, data);
  ASSERT_TRUE(writeVolumeFile("\\\\.\\E:\\EMPTY", "", true));
  ASSERT_TRUE(readVolumeFile("\\\\.\\E:\\EMPTY", back));
  EXPECT_EQ(back, "");
  EXPECT_TRUE(deleteVolumeFile(name));
  EXPECT_FALSE(volumeFileExists(name));
  EXPECT_FALSE(readVolumeFile(name, back));
  EXPECT_FALSE(deleteVolumeFile(name));
}

TEST(VolumeFiles, OnlyRootShortNamesOfASimulatedFatVolumeAreFiles) {
  FatKey key;
  for (const char* path : {"\\\\.\\F:\\SSO.DAT", "\\\\.\\E:\\DIR\\SSO.DAT", "\\\\.\\E:\\LONGERNAME.DAT",
                           "\\\\.\\E:\\SSO.DATA", "\\\\.\\E:\\", "E:\\SSO.DAT", "\\\\.\\E:\\A B.DAT", "/tmp/SSO.DAT"})
    EXPECT_FALSE(isVolumeFilePath(path)) << path;
  // A host's volumes are never file targets.
  key.tree->host = true;
  key.install();
  EXPECT_FALSE(isVolumeFilePath("\\\\.\\E:\\SSO.DAT"));
  EXPECT_FALSE(writeVolumeFile("\\\\.\\E:\\SSO.DAT", "x", false));
}

TEST(VolumeFiles, AFullVolumeRefusesTheFileAndKeepsNothingOfIt) {
  FatKey key;
  const std::string big(13 * 1024 * 1024, 'x');
  EXPECT_FALSE(writeVolumeFile("\\\\.\\E:\\BIG.DAT", big, false));
  EXPECT_FALSE(volumeFileExists("\\\\.\\E:\\BIG.DAT"));
  EXPECT_TRUE(writeVolumeFile("\\\\.\\E:\\SMALL.DAT", "small", false));
}

// A file already on the key stays as it is while the key is write-protected, and none is there to be
// read or written while the drive holds no medium; with the medium back and writable all calls work.
TEST(VolumeFiles, AProtectedMediumKeepsItsFilesAndAnAbsentOneHasNone) {
  FatKey key;
  const std::string name = "\\\\.\\E:\\SSO.DAT";
  const struct {
    const char* state;
    bool writeProtected;
    bool mediaPresent;
    bool reads;
    bool writes;
  } cases[] = {
      {"protected", true, true, true, false},
      {"no medium", false, false, false, false},
      {"writable", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    key.disk().writeProtected = false;
    key.disk().mediaPresent = true;
    key.install();
    ASSERT_TRUE(writeVolumeFile(name, "first", false));
    deleteVolumeFile("\\\\.\\E:\\NEW.DAT");
    key.disk().writeProtected = c.writeProtected;
    key.disk().mediaPresent = c.mediaPresent;
    key.install();
    std::string back;
    EXPECT_EQ(volumeFileExists(name), c.reads);
    EXPECT_EQ(readVolumeFile(name, back), c.reads);
    EXPECT_EQ(writeVolumeFile("\\\\.\\E:\\NEW.DAT", "new", true), c.writes);
    EXPECT_EQ(writeVolumeFile(name, "second", false), c.writes);
    EXPECT_EQ(deleteVolumeFile(name), c.writes);
    key.disk().writeProtected = false;
    key.disk().mediaPresent = true;
    key.install();
    EXPECT_EQ(readVolumeFile(name, back), !c.writes);
    if (!c.writes) {
      EXPECT_EQ(back, "first");
    }
    EXPECT_EQ(volumeFileExists("\\\\.\\E:\\NEW.DAT"), c.writes);
  }
}

TEST(VolumeFiles, TheVolumesBytesAreAFileSystemTheIndependentToolsRead) {
  if (!dmidecode::installed("fsck.fat") || !dmidecode::installed("mtype")) GTEST_SKIP() << "dosfstools and mtools are needed";
  FatKey key;
  ASSERT_TRUE(writeVolumeFile("\\\\.\\E:\\SSO.DAT", "reference file\n", false));
  ASSERT_TRUE(writeVolumeFile("\\\\.\\E:\\GONE.TXT", std::string(5000, 'g'), false));
  ASSERT_TRUE(deleteVolumeFile("\\\\.\\E:\\GONE.TXT"));
  const std::string image = key.image();
  int status = -1;
  const std::string check = dmidecode::runTool({"fsck.fat", "-n", image}, &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_EQ(dmidecode::runTool({"mtype", "-i", image, "::SSO.DAT"}), "reference file");
  EXPECT_NE(dmidecode::runTool({"mdir", "-i", image, "::"}).find("USBKEY"), std::string::npos);
}

}  // namespace
