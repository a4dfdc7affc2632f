#include "tc/thermal/os/dynamiclibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/firmware/firmware_layout.h"
#include "tc/thermal/err/accesserrors.h"

namespace {

TEST(DynamicLibraryConnectionTest, HandsOutTheEntryPointsOfALoadedLibrary) {
  const WindowsDynamicLibraryConnection kernel(kernel32::libraryName);
  EXPECT_EQ(kernel.getName(), kernel32::libraryName);
  try {
    kernel.getFunctionAddress("NoSuchFunction");
    ADD_FAILURE() << "an entry point that is not there";
  } catch (const err::OperatingSystemError& e) {
    EXPECT_EQ(e.getMessage(), "The specified procedure could not be found.");
    EXPECT_NE(e.getThrower().find("getFunctionAddress"), std::string::npos);
  }
  // The failed lookup left the library loaded.
  const auto groups = reinterpret_cast<kernel32::GetMaximumProcessorGroupCountFunction>(
      kernel.getFunctionAddress("GetMaximumProcessorGroupCount"));
  EXPECT_GE(groups(), 1);

  const WindowsDynamicLibraryConnection math("libm.so.6");
  const auto cosine = reinterpret_cast<double (*)(double)>(math.getFunctionAddress("cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(DynamicLibraryConnectionTest, ALibraryThatCannotBeFoundIsRefused) {
  try {
    WindowsDynamicLibraryConnection missing("no_such_library_here.dll");
    ADD_FAILURE() << "loaded";
  } catch (const err::OperatingSystemError& e) {
    EXPECT_EQ(e.getMessage(), "The specified module could not be found.");
    EXPECT_NE(e.getThrower().find("WindowsDynamicLibraryConnection"), std::string::npos);
    EXPECT_EQ(e.toStatusEvent().getKey(), 193u);
  }
}

}  // namespace
