/*
 * Writes small machine descriptions to a temporary directory, loads them with loadMachineNetwork
 * and compares the kept adapters and the error texts with exact lists. Two numberings meet here: a
 * `parent` attribute and the error texts count adapters by place in the description, from 0, while
 * NetworkAdapter::parent is an index into the kept adapters. The tests therefore identify an
 * adapter by its MAC or GUID rather than by its index. Whole vectors are compared, so the order of
 * adapters and messages is checked too.
 */
#include "vm/hardware/machinenetwork.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

std::string macText(const std::array<std::uint8_t, 6>& mac) {
  // Six pairs of digits and five colons are 17 characters; the eighteenth is the terminator.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// A virtual adapter names its parent by the parent's place in the description: an adapter left out
// before it must neither move the parent onto its neighbour nor make a good parent unreadable.
TEST(MachineNetwork, AParentIsTheDescriptionsAdapterWhateverWasLeftOutBeforeIt) {
  testsupport::TempDir dir("machinenetwork");
  // The last byte of each MAC is the adapter's place, 0 to 8. Place 1 falls out because "10G" is
  // not a plain number, and place 6 follows it as its child. Place 8 names itself, which is not an
  // adapter listed before it. Place 5 hangs from place 4, so a virtual adapter can itself be a
  // parent.
  testsupport::writeTextFile(dir.path + "/machine.xml",
                             "<machine><network>"
                             "<adapter bus='2' device='0' function='0' mac='02:00:00:00:00:00'/>"
                             "<adapter bus='3' device='0' function='0' mac='02:00:00:00:00:01' speed='10G'/>"
                             "<adapter bus='4' device='0' function='0' mac='02:00:00:00:00:02'/>"
                             "<adapter bus='5' device='0' function='0' mac='02:00:00:00:00:03'/>"
                             "<adapter parent='2' mac='02:00:00:00:00:04'/>"
                             "<adapter parent='4' mac='02:00:00:00:00:05'/>"
                             "<adapter parent='1' mac='02:00:00:00:00:06'/>"
                             "<adapter parent='0' mac='02:00:00:00:00:07'/>"
                             "<adapter parent='8' mac='02:00:00:00:00:08'/>"
                             "</network></machine>");
  auto network = vm::loadMachineNetwork(vm::MachineDescription(dir.path));
  // Ends the test on null, since the tree is dereferenced from here on.
  ASSERT_TRUE(network);
  std::vector<std::string> kept, parents;
  for (const platform::NetworkAdapter& a : network->adapters) {
    kept.push_back(macText(a.mac));
    // A negative parent marks an adapter that has none; it must be caught before the cast to an
    // unsigned index below.
    if (a.parent < 0) {
      parents.push_back("-");
      continue;
    }
    // Checked before the index is used, so a wrong parent fails the test instead of reading past
    // the vector.
    ASSERT_LT(static_cast<std::size_t>(a.parent), network->adapters.size()) << macText(a.mac);
    parents.push_back(macText(network->adapters[static_cast<std::size_t>(a.parent)].mac));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"02:00:00:00:00:00", "02:00:00:00:00:02", "02:00:00:00:00:03",
                                            "02:00:00:00:00:04", "02:00:00:00:00:05", "02:00:00:00:00:07"}));
  // The kept places 0, 2, 3, 4, 5 and 7 sit at indexes 0 to 5, so parent='2' must become index 1.
  // Used as an index unchanged, it would name the adapter ending in 03, and parent='4' would make
  // place 5 its own parent.
  EXPECT_EQ(parents, (std::vector<std::string>{"-", "-", "-", "02:00:00:00:00:02", "02:00:00:00:00:04",
                                               "02:00:00:00:00:00"}));
  // Messages follow the description's order and keep its numbering, so a reader can find the
  // element even after others are gone.
  EXPECT_EQ(network->descriptionErrors,
            (std::vector<std::string>{
                "network adapter 1 (mac \"02:00:00:00:00:01\") left out: its speed does not read",
                "network adapter 6 (mac \"02:00:00:00:00:06\") left out: its parent, network adapter 1, was left out",
                "network adapter 8 (mac \"02:00:00:00:00:08\") left out: its parent (an adapter listed before it) does "
                "not read"}));
}

// A team's virtual adapter shares its member's address: each gets an endpoint of its own, and a GUID
// made from an address never takes one the description gives another adapter, wherever that one stands.
TEST(MachineNetwork, AdaptersSharingAnAddressGetGuidsOfTheirOwn) {
  testsupport::TempDir dir("machinenetwork");
  // An empty guid counts as none given. The last adapter's GUID is, but for letter case, the one
  // that the address ending in 01 would get first, and it stands after the adapter with that
  // address.
  testsupport::writeTextFile(dir.path + "/machine.xml",
                             "<machine><network>"
                             "<adapter bus='2' device='0' function='0' mac='02:00:00:00:00:00'/>"
                             "<adapter parent='0' mac='02:00:00:00:00:00' guid=''/>"
                             "<adapter bus='3' device='0' function='0' mac='02:00:00:00:00:01'/>"
                             "<adapter bus='4' device='0' function='0' mac='02:00:00:00:00:02' "
                             "guid='{4e494300-0000-4000-8000-020000000001}'/>"
                             "</network></machine>");
  auto network = vm::loadMachineNetwork(vm::MachineDescription(dir.path));
  ASSERT_TRUE(network);
  std::vector<std::string> guids;
  for (const platform::NetworkAdapter& a : network->adapters) guids.push_back(a.guid);
  // A made GUID carries the address in its last twelve digits, and its second group goes from 0000
  // to 0001 when the first form is taken. Place 1 moves on because of place 0, and place 2 because
  // of place 3. The described GUIDs must therefore be known before one is made, and be compared
  // without regard to case. The described one keeps its own spelling.
  EXPECT_EQ(guids, (std::vector<std::string>{"{4E494300-0000-4000-8000-020000000000}",
                                             "{4E494300-0001-4000-8000-020000000000}",
                                             "{4E494300-0001-4000-8000-020000000001}",
                                             "{4e494300-0000-4000-8000-020000000001}"}));
}

// A second adapter at a function that already has one, or under a GUID another adapter has, would be
// answered for by the first (its address, link and settings), or hide it: it is left out and named.
TEST(MachineNetwork, AnAdapterRepeatingAnotherOnesFunctionOrGuidIsLeftOut) {
  testsupport::TempDir dir("machinenetwork");
  // Place 1 repeats the function of place 0. Place 2 has a function of its own but repeats the
  // GUID in lower case. Place 4 uses the function that place 2 asked for, and place 5 shares the
  // address of place 0.
  testsupport::writeTextFile(dir.path + "/machine.xml",
                             "<machine><network>"
                             "<adapter bus='2' device='0' function='0' mac='02:00:00:00:00:00' link='up' "
                             "guid='{6B1E0A20-4B20-4C1A-9E4B-001A4B0A4B20}'/>"
                             "<adapter bus='2' device='0' function='0' mac='02:00:00:00:00:01'/>"
                             "<adapter bus='2' device='0' function='1' mac='02:00:00:00:00:02' "
                             "guid='{6b1e0a20-4b20-4c1a-9e4b-001a4b0a4b20}'/>"
                             "<adapter parent='1' mac='02:00:00:00:00:03'/>"
                             "<adapter bus='2' device='0' function='1' mac='02:00:00:00:00:04'/>"
                             "<adapter parent='0' mac='02:00:00:00:00:00'/>"
                             "</network></machine>");
  auto network = vm::loadMachineNetwork(vm::MachineDescription(dir.path));
  ASSERT_TRUE(network);
  std::vector<std::string> kept;
  for (const platform::NetworkAdapter& a : network->adapters) kept.push_back(macText(a.mac) + " " + a.guid);
  // Place 4 is kept because an adapter that was left out holds no claim on its function. Place 5
  // gets the 0000 form, since place 0 has a described GUID and never used the one made from their
  // shared address.
  EXPECT_EQ(kept, (std::vector<std::string>{"02:00:00:00:00:00 {6B1E0A20-4B20-4C1A-9E4B-001A4B0A4B20}",
                                            "02:00:00:00:00:04 {4E494300-0000-4000-8000-020000000004}",
                                            "02:00:00:00:00:00 {4E494300-0000-4000-8000-020000000000}"}));
  EXPECT_EQ(network->descriptionErrors,
            (std::vector<std::string>{
                "network adapter 1 (mac \"02:00:00:00:00:01\") left out: its PCI place is network adapter 0's",
                "network adapter 2 (mac \"02:00:00:00:00:02\") left out: its guid is network adapter 0's",
                "network adapter 3 (mac \"02:00:00:00:00:03\") left out: its parent, network adapter 1, was left out"}));
}

}  // namespace
