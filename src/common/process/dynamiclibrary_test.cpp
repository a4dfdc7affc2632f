#include "common/process/dynamiclibrary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(DynamicLibrary, MissingLibraryThrowsWithTheSystemCode) {
  try {
    loadDynamicLibrary("libnosuchthing-ostrel.so");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LoadLibrary libnosuchthing-ostrel.so failed: rc=126");
  }
}

TEST(DynamicLibrary, SymbolsAreBoundByName) {
  ModuleHandle module = loadDynamicLibrary("libm.so.6");
  ASSERT_NE(module, nullptr);
  double (*cosine)(double) = nullptr;
  EXPECT_TRUE(GetFnAddress(module, cosine, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

  int (*missing)(int) = reinterpret_cast<int (*)(int)>(&cosine);  // anything but null
  EXPECT_FALSE(GetFnAddress(module, missing, "noSuchFunctionHere"));
  EXPECT_EQ(missing, nullptr);

  // Names of 250 characters or more are refused without a lookup.
  EXPECT_EQ(getLibrarySymbol(module, std::string(250, 'c')), nullptr);
  EXPECT_TRUE(freeDynamicLibrary(module));
}
