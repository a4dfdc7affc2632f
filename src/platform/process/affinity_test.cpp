// Processor groups over the processors this process may run on, and the calling thread's place in them.
#include "platform/process/affinity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

class ProcessorGroupTest : public ::testing::Test {
 protected:
  ~ProcessorGroupTest() override { platform::setProcessorGroupSize(0); }
};

TEST_F(ProcessorGroupTest, GroupsCoverTheAllowedProcessorsOnce) {
  const std::uint32_t count = platform::logicalProcessorCount();
  ASSERT_GE(count, 1u);
  EXPECT_LE(count, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  for (std::uint16_t size : {std::uint16_t{64}, std::uint16_t{4}, std::uint16_t{1}}) {
    platform::setProcessorGroupSize(size);
    EXPECT_EQ(platform::processorGroupSize(), size);
    std::uint32_t sum = 0;
    for (std::uint16_t group = 0; group < platform::processorGroupCount(); ++group) {
      EXPECT_GE(platform::processorsInGroup(group), 1u);
      EXPECT_LE(platform::processorsInGroup(group), size);
      sum += platform::processorsInGroup(group);
    }
    EXPECT_EQ(sum, count) << "groups of " << size;
    EXPECT_EQ(platform::processorsInGroup(platform::processorGroupCount()), 0u);
  }
  platform::setProcessorGroupSize(200);
  EXPECT_EQ(platform::processorGroupSize(), 64) << "no group is larger than the system's";
}

TEST_F(ProcessorGroupTest, AMaskOutsideItsGroupIsRefused) {
  platform::setProcessorGroupSize(4);
  std::thread([] {
    const std::uint32_t inLastGroup = platform::processorsInGroup(platform::processorGroupCount() - 1);
    const struct {
      std::uint16_t group;
      std::uint64_t mask;
    } refused[] = {{0, 0},
                   {0, 1u << 4},
                   {platform::processorGroupCount(), 1},
                   {std::uint16_t(platform::processorGroupCount() - 1), 1ull << inLastGroup}};
    for (const auto& c : refused) {
      errno = 0;
      EXPECT_FALSE(platform::setCurrentThreadGroupAffinity(c.group, c.mask)) << c.group << "/" << c.mask;
      EXPECT_EQ(errno, EINVAL);
    }
    std::uint16_t group = 99;
    std::uint64_t mask = 0;
    ASSERT_TRUE(platform::currentThreadGroupAffinity(group, mask));
    EXPECT_EQ(group, 0);
    EXPECT_EQ(mask, (1u << platform::processorsInGroup(0)) - 1) << "a thread on every processor reports group 0 whole";
  }).join();
}

}  // namespace
