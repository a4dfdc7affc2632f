// A PCI summary and a board table from arbitrary bytes (the summary, then a zero byte and the table):
// the controllers of both are made, written and deleted without a read past what was given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzzwritedir.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

const char* emptySummary() { return "<pciSummary/>"; }

const std::filesystem::path& tableDirectory() {
    static const std::filesystem::path dir = [] {
        // In the target's own write directory, which goes with the process.
        std::filesystem::path made = std::filesystem::path(fuzzWriteDirectory()) / "pcicontrollers";
        std::filesystem::create_directories(made);
        platform::setEnvironmentVariable("OSTRELUTILSDIR", made.string());
        platform::registerStandInModule("pcicontrollers-fuzz-summary.dll",
                                        {{"GetPCISummary", reinterpret_cast<void*>(&emptySummary)}});
        vm::detail::resetHardwareSummaryLibraryForTests("pcicontrollers-fuzz-summary.dll");
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string summary = input.substr(0, split);
    const std::string table = split == std::string::npos ? std::string() : input.substr(split + 1);
    std::ofstream(tableDirectory() / "allboards.xml", std::ios::trunc | std::ios::binary) << table;
    storage::detail::resetBoardTablesForTests();
    try {
        g_pciSummary = XmlObject(summary);
    } catch (...) {
        g_pciSummary = XmlObject();
    }
    try {
        ScsiController::IdentifyAllPci();
        XmlObject idResult;
        idResult.setName("idResult");
        ScsiController::DoDeviceCatalog(idResult);
        SataControllerDiscovery().DiscoverAll(idResult);
        IdeRaidControllerDiscovery().DiscoverAll(idResult);
        IdeLegacyControllerDiscovery().DiscoverAll(idResult);
    } catch (...) {
    }
    ScsiController::DeleteAllControllers();
    g_pciSummary = XmlObject();
    return 0;
}
