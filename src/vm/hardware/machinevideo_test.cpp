/*
 * Feeds small `video` sections to vm::loadMachineVideo and checks the adapters, outputs and error
 * texts that come back. Most tests go through load(), which writes the section and an EDID file
 * into a temporary directory; the EDID file test builds its own directory because it has to plant
 * unreadable files there. Left-out adapters are checked from both sides: they must be gone from
 * the list, and the message must name their position and the part that did not read.
 */
#include "vm/hardware/machinevideo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// The default EDID is 256 bytes, two whole 128-byte blocks. Its content is arbitrary because the
// loader does not judge it.
std::shared_ptr<const platform::MachineVideo> load(const std::string& section,
                                                   const std::string& edid = std::string(256, '\x11')) {
  testsupport::TempDir dir("machinevideo");
  // Each unnamed stream closes at the end of its statement, so the file is complete on disk before
  // the loader opens it.
  std::ofstream(dir.path + "/machine.xml") << "<machine>" + section + "</machine>";
  std::ofstream(dir.path + "/monitor.edid", std::ios::binary) << edid;
  return vm::loadMachineVideo(vm::MachineDescription(dir.path));
}

TEST(MachineVideo, AdaptersReadWithTheirModesOutputsAndFaults) {
  // `memory` and `adapterRam` are given together on purpose: the explicit 0 must win for
  // adapterRam, while registryMemory still takes 16777216.
  auto video = load(
      "<video><adapter bus='0x10' device='0' function='0' description='VGA' compatibility='Maker' memory='16777216'"
      " adapterRam='0' bios='B' modes='640x480x8@60 1280x1024x32@75' d3d='9' primary='1'"
      " stuckPixel='3,4,ff0000' deadMode='800x600x16@60' memoryFault='7'>"
      "<output name='VGA'><monitor edidFile='monitor.edid' active='0'/></output><output name='DVI'/></adapter>"
      "<aim model='SI-164'/></video>");
  ASSERT_TRUE(video);
  ASSERT_EQ(video->adapters.size(), 1u);
  const platform::GraphicsAdapter& a = video->adapters[0];
  EXPECT_EQ(a.bus, 0x10);
  EXPECT_EQ(a.adapterRam, 0u);
  EXPECT_EQ(a.registryMemory, 16777216);
  ASSERT_EQ(a.modes.size(), 2u);
  EXPECT_EQ(platform::videoModeText(a.modes[1]), "1280x1024x32@75");
  EXPECT_EQ(a.d3d, 9);
  EXPECT_EQ(a.memoryFault, 7);
  EXPECT_EQ(a.deadModes, std::vector<std::string>{"800x600x16@60"});
  ASSERT_EQ(a.outputs.size(), 2u);
  EXPECT_TRUE(a.outputs[0].hasMonitor);
  EXPECT_FALSE(a.outputs[0].monitor.active);
  EXPECT_EQ(a.outputs[0].monitor.edid.size(), 256u);
  // An output without a monitor child stays in the list, so the adapter has two outputs and one
  // monitor.
  EXPECT_FALSE(a.outputs[1].hasMonitor);
  ASSERT_EQ(video->aimModels.size(), 1u);
  // The description gives no `active` here, so this checks the default of true.
  EXPECT_TRUE(video->aimModels[0].active);
}

TEST(MachineVideo, AnAdapterThatDoesNotReadIsLeftOutNamedAndTheOthersStay) {
  // The cases cover an absent bus, a device one above its limit of 31, a mode without depth and
  // rate, a depth above 32, a memoryFault one above 31, and two EDID names. The last text stops
  // after "(the blob " because what follows depends on the temporary directory.
  const struct {
    const char* adapter;
    const char* named;
  } broken[] = {
      {"<adapter device='0' function='0'/>", "its PCI place"},
      {"<adapter bus='1' device='32' function='0'/>", "its PCI place"},
      {"<adapter bus='1' device='0' function='0' modes='640x480'/>", "the mode 640x480"},
      {"<adapter bus='1' device='0' function='0' modes='640x480x64@60'/>", "the mode 640x480x64@60"},
      {"<adapter bus='1' device='0' function='0' memoryFault='32'/>", "memoryFault"},
      {"<adapter bus='1' device='0' function='0'><output><monitor edidFile='../x'/></output></adapter>",
       "the EDID file \"../x\" (the blob name \"../x\" leaves the description's directory)"},
      {"<adapter bus='1' device='0' function='0'><output><monitor edidFile='none.edid'/></output></adapter>",
       "the EDID file \"none.edid\" (the blob "},
  };
  for (const auto& b : broken) {
    // The broken adapter comes first, so it must be named as adapter 0, and bus 2 proves that the
    // survivor is the one after it.
    auto video = load(std::string("<video>") + b.adapter + "<adapter bus='2' device='0' function='0'/></video>");
    ASSERT_TRUE(video) << b.adapter;
    ASSERT_EQ(video->adapters.size(), 1u) << b.adapter;
    EXPECT_EQ(video->adapters[0].bus, 2) << b.adapter;
    ASSERT_EQ(video->descriptionErrors.size(), 1u) << b.adapter;
    EXPECT_EQ(video->descriptionErrors[0].rfind(std::string("video adapter 0 left out: ") + b.named, 0), 0u)
        << video->descriptionErrors[0];
  }
  // A description without a video section gives null, which differs from a section that yields no
  // adapters.
  EXPECT_FALSE(load("<pci/>"));
}

// A vramTestBytes that does not read is named with the size tested in its place, not tested silently.
TEST(MachineVideo, AVramTestSizeThatDoesNotReadIsNamedAndTheDefaultTested) {
  // A null `error` means that no message is expected. 0x40000001 is one above the limit of 1u <<
  // 30, so it checks the range and not the parsing. The fallback 1u << 20 is the 1048576 in the
  // texts.
  const struct {
    const char* given;
    std::uint64_t tested;
    const char* error;
  } cases[] = {
      {"2097152", 2097152, nullptr},
      {"lots", 1u << 20, "video vramTestBytes \"lots\" does not read (a number up to 1 GB); 1048576 bytes are tested"},
      {"0x40000001", 1u << 20,
       "video vramTestBytes \"0x40000001\" does not read (a number up to 1 GB); 1048576 bytes are tested"},
      {"-1", 1u << 20, "video vramTestBytes \"-1\" does not read (a number up to 1 GB); 1048576 bytes are tested"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto video = load(std::string("<video vramTestBytes='") + c.given + "'><adapter bus='1' device='0' function='0'/></video>");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->vramTestBytes, c.tested);
    // A bad test size must not cost the adapters of the same section.
    EXPECT_EQ(video->adapters.size(), 1u);
    EXPECT_EQ(video->descriptionErrors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

// An EDID file that is no file of its own kind is named with why, never a monitor silently gone.
TEST(MachineVideo, AnEdidFileThatCannotBeReadIsNamed) {
  // The lambda returns void, as the ASSERT macros require, and a failed one ends only this kind of
  // file.
  auto loadWith = [](const std::function<void(const std::string& file)>& plant, const std::string& why) {
    testsupport::TempDir dir("machinevideo");
    std::ofstream(dir.path + "/machine.xml")
        << "<machine><video><adapter bus='1' device='0' function='0'><output><monitor edidFile='bad.edid'/></output>"
           "</adapter></video></machine>";
    plant(dir.path + "/bad.edid");
    auto video = vm::loadMachineVideo(vm::MachineDescription(dir.path));
    ASSERT_TRUE(video);
    // The adapter goes as a whole; it is not kept with an empty EDID.
    EXPECT_TRUE(video->adapters.empty());
    ASSERT_EQ(video->descriptionErrors.size(), 1u);
    const std::string& text = video->descriptionErrors[0];
    EXPECT_NE(text.find("video adapter 0 left out: the EDID file \"bad.edid\" (the blob " + dir.path + "/bad.edid"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  };
  for (const auto& k : testsupport::unreadableKinds) {
    SCOPED_TRACE(k.name);
    loadWith([&](const std::string& file) { testsupport::plantUnreadable(k.kind, file); }, k.why);
  }
  SCOPED_TRACE("over its limit");
  // 256 * 128 + 1 is 32769 bytes, the smallest size that must be refused.
  loadWith([](const std::string& file) { testsupport::writeTextFile(file, std::string(256 * 128 + 1, 'x')); },
           "(32768 bytes at most)");
}

}  // namespace
