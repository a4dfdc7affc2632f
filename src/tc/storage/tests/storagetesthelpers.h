// Helpers of the storage tests: a body run in a new process of the test program (the switches, the
// run-environment queries and the write directory are read once per process), in a directory of its own
// that holds the diagconfig.xml it is given.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "tc/framework/component/device.h"
#include "tc/framework/run/test.h"
#include "testsupport.h"

namespace storagetest {

// In the new process the current directory is a fresh one holding the configuration as diagconfig.xml
// (no file at all unless writeConfig), OSTRELWRITEDIR names a fresh write directory in it and
// OSTRELMACHINE the default machine. The process ends with the body; its failures fail the test.
inline void inFreshProcess(const std::string& config, const std::function<void(const std::string& dir)>& body,
                           bool writeConfig = true) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 0;
            // A child reports nothing of its own; its failures are kept here and written to its error
            // output, which the parent shows with the failed exit.
            ::testing::TestPartResultArray failures;
            {
                ::testing::ScopedFakeTestPartResultReporter keep(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
                testsupport::TempDir dir("storagetest");
                if (writeConfig) {
                    std::ofstream out(dir.file("diagconfig.xml"), std::ios::binary);
                    out << config;
                }
                std::filesystem::create_directories(dir.file("write"));
                platform::setEnvironmentVariable("OSTRELWRITEDIR", dir.file("write"));
                // Kept for the process now: a fixture's own write directory in the body, gone with its
                // case, would otherwise be the one the process keeps and be made again by a later case.
                (void)getWriteDirectory();
                platform::setEnvironmentVariable("OSTRELMACHINE", OSTREL_SOURCE_DIR "/machines/default");
                std::filesystem::current_path(dir.path);
                body(dir.path);
                std::filesystem::current_path("/");
            }
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
                if (!failure.failed()) continue;
                std::cerr << (failure.file_name() ? failure.file_name() : "") << ":" << failure.line_number()
                          << ": " << failure.message() << "\n";
                code = 1;
            }
            if (::testing::Test::HasFailure()) code = 1;
            std::exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs the named disabled test of this program in a child on a fast clock (`scale` times real time), for
// tests whose waits are seconds long; the child must pass.
inline void runOnFastClock(const char* child, const char* scale = "0.001") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int status = -1;
    const std::string out =
        dmidecode::runTool({"env", std::string("OSTRELTIMESCALE=") + scale, self, std::string("--gtest_filter=") + child,
                            "--gtest_also_run_disabled_tests"},
                           &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

// A run of the test with these runTest attributes and no retry: its result document.
inline XmlObject runTestWith(::Test& test, const std::string& attributes = "") {
    XmlObject command("<runTest retries='0' " + attributes + "/>");
    return XmlObject(test.Run(command));
}

// The result's first error as "caption: detail", without the device's name the detail starts with.
inline std::string firstErrorOf(const XmlObject& result, const std::string& device = "Device") {
    const XmlObject* e = result.selectNode("error");
    if (!e) return "";
    std::string detail = e->getText();
    if (detail.rfind(device + ", ", 0) == 0) detail.erase(0, device.size() + 2);
    return e->getAttribute("caption") + ": " + detail;
}

// A test made by class name through the persistence registry, as the disks make theirs; null when the
// class is not registered or is no test.
inline std::unique_ptr<::Test> makeTestOfClass(const char* className) {
    PersistentFactory factory = findPersistentClass(className);
    std::unique_ptr<Persistent> made(factory ? factory() : nullptr);
    if (!dynamic_cast<::Test*>(made.get())) return nullptr;
    return std::unique_ptr<::Test>(static_cast<::Test*>(made.release()));
}

// What sg_decode_sense makes of sense bytes: the sense key's name, the additional sense and the
// progress indication ("" where it shows none).
struct DecodedSense {
    std::string key, additional, progress;
};

inline DecodedSense decodeSense(const std::vector<std::uint8_t>& sense, const std::string& file) {
    dmidecode::writeBytes(file, sense);
    const std::string out = dmidecode::runTool({"sg_decode_sense", "--binary=" + file});
    auto after = [&](const std::string& label, const std::string& end) {
        const std::size_t at = out.find(label);
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + label.size();
        return out.substr(from, out.find(end, from) - from);
    };
    return {after("Sense key: ", "\n"), after("Additional sense: ", "\n"), after("Progress indication: ", "%")};
}

// A CHECK CONDITION of the command with the sense "key asc ascq" (numbers as C reads them).
inline platform::StorageFault commandFault(std::uint8_t opcode, const char* sense) {
    platform::StorageFault fault;
    fault.opcode = opcode;
    unsigned key = 0, asc = 0, ascq = 0;
    EXPECT_EQ(std::sscanf(sense, "%i %i %i", &key, &asc, &ascq), 3) << sense;
    fault.senseKey = static_cast<std::uint8_t>(key);
    fault.asc = static_cast<std::uint8_t>(asc);
    fault.ascq = static_cast<std::uint8_t>(ascq);
    return fault;
}

// The names of a device's tests in list order.
inline std::vector<std::string> testNames(const Device& device) {
    std::vector<std::string> names;
    for (const Test* test : device.GetTests()) names.push_back(test->GetName());
    return names;
}

// The value of the element's property of that name, "<none>" when it has none.
inline std::string propertyValueOf(XmlObject& element, const std::string& name) {
    for (XmlObject* child : element.findChildren("property"))
        if (child->getAttribute("name") == name) return child->getAttribute("value");
    return "<none>";
}

// What one run of a test for a runTest command answered: its state and its error, if any.
struct RunOutcome {
    std::string state, caption, text;
};
inline RunOutcome runOutcome(::Test& test, XmlObject& command) {
    XmlObject result(test.Run(command));
    RunOutcome outcome{result.getAttribute("currentState"), "", ""};
    if (const XmlObject* error = result.selectNode("error")) {
        outcome.caption = error->getAttribute("caption");
        outcome.text = error->getText();
    }
    return outcome;
}

// The same for a command's text, without the device's description the framework puts before the
// error's text.
inline RunOutcome runOnce(::Test& test, const std::string& text) {
    XmlObject command(text);
    RunOutcome o = runOutcome(test, command);
    const std::string named = test.GetDevice() ? test.GetDevice()->GetDescription() + ", " : std::string();
    if (!named.empty() && o.text.compare(0, named.size(), named) == 0) o.text.erase(0, named.size());
    return o;
}

}  // namespace storagetest
