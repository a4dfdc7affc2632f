// The discovery repository's devices, associations, look-ups and swap, and the identifier generator.
#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositorytestsupport.h"

namespace {

using thermaltest::errorOf;
typedef std::vector<std::string> Names;

// Each test starts from these three devices, with no associations. The type order is mixed (fan,
// power, fan), so a list in insertion order differs from one grouped by type.
class Repository : public ::testing::Test {
 protected:
  void SetUp() override {
    // "zone" appears twice on purpose: a search has to go by the first value, 1, and must not find
    // fan1 under zone 2.
    repository_.addDiscoveredDevice(DiscoveredDevice("fan1", fanType, {{"zone", "1"}, {"zone", "2"}}));
    repository_.addDiscoveredDevice(DiscoveredDevice("power1", powerType, {{"zone", "1"}}));
    repository_.addDiscoveredDevice(DiscoveredDevice("fan2", fanType, {{"zone", "2"}, {"model", "F"}}));
  }
  DiscoveryRepositoryImpl repository_;
};

TEST_F(Repository, KeepsDevicesInInsertionOrderAndRefusesARepeatedIdentifier) {
  EXPECT_EQ(repository_.getDeviceIdentifiers(), (Names{"fan1", "power1", "fan2"}));
  // The repeated identifier comes with another type; the check after it shows that fan1 is still
  // the fan added first.
  EXPECT_EQ(errorOf<std::domain_error>([&] { repository_.addDiscoveredDevice(DiscoveredDevice("fan1", powerType, {})); }),
            "DiscoveryRepositoryImpl::addDiscoveredDevice(): a device with identifier 'fan1' already exists.");
  EXPECT_EQ(repository_.getDiscoveredDevice("fan1").getType(), fanType);
  EXPECT_TRUE(repository_.hasDiscoveredDevice("fan2"));
  // Identifiers are compared exactly, so a different case is a different device.
  EXPECT_FALSE(repository_.hasDiscoveredDevice("Fan2"));
  EXPECT_EQ(errorOf<std::domain_error>([&] { repository_.getDiscoveredDevice("fan3"); }),
            "DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier 'fan3' not found.");
  EXPECT_TRUE(DiscoveryRepositoryImpl().getDeviceIdentifiers().empty());
}

// Each row gives a type, the properties a device must all have, and the identifiers expected in
// insertion order. Zone 2 finds only fan2, because fan1's first zone is 1. Requiring an empty
// "model" finds nothing: fan1 has no such property and fan2's is "F".
TEST_F(Repository, FindsDevicesOfATypeByTheFirstValueOfEachRequiredProperty) {
  struct Case {
    int type;
    std::vector<Property> required;
    Names found;
  } cases[] = {{fanType, {}, {"fan1", "fan2"}},
               {fanType, {{"zone", "1"}}, {"fan1"}},
               {fanType, {{"zone", "2"}}, {"fan2"}},
               {fanType, {{"zone", "2"}, {"model", "F"}}, {"fan2"}},
               {fanType, {{"model", ""}}, {}},
               {powerType, {{"zone", "1"}}, {"power1"}},
               {otherType, {}, {}}};
  for (const Case& c : cases)
    EXPECT_EQ(repository_.findDeviceIdentifiers(c.type, c.required), c.found) << c.type << " " << c.required.size();
}

TEST_F(Repository, AssociatesHeldDevicesInCallOrderAndRefusesTheRest) {
  repository_.associate("power1", "fan1");
  repository_.associate("power1", "fan2");
  // Gives fan1 a second parent that is itself a child of power1, so one device can stand on both
  // sides of a link.
  repository_.associate("fan2", "fan1");
  EXPECT_EQ(repository_.getChildren("power1"), (Names{"fan1", "fan2"}));
  EXPECT_EQ(repository_.getParents("fan1"), (Names{"power1", "fan2"}));
  EXPECT_TRUE(repository_.getParents("power1").empty());
  // Asking for the links of an unknown identifier gives an empty list, not an exception.
  EXPECT_TRUE(repository_.getChildren("nothing").empty());

  // One row for each refusal in associate(), in the order of its checks. The first row's device is
  // not held either, yet the same-device error wins; in the second both are missing and the parent
  // is reported.
  struct Case {
    const char* parent;
    const char* child;
    std::string invalidArgument;
    std::string domainError;
  } cases[] = {
      {"fan9", "fan9", "DiscoveryRepositoryImpl::associate: The parent and child cannot be the same device.\n"
                       "parent = \"fan9\"\nchild = \"fan9\"", "no exception"},
      {"fan9", "fan8", "DiscoveryRepositoryImpl::associate: The parent device is not in the repository.\n"
                       "parent = \"fan9\"", "no exception"},
      {"fan1", "fan8", "DiscoveryRepositoryImpl::associate: The child device is not in the repository.\n"
                       "child = \"fan8\"", "no exception"},
      {"power1", "fan1", "no exception",
       "DiscoveryRepositoryImpl::associate(): the device with identifier 'power1' is already a parent of the device "
       "with identifier 'fan1'."}};
  // Each row is tried twice, once for each exception type. The inner catch swallows the other
  // type, so errorOf gives "no exception" there. The second try meets the same state because a
  // refused call adds nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf<std::invalid_argument>([&] {
                try {
                  repository_.associate(c.parent, c.child);
                } catch (const std::domain_error&) {
                }
              }),
              c.invalidArgument);
    EXPECT_EQ(errorOf<std::domain_error>([&] {
                try {
                  repository_.associate(c.parent, c.child);
                } catch (const std::invalid_argument&) {
                }
              }),
              c.domainError);
  }
  // After eight refused calls the lists are as before; the repeated power1 and fan1 pair in
  // particular was not appended again.
  EXPECT_EQ(repository_.getChildren("power1"), (Names{"fan1", "fan2"}));
  EXPECT_EQ(repository_.getParents("fan1"), (Names{"power1", "fan2"}));
}

class OtherRepository : public DiscoveryRepositoryImpl {};

// Implements the interface without deriving from DiscoveryRepositoryImpl, so that swap() is given
// an object its cast has to refuse. The bodies do nothing; getDiscoveredDevice() throws because it
// has no device to return.
class Foreign : public DiscoveryRepository {
 public:
  void addDiscoveredDevice(const DiscoveredDevice&) override {}
  bool hasDiscoveredDevice(const std::string&) const override { return false; }
  DiscoveredDevice getDiscoveredDevice(const std::string& identifier) const override {
    throw std::domain_error(identifier);
  }
  std::vector<std::string> getDeviceIdentifiers() const override { return {}; }
  void associate(const std::string&, const std::string&) override {}
  std::vector<std::string> getParents(const std::string&) const override { return {}; }
  std::vector<std::string> getChildren(const std::string&) const override { return {}; }
  std::vector<std::string> findDeviceIdentifiers(const DeviceType&, const std::vector<Property>&) const override {
    return {};
  }
  void swap(DiscoveryRepository&) override {}
};

TEST_F(Repository, SwapsWholeContentsWithItsOwnKindOnlyAndClears) {
  repository_.associate("power1", "fan1");
  DiscoveryRepositoryImpl loaded;
  loaded.addDiscoveredDevice(DiscoveredDevice("temp5", fanType, {}));
  // From here `loaded` holds the three fixture devices and their link, and repository_ holds only
  // temp5. Links are checked on both sides, since they have to move along with the devices.
  repository_.swap(loaded);
  EXPECT_EQ(repository_.getDeviceIdentifiers(), (Names{"temp5"}));
  EXPECT_TRUE(repository_.getParents("fan1").empty());
  EXPECT_EQ(loaded.getParents("fan1"), (Names{"power1"}));

  Foreign foreign;
  EXPECT_THROW(repository_.swap(foreign), std::bad_cast);
  // The refused swap must leave the contents whole, not half exchanged.
  EXPECT_EQ(repository_.getDeviceIdentifiers(), (Names{"temp5"}));

  loaded.clear();
  EXPECT_TRUE(loaded.getDeviceIdentifiers().empty());
  EXPECT_TRUE(loaded.getChildren("power1").empty());
  // power1 was in `loaded` until the clear. Adding it again throws, and fails the test, if clear()
  // leaves its entry in the identifier index.
  loaded.addDiscoveredDevice(DiscoveredDevice("power1", powerType, {}));
}

// Numbers given through setIdentifier(), up to the largest a std::uint8_t holds, must not move the
// counters: the first generated fan is still 1. Power then starts at its own 1 while fan goes on
// to 2, and reset() takes fan back to 1.
TEST(DeviceIdentifierGenerator, CountsEachTypeOnItsOwnAndLeavesCountersForGivenNumbers) {
  DeviceIdentifierGenerator generator;
  const std::string fan = DeviceType::toString(fanType);
  const std::string power = DeviceType::toString(powerType);
  EXPECT_EQ(generator.setIdentifier(fanType, 7), fan + "7");
  EXPECT_EQ(generator.setIdentifier(fanType, 255), fan + "255");
  EXPECT_EQ(generator.generateIdentifier(fanType), fan + "1");
  EXPECT_EQ(generator.generateIdentifier(powerType), power + "1");
  EXPECT_EQ(generator.generateIdentifier(fanType), fan + "2");
  generator.reset();
  EXPECT_EQ(generator.generateIdentifier(fanType), fan + "1");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { generator.generateIdentifier(DeviceType::UNSUPPORTED); }),
            "DeviceIdentifierGenerator::generateIdentifier() Attempting to generate identifier for an unsupported "
            "device type");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { generator.setIdentifier(DeviceType::UNSUPPORTED, 1); }),
            "DeviceIdentifierGenerator::setIdentifier() Attempting to set identifier for an unsupported device type");
}

}  // namespace
