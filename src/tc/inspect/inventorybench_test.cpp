// The component library through its C interface, loaded as the host loads it (its identification runs
// in the host: tests/e2e/host_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "common/xml/xmlobject.h"
#include "componentlibrary.h"
#include "platform/process/library.h"
#include "tc/inspect/inspecttestsupport.h"

namespace {

TEST(InventoryBench, TheCatalogThroughTheExportedInterface) {
  // Declared before the library is loaded, so the write directory and the current directory are in
  // place when the component first runs, and both are released only after the last call.
  testsupport::TempWriteDir writeDir("inventorybench");
  inspecttest::InDirectory cwd;
  platform::LibraryHandle handle = platform::openLibrary(INVENTORY_COMPONENT_PATH);
  ASSERT_NE(handle, nullptr);
  auto initialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Initialize");
  auto uninitialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Uninitialize");
  auto execute = testsupport::librarySymbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
  auto release = testsupport::librarySymbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(execute, nullptr);
  // The run-mode queries are exported with the interface; the component's own classes are not.
  EXPECT_NE(platform::librarySymbol(handle, "dvmIsFactory"), nullptr);
  EXPECT_NE(platform::librarySymbol(handle, "dvmIsOnline"), nullptr);
  // This is the mangled form of BuildInventory(const InventoryModes&), each 14 being the length of
  // the name after it. A changed name or signature changes the symbol, so this string must follow
  // it for the check to keep its meaning.
  EXPECT_EQ(platform::librarySymbol(handle, "_Z14BuildInventoryRK14InventoryModes"), nullptr);
  // The persistent file goes into the test's own directory, so state from another run cannot be
  // picked up.
  initialize(("<init component=\"libinventorybench.so\" persistentFilename=\"" + cwd.file("state.dat") + "\"/>").c_str());
  auto setCallback = testsupport::librarySymbol<const char* (*)(char* (*)(const char*))>(handle, "SetCallback");
  auto releaseCallback = testsupport::librarySymbol<void (*)()>(handle, "FreeLastSetCallbackResult");
  ASSERT_NE(setCallback, nullptr);
  setCallback(&testsupport::silentHost);
  releaseCallback();
  auto run = [&](const char* command) {
    // The reply is copied into a string before release() frees the library's buffer; the pointer
    // from execute must not be used after that.
    std::string reply = execute(command);
    release();
    return reply;
  };
  std::string catalog = run("<catalog/>");
  EXPECT_NE(catalog.find("<catResult"), std::string::npos) << catalog;
  uninitialize(nullptr);
}

}  // namespace
