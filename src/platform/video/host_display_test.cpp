/*
 * Builds a small sysfs drm tree in a temporary directory and checks what readHostDisplays makes of
 * it. DrmTree lays out the PCI function, the links and the connectors, and snapshots from its
 * contents() show that neither reading the tree nor a refused mode restore changes a file. The
 * naming test reads the same tree with different PCI ID lists.
 */
#include "platform/video/host_display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A drm tree: card0 on 0000:05:00.0 with a connected VGA output (EDID, modes), a disconnected DVI one,
// a connected HDMI one without EDID; card1 without a device link.
struct DrmTree : testsupport::TempDir {
  DrmTree() : TempDir("drmtree") {
    const fs::path function = fs::path(path) / "devices/pci0000:00/0000:00:05.0/0000:05:00.0";
    fs::create_directories(function);
    testsupport::writeTextFile(function / "vendor", "0x1b7f\n");
    testsupport::writeTextFile(function / "device", "0x0533\n");
    testsupport::writeTextFile(function / "boot_vga", "1\n");
    const fs::path drm = fs::path(path) / "class/drm";
    fs::create_directories(drm / "card1");
    fs::create_directories(function / "drm/card0");
    fs::create_symlink(function / "drm/card0", drm / "card0");
    // The links form a loop: class/drm/card0 leads to the function's drm/card0, whose device link
    // leads back to the function. Resolving class/drm/card0/device therefore ends in 0000:05:00.0,
    // the name the PCI position is parsed from.
    fs::create_symlink(function, function / "drm/card0/device");
    // 1280x1024 is listed twice to show that a repeated mode is kept once. Only the EDID's length
    // counts here; its bytes do not form a valid block.
    connector("card0-VGA-1", "connected", "enabled", "1280x1024\n1024x768\n1280x1024\n", std::string(128, '\x11'));
    connector("card0-DVI-D-1", "disconnected", "disabled", "", "");
    connector("card0-HDMI-A-1", "connected", "enabled", "1920x1080\n", "");
  }
  void connector(const std::string& name, const char* status, const char* enabled, const std::string& modes,
                 const std::string& edid) {
    const fs::path dir = fs::path(path) / "class/drm" / name;
    fs::create_directories(dir);
    testsupport::writeTextFile(dir / "status", std::string(status) + "\n");
    testsupport::writeTextFile(dir / "enabled", std::string(enabled) + "\n");
    testsupport::writeTextFile(dir / "modes", modes);
    testsupport::writeTextFile(dir / "edid", edid);
    testsupport::writeTextFile(dir / "dpms", "On\n");
  }
  // Every file of the tree with its bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    // The iterator does not follow directory links by default, so the device link back to the
    // function cannot send it round forever.
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (entry.is_regular_file() && !entry.is_symlink()) out[entry.path().string()] = testsupport::readTextFile(entry.path());
    return out;
  }
};

TEST(HostDisplays, CardsAndConnectorsReadAsTheTreeHasThemAndTheTreeStaysAsItWas) {
  DrmTree tree;
  const auto before = tree.contents();
  const platform::MachineVideo video = platform::readHostDisplays(tree.path, "/nonexistent/pci.ids");
  EXPECT_TRUE(video.host);
  ASSERT_EQ(video.adapters.size(), 1u);
  const platform::GraphicsAdapter& a = video.adapters[0];
  EXPECT_EQ(a.bus, 5);
  EXPECT_EQ(a.device, 0);
  EXPECT_TRUE(a.primary);
  EXPECT_EQ(a.d3d, 0);
  // The ID list does not exist, so the vendor and device numbers find no name and the card's own
  // is used.
  EXPECT_EQ(a.description, "card0");
  ASSERT_EQ(a.outputs.size(), 3u);
  // In name order: DVI-D-1, HDMI-A-1, VGA-1.
  EXPECT_EQ(a.outputs[0].name, "DVI-D-1");
  EXPECT_FALSE(a.outputs[0].hasMonitor);
  EXPECT_FALSE(a.outputs[0].monitor.active);
  EXPECT_EQ(a.outputs[1].name, "HDMI-A-1");
  EXPECT_TRUE(a.outputs[1].hasMonitor);
  EXPECT_TRUE(a.outputs[1].monitor.silent);
  EXPECT_EQ(a.outputs[2].name, "VGA-1");
  EXPECT_TRUE(a.outputs[2].monitor.active);
  EXPECT_EQ(a.outputs[2].monitor.edid.size(), 128u);
  // HDMI-A-1 gives 1920x1080, then VGA-1 gives 1280x1024 and 1024x768; DVI-D-1 gives none.
  ASSERT_EQ(a.modes.size(), 3u);
  EXPECT_EQ(a.modes[0].width, 1920u);
  EXPECT_EQ(a.modes[1].width, 1280u);
  EXPECT_EQ(a.modes[2].height, 768u);
  EXPECT_EQ(tree.contents(), before);
  // Nothing changes a host display, the registry's mode included.
  platform::setMachineVideo(std::make_shared<platform::MachineVideo>(video));
  EXPECT_FALSE(platform::restoreRegistryDisplayMode());
  // No guard object uninstalls the tree here, so it is cleared by hand for the tests that follow.
  platform::setMachineVideo(nullptr);
  EXPECT_EQ(tree.contents(), before);
}

TEST(HostDisplays, NoDrmTreeIsNoDisplay) {
  testsupport::TempDir empty("nodrm");
  EXPECT_TRUE(platform::readHostDisplays(empty.path).adapters.empty());
}

// The card's function named as lspci names it from the database, as the PCI summary names it: a device
// the database lacks by its vendor's name and its number; without the database, by the card's name.
TEST(HostDisplays, ACardIsNamedAsLspciNamesItsFunction) {
  DrmTree tree;
  const struct {
    const char* file;
    const char* database;
    const char* name;
  } cases[] = {{"known.ids", "1b7f  Pellix Graphics\n\t0533  PG-3 VGA controller\n", "Pellix Graphics PG-3 VGA controller"},
               {"lacking.ids", "1b7f  Pellix Graphics\n\t0532  PG-2 VGA controller\n", "Pellix Graphics Device 0533"},
               {"other.ids", "1234  Other Vendor\n", "Vendor 1b7f Device 0533"},
               {"absent.ids", nullptr, "card0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path ids = fs::path(tree.path) / c.file;
    // The list goes in the tree's top directory, outside class/drm, where it is not among the
    // names the reader goes through. A null database writes no file, so absent.ids names a missing
    // path.
    if (c.database) testsupport::writeTextFile(ids, c.database);
    const platform::MachineVideo video = platform::readHostDisplays(tree.path, ids.string());
    ASSERT_EQ(video.adapters.size(), 1u);
    // With other.ids the lookup still builds a name from the two numbers, so only the missing list
    // falls back to card0.
    EXPECT_EQ(video.adapters[0].description, c.name);
  }
}

}  // namespace
