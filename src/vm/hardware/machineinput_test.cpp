/*
 * Checks how loadMachineInput treats device numbers that do not read, by loading an input section
 * from a temporary machine.xml. Good, bad and absent values stand side by side, and both the
 * resulting values and the exact error texts are compared.
 */
#include "vm/hardware/machineinput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace machineinput_test {

// The returned description has to stand alone, as the MachineDescription it came from is gone on
// return.
std::shared_ptr<const platform::InputDescription> loadInput(const std::string& input) {
  testsupport::TempDir dir("machineinput");
  std::ofstream(dir.file("machine.xml")) << "<machine>" << input << "</machine>";
  return vm::loadMachineInput(vm::MachineDescription(dir.path));
}

// A keyboard's leds or a pointing device's number that does not read keeps the device, with the value
// it is taken as, and is named; left silent, the device was quietly unlike the one described.
TEST(MachineInput, ValuesThatDoNotReadAreNamedWithWhatTheyAreTakenAs) {
  // K1 is above the limit of 7, K2 is no number and K3 has no leds. P1's sampleRate has a letter O
  // in place of a zero, its interface is above 65535 and its resolution is empty.
  const auto input = loadInput(
      "<input>"
      "<keyboard deviceId='K0' leds='5'/>"
      "<keyboard deviceId='K1' leds='9'/>"
      "<keyboard deviceId='K2' leds='two'/>"
      "<keyboard deviceId='K3'/>"
      "<pointingDevice deviceId='P0' sampleRate='100' interface='162' buttons='3' resolution='400'/>"
      "<pointingDevice deviceId='P1' sampleRate='1O0' interface='70000' buttons='x' resolution=''/>"
      "</input>");
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(input->keyboards.size(), 4u);
  EXPECT_EQ(input->keyboards[0].leds, 5u);
  EXPECT_EQ(input->keyboards[1].leds, 0u);
  EXPECT_EQ(input->keyboards[2].leds, 0u);
  // The lists are compared whole, so an error for K0 or for K3, whose leds are merely absent,
  // would fail the test.
  const std::vector<std::string> keyboards = {
      "input keyboard K1: its leds=\"9\" does not read; none of its LEDs is lit",
      "input keyboard K2: its leds=\"two\" does not read; none of its LEDs is lit"};
  EXPECT_EQ(input->keyboardDescriptionErrors, keyboards);
  ASSERT_EQ(input->pointingDevices.size(), 2u);
  EXPECT_EQ(input->pointingDevices[0].sampleRate, 100u);
  EXPECT_EQ(input->pointingDevices[0].deviceInterface, 162u);
  // Each value is the field's default, which is not 0 for the interface and the buttons.
  const platform::PointingDeviceDescription& damaged = input->pointingDevices[1];
  EXPECT_EQ(damaged.sampleRate, 0u);
  EXPECT_EQ(damaged.deviceInterface, 4u);
  EXPECT_EQ(damaged.buttons, 2u);
  // Follows the loader's own order of names: resolution comes second although P1 gives it last.
  const std::vector<std::string> pointing = {
      "input pointingDevice P1: its sampleRate=\"1O0\" does not read; it is 0",
      "input pointingDevice P1: its resolution=\"\" does not read; it is 0",
      "input pointingDevice P1: its interface=\"70000\" does not read; it is 4",
      "input pointingDevice P1: its buttons=\"x\" does not read; it is 2"};
  EXPECT_EQ(input->pointingDescriptionErrors, pointing);
}

}  // namespace machineinput_test
