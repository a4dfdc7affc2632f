#include "tc/storage/fibre/tolmakproxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/process/library.h"
#include "platform/storage/hba_library.h"

namespace {

// A library that records every call and answers as the test sets it.
struct Recording {
    std::vector<std::string> calls;
    hba::HBA_UINT32 version = 2;
    hba::HBA_STATUS loadStatus = 0;
    std::vector<hba::HBA_UINT32> discoveredArguments;
};
Recording recording;

hba::HBA_UINT32 getVersion() {
    recording.calls.push_back("GetVersion");
    return recording.version;
}
hba::HBA_STATUS loadLibrary() {
    recording.calls.push_back("LoadLibrary");
    return recording.loadStatus;
}
hba::HBA_STATUS freeLibrary() {
    recording.calls.push_back("FreeLibrary");
    return 0;
}
hba::HBA_UINT32 numberOfAdapters() { return 3; }
hba::HBA_STATUS adapterName(hba::HBA_UINT32, char* name) {
    std::strcpy(name, "fc-0");
    return 0;
}
hba::HBA_HANDLE openAdapter(char*) { return 7; }
void closeAdapter(hba::HBA_HANDLE) { recording.calls.push_back("CloseAdapter"); }
hba::HBA_STATUS adapterAttributes(hba::HBA_HANDLE, hba::HBA_ADAPTERATTRIBUTES*) { return 0; }
hba::HBA_STATUS portAttributes(hba::HBA_HANDLE, hba::HBA_UINT32, hba::HBA_PORTATTRIBUTES*) { return 1; }
hba::HBA_STATUS discoveredAttributes(hba::HBA_HANDLE, hba::HBA_UINT32 port, hba::HBA_UINT32 discovered,
                                     hba::HBA_PORTATTRIBUTES*) {
    recording.discoveredArguments = {port, discovered};
    return 0;
}

platform::StandInSymbols recordingSymbols() {
    return platform::hbaEntryPoints(&getVersion, &loadLibrary, &freeLibrary, &numberOfAdapters, &adapterName,
                                    &openAdapter, &closeAdapter, &adapterAttributes, &portAttributes,
                                    &discoveredAttributes);
}

class TolmakProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HbaLibraryHold::count(), 0);
        recording = Recording();
        hbaModule = nullptr;
        hbaLibraryOpened = false;
        platform::setModuleAbsent(hba::libraryName, false);
        platform::registerStandInModule(hba::libraryName, recordingSymbols());
    }
    void TearDown() override {
        platform::registerStandInModule(hba::libraryName, recordingSymbols());
        hbaModule = nullptr;
        hbaLibraryOpened = false;
    }

    static std::string errorText(HbaApiTable& table) {
        try {
            TolmakProxy proxy(&table);
        } catch (const ZunError& error) {
            EXPECT_EQ(error.caption, "Driver reported problem");
            return error.text;
        }
        return "constructed";
    }
};

TEST_F(TolmakProxyTest, LoadsAndOpensOncePerProcessButAsksTheVersionEachRun) {
    HbaApiTable first;
    TolmakProxy run1(&first);
    ModuleHandle loaded = hbaModule;
    ASSERT_NE(loaded, nullptr);
    HbaApiTable second;
    TolmakProxy run2(&second);
    EXPECT_EQ(hbaModule, loaded);
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"GetVersion", "LoadLibrary", "GetVersion"}));
    EXPECT_TRUE(hbaLibraryOpened);
    EXPECT_EQ(second.getDiscoveredPortAttributes, &discoveredAttributes);
}

TEST_F(TolmakProxyTest, RefusalsOfTheLibrary) {
    struct Case {
        const char* name;
        const char* missingEntry;
        bool absent;
        hba::HBA_UINT32 version;
        hba::HBA_STATUS loadStatus;
        const char* text;
    };
    const Case cases[] = {
        {"no library", nullptr, true, 2, 0, "Cannot load HBAAPI Library!"},
        {"last entry hidden", "HBA_GetDiscoveredPortAttributes", false, 2, 0, "Cannot load HBAAPI Library!"},
        {"version 0", nullptr, false, 0, 0, "Tolmak: Cannot open driver"},
        {"open refused", nullptr, false, 2, 4, "Tolmak Library Failed To Open: Cannot open driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hbaModule = nullptr;
        hbaLibraryOpened = false;
        auto symbols = recordingSymbols();
        if (c.missingEntry) symbols.erase(c.missingEntry);
        platform::registerStandInModule(hba::libraryName, symbols);
        platform::setModuleAbsent(hba::libraryName, c.absent);
        recording.version = c.version;
        recording.loadStatus = c.loadStatus;
        HbaApiTable table;
        EXPECT_EQ(errorText(table), c.text);
        EXPECT_FALSE(hbaLibraryOpened);
        EXPECT_EQ(HbaLibraryHold::count(), 0);
        if (c.missingEntry) {
            EXPECT_NE(table.getAdapterPortAttributes, nullptr);
        }
    }
    platform::setModuleAbsent(hba::libraryName, false);
}

TEST_F(TolmakProxyTest, AFailedOpenIsTriedAgainByTheNextProxy) {
    recording.loadStatus = 1;
    HbaApiTable table;
    EXPECT_NE(errorText(table), "constructed");
    recording.loadStatus = 0;
    TolmakProxy proxy(&table);
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"GetVersion", "LoadLibrary", "GetVersion", "LoadLibrary"}));
}

TEST_F(TolmakProxyTest, TheLibraryIsReleasedWithTheLastBoundUserOnly) {
    HbaApiTable table;
    auto* proxy = new TolmakProxy(&table);
    auto* copy = new TolmakProxy(*proxy);
    HbaLibraryHold portHold = proxy->Hold();
    delete proxy;
    delete copy;
    EXPECT_TRUE(hbaLibraryOpened) << "a port still calls the library";
    EXPECT_NE(hbaModule, nullptr);
    EXPECT_EQ(recording.calls.back(), "LoadLibrary");
    portHold = HbaLibraryHold();
    EXPECT_FALSE(hbaLibraryOpened);
    EXPECT_EQ(hbaModule, nullptr);
    EXPECT_EQ(recording.calls.back(), "FreeLibrary");
}

TEST_F(TolmakProxyTest, DefaultAndRestoredProxiesNeverCallTheLibrary) {
    HbaApiTable table;
    TolmakProxy bound(&table);
    optstream out;
    out.writeObject(bound);
    {
        TolmakProxy prototype;
        EXPECT_FALSE(hbaLibraryOpened) << "a proxy read back starts afresh";
        iptstream in(out.buffer(), iptstream::memory);
        TolmakProxy restored;
        in.readObject(restored);
        EXPECT_EQ(restored.GetTable(), nullptr);
    }
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"GetVersion", "LoadLibrary"}));
    HbaApiTable next;
    TolmakProxy again(&next);
    EXPECT_EQ(recording.calls.back(), "LoadLibrary");
}

TEST_F(TolmakProxyTest, ForwardersPassTheLibrarysArgumentOrder) {
    HbaApiTable table;
    TolmakProxy proxy(&table);
    hba::HBA_PORTATTRIBUTES record{};
    EXPECT_EQ(proxy.GetDiscoveredPortAttributes(7, 5, 1, &record), 0u);
    EXPECT_EQ(recording.discoveredArguments, (std::vector<hba::HBA_UINT32>{1, 5}));
    EXPECT_EQ(proxy.GetAdapterPortAttributes(7, 0, &record), 1u);
    EXPECT_EQ(proxy.GetNumberOfAdapters(), 3u);
}

}  // namespace
