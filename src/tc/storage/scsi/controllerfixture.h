// What the controller tests share: board tables of the test's own (the utilities directory names a
// fresh one, both process-wide tables forgotten before and after) and PCI summary elements built from
// their values, as the summary library writes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/config/fileutils.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"

namespace controllertest {

struct PciFunction {
    unsigned bus, device, function;
    std::uint16_t vendor, deviceId, subVendor, subsystem;
    std::uint8_t classCode, subClass, progInterface;
    unsigned slot = 0;
};

inline std::string property(const std::string& name, const std::string& value) {
    return "<property name=\"" + name + "\" value=\"" + value + "\"/>";
}

inline std::string pciElement(const PciFunction& f) {
    return "<structure name=\"pciDevice\" description=\"function\">" + property("bus", std::to_string(f.bus)) +
           property("device", std::to_string(f.device)) + property("function", std::to_string(f.function)) +
           property("slotNumber", std::to_string(f.slot)) + property("vendorID", formatString("%04X", f.vendor)) +
           property("deviceID", formatString("%04X", f.deviceId)) +
           property("subVendorID", formatString("%04X", f.subVendor)) +
           property("subsystemID", formatString("%04X", f.subsystem)) +
           property("classCode", formatString("%02X", f.classCode)) +
           property("subClassCode", formatString("%02X", f.subClass)) +
           property("progInterface", formatString("%02X", f.progInterface)) + "</structure>";
}

// A board table "dev" entry: its id, then optional type, ignoreSystemId and name children.
inline std::string dev(const std::string& id, const std::string& type, const std::string& ignored = "",
                       const std::string& name = "") {
    std::string text = "<dev id=\"" + id + "\">";
    if (!type.empty()) text += "<type>" + type + "</type>";
    if (!ignored.empty()) text += "<ignoreSystemId>" + ignored + "</ignoreSystemId>";
    if (!name.empty()) text += "<name>" + name + "</name>";
    return text + "</dev>";
}

inline std::string boardList(const std::string& entries) { return "<SSBoardList><PCI>" + entries + "</PCI></SSBoardList>"; }

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Boards the tables do not name are not looked up in a machine's summary either.
        platform::registerStandInModule("controller-test-summary.dll",
                                        {{"GetPCISummary", reinterpret_cast<void*>(&emptySummary)}});
        vm::detail::resetHardwareSummaryLibraryForTests("controller-test-summary.dll");
        vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
            document = XmlObject(std::string("<smbios><structure type=\"195\"><property name=\"ServerSystemID\" "
                                             "value=\"SID1A2B\"/></structure></smbios>"));
        });
        platform::setEnvironmentVariable("OSTRELUTILSDIR", utils.path);
        // The loader's second place is the current directory: the same files.
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(utils.path);
        tables("", "");
    }
    void TearDown() override {
        ScsiController::DeleteAllControllers();
        g_pciSummary = XmlObject();
        storage::detail::resetBoardTablesForTests();
        std::filesystem::current_path(previousDirectory);
        vm::detail::resetHardwareSummaryLibraryForTests();
        vm::detail::setSmbiosSourceForTests(nullptr);
    }
    static const char* emptySummary() { return "<pciSummary/>"; }
    // Both table files as given (an empty text leaves no file), read anew at the next lookup.
    void tables(const std::string& allBoards, const std::string& pciBoards) {
        writeOrRemove("allboards.xml", allBoards);
        writeOrRemove("pciboards.xml", pciBoards);
        storage::detail::resetBoardTablesForTests();
    }
    void writeOrRemove(const std::string& name, const std::string& text) {
        std::error_code ignored;
        std::filesystem::remove(utils.file(name), ignored);
        if (!text.empty()) testsupport::writeTextFile(utils.file(name), text);
    }
    static void summary(std::initializer_list<PciFunction> functions) {
        std::string text = "<pciSummary>";
        for (const PciFunction& f : functions) text += pciElement(f);
        g_pciSummary = XmlObject(text + "</pciSummary>");
    }

    testsupport::TempDir utils{"controllertables"};
    std::filesystem::path previousDirectory;
    testsupport::EnvVarGuard utilsSetting{"OSTRELUTILSDIR"};
};

}  // namespace controllertest
