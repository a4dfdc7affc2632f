#include "vm/hardware/machinevideo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testsupport.h"

namespace {

std::shared_ptr<const platform::MachineVideo> load(const std::string& section,
                                                   const std::string& edid = std::string(256, '\x11')) {
  testsupport::TempDir dir("machinevideo");
  std::ofstream(dir.path + "/machine.xml") << "<machine>" + section + "</machine>";
  std::ofstream(dir.path + "/monitor.edid", std::ios::binary) << edid;
  return vm::loadMachineVideo(vm::MachineDescription(dir.path));
}

TEST(MachineVideo, AdaptersReadWithTheirModesOutputsAndFaults) {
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
  EXPECT_FALSE(a.outputs[1].hasMonitor);
  ASSERT_EQ(video->aimModels.size(), 1u);
  EXPECT_TRUE(video->aimModels[0].active);
}

TEST(MachineVideo, AnAdapterThatDoesNotReadIsLeftOutAndTheOthersStay) {
  const char* const broken[] = {
      "<adapter device='0' function='0'/>",                            // no bus
      "<adapter bus='1' device='32' function='0'/>",                   // no such device
      "<adapter bus='1' device='0' function='0' modes='640x480'/>",    // a mode without depth
      "<adapter bus='1' device='0' function='0' modes='640x480x64@60'/>",
      "<adapter bus='1' device='0' function='0' memoryFault='32'/>",
      "<adapter bus='1' device='0' function='0'><output><monitor edidFile='../x'/></output></adapter>",
      "<adapter bus='1' device='0' function='0'><output><monitor edidFile='none.edid'/></output></adapter>",
  };
  for (const char* adapter : broken) {
    auto video = load(std::string("<video>") + adapter + "<adapter bus='2' device='0' function='0'/></video>");
    ASSERT_TRUE(video) << adapter;
    ASSERT_EQ(video->adapters.size(), 1u) << adapter;
    EXPECT_EQ(video->adapters[0].bus, 2) << adapter;
  }
  EXPECT_FALSE(load("<pci/>"));
}

}  // namespace
