#include "common/windows/windowsnamedsemaphore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "common/config/fileutils.h"
#include "platform/os/env.h"
#include "testsupport.h"

namespace {

// The locks go to a write directory of this program's own, whichever test asks for it first.
const testsupport::ProcessWriteDir processWriteDir("namedsemaphore");

using testsupport::messageOf;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(NamedSemaphore, NamesAreSanitisedAndLowerCasedWithoutPrefix) {
  EXPECT_EQ(makeValidObjectName("C:\\Program/Files"), "c__program_files");
  EXPECT_EQ(makeValidObjectName("c__program_files"), "c__program_files");
  EXPECT_EQ(makeValidObjectName("a/b\\c:d*e?f\"g<h>i|J"), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(makeValidObjectName(""), "");
  EXPECT_EQ(makeValidObjectName("ipmiSummarySempahore"), "ipmisummarysempahore");
}

class SemaphoreTest : public ::testing::Test {
 protected:
  // Every lock of this test lives in the write directory of the test program (its own build folder);
  // names carry the test's pid so parallel runs never meet.
  std::string unique(const std::string& base) { return base + std::to_string(::getpid()); }
};

TEST_F(SemaphoreTest, SameNameInAnyFormIsOneLock) {
  const std::string id = unique("X");
  WindowsNamedSemaphore first("C:\\Dir/Sub" + id, 0, true);
  EXPECT_TRUE(first.isHeld());
  EXPECT_EQ(first.getName(), "c__dir_sub" + makeValidObjectName(id));
  WindowsNamedSemaphore second("c__dir_sub" + id, 1, false);
  EXPECT_FALSE(second.isHeld());
  const std::string timeout = messageOf([&] { second.ObtainLock(1); });
  EXPECT_TRUE(endsWith(timeout, "WaitForSingleObject failed: Specified timeout expired")) << timeout;
  EXPECT_EQ(timeout.rfind("src/common/windows/windowsnamedsemaphore(line ", 0), 0u) << timeout;
  EXPECT_FALSE(second.isHeld());
  first.ReleaseLock();
  second.ObtainLock(1);
  EXPECT_TRUE(second.isHeld());
  EXPECT_TRUE(std::filesystem::exists(getWriteDirectory() + "/locks/" + second.getName()));
}

// A name made from a long path (a record file deep in a write directory) is more than a file name may
// hold: it is shortened, the same way for every holder, and names that fit stay as they are.
TEST_F(SemaphoreTest, ANameLongerThanAFileNameIsStillOneLock) {
  const std::string fits = unique(std::string(240, 'f'));
  EXPECT_EQ(lockFileName(fits), makeValidObjectName(fits));
  const std::string deep = "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/record." + unique("") + ".xml";
  WindowsNamedSemaphore first(deep, 0, true);
  EXPECT_EQ(first.getName().size(), 255u);
  EXPECT_TRUE(endsWith(first.getName(), "_record." + unique("") + ".xml")) << first.getName();
  EXPECT_TRUE(std::filesystem::exists(getWriteDirectory() + "/locks/" + first.getName()));
  WindowsNamedSemaphore second(deep, 0, false);
  EXPECT_THROW(second.ObtainLock(1), std::runtime_error);
  // Another long name with the same end is another lock.
  WindowsNamedSemaphore other("/" + std::string(150, 'x') + "/" + std::string(150, 'e') + "/record." + unique("") + ".xml",
                              1, true);
  EXPECT_NE(other.getName(), first.getName());
  first.ReleaseLock();
  second.ObtainLock(1);
  EXPECT_TRUE(second.isHeld());
}

TEST_F(SemaphoreTest, DoubleObtainAndDoubleReleaseFail) {
  WindowsNamedSemaphore lock(unique("double"), 0, true);
  EXPECT_TRUE(endsWith(messageOf([&] { lock.ObtainLock(0); }),
                       "WindowsNamedSemaphore::ObtainLock(), lock already obtained"));
  EXPECT_TRUE(lock.isHeld());
  lock.ReleaseLock();
  EXPECT_TRUE(endsWith(messageOf([&] { lock.ReleaseLock(); }),
                       "WindowsNamedSemaphore::ReleaseLock(), lock already released"));
}

TEST_F(SemaphoreTest, DestructorReleasesOnlyWhatItHolds) {
  const std::string name = unique("scoped");
  { WindowsNamedSemaphore scoped(name, 0, true); }
  WindowsNamedSemaphore holder(name, 1, true);
  { WindowsNamedSemaphore idle(name, 0, false); }
  WindowsNamedSemaphore waiter(name, 0, false);
  EXPECT_THROW(waiter.ObtainLock(1), std::runtime_error);  // still held by holder
}

}  // namespace
