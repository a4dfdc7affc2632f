#include "platform/process/library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport.h"

namespace {
int answer() { return 42; }
}

TEST(Library, MissingModuleReportsNotFound) {
  unsigned long code = 0;
  EXPECT_EQ(platform::openLibrary("nosuchmodule_xyz.so", &code), nullptr);
  EXPECT_EQ(code, platform::errorModuleNotFound);
  EXPECT_EQ(platform::openLibrary("/tmp/no/such/lib.so", &code), nullptr);
  EXPECT_EQ(code, platform::errorModuleNotFound);
  EXPECT_NE(platform::lastLibraryError().find("/tmp/no/such/lib.so"), std::string::npos) << platform::lastLibraryError();
}

// A file that is there but no library keeps the loader's reason, until the next failed open.
TEST(Library, AFileThatIsNoLibraryKeepsTheLoadersReason) {
  testsupport::TempDir t;
  const std::string file = t.file("text.so");
  std::ofstream(file) << std::string(100, 'x');
  unsigned long code = 0;
  EXPECT_EQ(platform::openLibrary(file, &code), nullptr);
  EXPECT_EQ(code, platform::errorBadModule);
  EXPECT_NE(platform::lastLibraryError().find("invalid ELF header"), std::string::npos) << platform::lastLibraryError();
  platform::LibraryHandle handle = platform::openLibrary("libm.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(platform::lastLibraryError().find("invalid ELF header"), std::string::npos);
  platform::closeLibrary(handle);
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

// A library file exports every name it was built with; the machine's library may lack some of them.
TEST(Library, NamesHiddenInAModuleAreNotFoundInItsFile) {
  platform::setModuleHiddenSymbols("LIBM.so.6", {"cos"});
  platform::LibraryHandle handle = platform::openLibrary("libm.so.6");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(platform::librarySymbol(handle, "cos"), nullptr);
  EXPECT_NE(platform::librarySymbol(handle, "sin"), nullptr);
  platform::setModuleHiddenSymbols("libm.so.6", {});
  EXPECT_NE(platform::librarySymbol(handle, "cos"), nullptr);
  EXPECT_TRUE(platform::closeLibrary(handle));
}
