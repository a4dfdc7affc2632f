#include "platform/process/library.h"

#include <gtest/gtest.h>

namespace {
int answer() { return 42; }
}

TEST(Library, MissingModuleReportsNotFound) {
  unsigned long code = 0;
  EXPECT_EQ(platform::openLibrary("nosuchmodule_xyz.so", &code), nullptr);
  EXPECT_EQ(code, platform::errorModuleNotFound);
  EXPECT_EQ(platform::openLibrary("/tmp/no/such/lib.so", &code), nullptr);
  EXPECT_EQ(code, platform::errorModuleNotFound);
}

TEST(Library, StandInModuleIsFoundByItsWindowsNameIgnoringCase) {
  platform::registerStandInModule("vendor.dll", {{"Answer", reinterpret_cast<void*>(&answer)}});
  platform::LibraryHandle handle = platform::openLibrary("VENDOR.DLL");
  ASSERT_NE(handle, nullptr);
  auto fn = reinterpret_cast<int (*)()>(platform::librarySymbol(handle, "Answer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(platform::librarySymbol(handle, "Missing"), nullptr);
  EXPECT_TRUE(platform::closeLibrary(handle));
}

TEST(Library, SystemLibraryResolvesSymbols) {
  platform::LibraryHandle handle = platform::openLibrary("libm.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(platform::librarySymbol(handle, "cos"), nullptr);
  EXPECT_TRUE(platform::closeLibrary(handle));
}
