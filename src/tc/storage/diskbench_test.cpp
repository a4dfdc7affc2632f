// The storage library through its C interface, loaded the way the host loads a component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "answertimes.h"
#include "testsupport.h"

namespace {

using Callback = char* (*)(const char*);

char* quietHost(const char*) { return nullptr; }

struct Library {
    Library() {
        handle = platform::openLibrary(DISKBENCH_PATH);
        if (!handle) throw std::runtime_error("cannot load " DISKBENCH_PATH);
        Initialize = bind<void (*)(const char*)>("Initialize");
        Uninitialize = bind<void (*)(const char*)>("Uninitialize");
        IsInitialized = bind<unsigned char (*)()>("IsInitialized");
        ExecuteXMLCommand = bind<const char* (*)(const char*)>("ExecuteXMLCommand");
        FreeLastExecuteXMLCommandResult = bind<void (*)()>("FreeLastExecuteXMLCommandResult");
        SetCallback = bind<const char* (*)(Callback)>("SetCallback");
        FreeLastSetCallbackResult = bind<void (*)()>("FreeLastSetCallbackResult");
    }
    template <class T>
    T bind(const char* name) {
        void* address = platform::librarySymbol(handle, name);
        if (!address) throw std::runtime_error(std::string("no export ") + name);
        return reinterpret_cast<T>(address);
    }
    void start(const std::string& stateFile = "") {
        std::string init = "<init component=\"libdiskbench.so\"";
        if (!stateFile.empty()) init += " persistentFilename=\"" + stateFile + "\"";
        Initialize((init + "/>").c_str());
        ASSERT_EQ(IsInitialized(), 1);
        SetCallback(&quietHost);
        FreeLastSetCallbackResult();
    }
    void stop(const std::string& stateFile = "") {
        std::string init = "<init component=\"libdiskbench.so\"";
        if (!stateFile.empty()) init += " persistentFilename=\"" + stateFile + "\"";
        Uninitialize((init + "/>").c_str());
    }
    std::string run(const std::string& command) {
        std::string result = ExecuteXMLCommand(command.c_str());
        FreeLastExecuteXMLCommandResult();
        return result;
    }

    platform::LibraryHandle handle = nullptr;
    void (*Initialize)(const char*);
    void (*Uninitialize)(const char*);
    unsigned char (*IsInitialized)();
    const char* (*ExecuteXMLCommand)(const char*);
    void (*FreeLastExecuteXMLCommandResult)();
    const char* (*SetCallback)(Callback);
    void (*FreeLastSetCallbackResult)();
};

// The body in a new process of this program, in the shared directory (made by the first process that
// asks and named to the others through the environment), with the default machine and its PCI summary
// library (the loader looks beside this program, then along the library path).
void inProcessOfItsOwn(const std::function<void(const std::string& shared)>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::EnvVarGuard libraryPath("LD_LIBRARY_PATH");
    platform::setEnvironmentVariable("LD_LIBRARY_PATH", OSTREL_BIN_DIR);
    std::optional<std::string> shared = platform::getEnvironmentVariable("DISKBENCH_TEST_SHARED");
    EXPECT_EXIT(
        {
            platform::setEnvironmentVariable("OSTRELWRITEDIR", *shared);
            platform::setEnvironmentVariable("OSTRELMACHINE", OSTREL_SOURCE_DIR "/machines/default");
            std::filesystem::current_path(*shared);
            body(*shared);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

class Diskbench : public ::testing::Test {
protected:
    void SetUp() override {
        // A new process re-runs the test up to its own part: it finds the directory already named.
        if (!platform::getEnvironmentVariable("DISKBENCH_TEST_SHARED")) {
            dir = std::make_unique<testsupport::TempDir>("diskbench");
            platform::setEnvironmentVariable("DISKBENCH_TEST_SHARED", dir->path);
        }
    }
    void TearDown() override {
        if (dir) platform::unsetEnvironmentVariable("DISKBENCH_TEST_SHARED");
    }
    std::unique_ptr<testsupport::TempDir> dir;
};

TEST_F(Diskbench, SavedAfterIdentificationAndRestoredInAnotherProcess) {
    inProcessOfItsOwn([](const std::string& shared) {
        Library library;
        library.start();
        EXPECT_EQ(XmlObject(library.run("<id/>")).getName(), "idResult");
        library.stop(shared + "/first.dat");
    });
    inProcessOfItsOwn([](const std::string& shared) {
        Library library;
        // Restored, then saved again without an identification of its own.
        library.start(shared + "/first.dat");
        library.stop(shared + "/second.dat");
    });
    const std::string shared = *platform::getEnvironmentVariable("DISKBENCH_TEST_SHARED");
    const std::string first = testsupport::readTextFile(shared + "/first.dat");
    // The default machine's PCI summary travelled in the file.
    EXPECT_NE(first.find("pciDevice"), std::string::npos);
    EXPECT_EQ(first.find("Failed to load"), std::string::npos);
    EXPECT_EQ(testsupport::readTextFile(shared + "/second.dat"), first);
}

TEST_F(Diskbench, TwoIdentificationsWithACatalogBetweenGiveTheSameAnswers) {
    inProcessOfItsOwn([](const std::string& shared) {
        Library library;
        library.start();
        const std::string first = library.run("<id/>");
        const std::string catalog = library.run("<catalog/>");
        EXPECT_EQ(XmlObject(catalog).getName(), "catResult") << catalog;
        EXPECT_EQ(testsupport::withoutErrorTimes(library.run("<id/>")), testsupport::withoutErrorTimes(first));
        EXPECT_EQ(library.run("<catalog/>"), catalog);
        const std::string stateFile = shared + "/twice.dat";
        library.stop(stateFile);
        EXPECT_FALSE(testsupport::readTextFile(stateFile).empty());
    });
}

}  // namespace
