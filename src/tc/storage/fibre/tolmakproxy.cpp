#include "tc/storage/fibre/tolmakproxy.h"

#include <exception>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"

ModuleHandle hbaModule = nullptr;
bool hbaLibraryOpened = false;

namespace {

int holdCount = 0;
// The release entry of the library as it was opened, for whichever claim goes last.
hba::FreeLibraryFn* openedFreeLibrary = nullptr;

const char* const driverProblem = "Driver reported problem";

}  // namespace

ZUN_REGISTER_PERSISTENT(TolmakProxy);

bool loadHbaLibrary() {
    if (hbaModule) return true;
    try {
        hbaModule = loadDynamicLibrary(hba::libraryName);
    } catch (const std::exception&) {
        hbaModule = nullptr;
    }
    return hbaModule != nullptr;
}

void unloadHbaLibrary() {
    if (hbaModule) freeDynamicLibrary(hbaModule);
}

bool hbaapiLoader(HbaApiTable& table) {
    if (!loadHbaLibrary()) {
        debugPrint("hbaapiLoader: Could not load HBAAPI Library.\n");
        return false;
    }
    return GetFnAddress(hbaModule, table.getVersion, "HBA_GetVersion") &&
           GetFnAddress(hbaModule, table.loadLibrary, "HBA_LoadLibrary") &&
           GetFnAddress(hbaModule, table.freeLibrary, "HBA_FreeLibrary") &&
           GetFnAddress(hbaModule, table.getNumberOfAdapters, "HBA_GetNumberOfAdapters") &&
           GetFnAddress(hbaModule, table.getAdapterName, "HBA_GetAdapterName") &&
           GetFnAddress(hbaModule, table.openAdapter, "HBA_OpenAdapter") &&
           GetFnAddress(hbaModule, table.closeAdapter, "HBA_CloseAdapter") &&
           GetFnAddress(hbaModule, table.getAdapterAttributes, "HBA_GetAdapterAttributes") &&
           GetFnAddress(hbaModule, table.getAdapterPortAttributes, "HBA_GetAdapterPortAttributes") &&
           GetFnAddress(hbaModule, table.getDiscoveredPortAttributes, "HBA_GetDiscoveredPortAttributes");
}

HbaLibraryHold::HbaLibraryHold(bool bound) : held(bound) {
    if (held) ++holdCount;
}

HbaLibraryHold::HbaLibraryHold(const HbaLibraryHold& other) : HbaLibraryHold(other.held) {}

HbaLibraryHold& HbaLibraryHold::operator=(const HbaLibraryHold& other) {
    if (this != &other && held != other.held) {
        if (other.held) ++holdCount;
        release();
        held = other.held;
    }
    return *this;
}

HbaLibraryHold::~HbaLibraryHold() { release(); }

int HbaLibraryHold::count() { return holdCount; }

void HbaLibraryHold::release() {
    if (!held) return;
    held = false;
    if (--holdCount > 0 || !hbaLibraryOpened) return;
    hbaLibraryOpened = false;
    if (openedFreeLibrary) openedFreeLibrary();
    openedFreeLibrary = nullptr;
    unloadHbaLibrary();
    hbaModule = nullptr;
}

TolmakProxy::TolmakProxy(HbaApiTable* table)
    : StorageClass(std::string(), nullptr, 0, 0, 0, nullptr, true), table(table) {
    if (!table || !hbaapiLoader(*table)) throw ZunError(driverProblem, "Cannot load HBAAPI Library!", "");
    if (table->getVersion() == 0)
        throw ZunError(driverProblem, "Tolmak: " + getLocalizedString("Cannot open driver"), "");
    if (!hbaLibraryOpened) {
        if (table->loadLibrary() != hba::HBA_STATUS_OK)
            throw ZunError(driverProblem,
                           getLocalizedString("Tolmak Library Failed To Open") + ": " +
                               getLocalizedString("Cannot open driver"),
                           "");
        hbaLibraryOpened = true;
        openedFreeLibrary = table->freeLibrary;
    }
    hold = HbaLibraryHold(true);
}

TolmakProxy::TolmakProxy() : StorageClass(std::string(), nullptr, 0, 0, 0, nullptr, true) {
    hbaLibraryOpened = false;
}

TolmakProxy::TolmakProxy(const TolmakProxy& other) : StorageClass(other), table(other.table), hold(other.hold) {}

void TolmakProxy::Serialize(ptstream& stream, bool storing, std::int32_t version) {
    ScsiDevice::Serialize(stream, storing, version);
}

hba::HBA_UINT32 TolmakProxy::GetNumberOfAdapters() { return table->getNumberOfAdapters(); }

hba::HBA_STATUS TolmakProxy::GetAdapterName(hba::HBA_UINT32 index, char* name) {
    return table->getAdapterName(index, name);
}

hba::HBA_HANDLE TolmakProxy::OpenAdapter(char* name) { return table->openAdapter(name); }

void TolmakProxy::CloseAdapter(hba::HBA_HANDLE handle) { table->closeAdapter(handle); }

hba::HBA_STATUS TolmakProxy::GetAdapterAttributes(hba::HBA_HANDLE handle, hba::HBA_ADAPTERATTRIBUTES* record) {
    return table->getAdapterAttributes(handle, record);
}

hba::HBA_STATUS TolmakProxy::GetAdapterPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port,
                                                      hba::HBA_PORTATTRIBUTES* record) {
    hba::HBA_STATUS status = table->getAdapterPortAttributes(handle, port, record);
    if (status != hba::HBA_STATUS_OK) debugPrint("Could not get adapter port attributes\n");
    return status;
}

hba::HBA_STATUS TolmakProxy::GetDiscoveredPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 discovered,
                                                         hba::HBA_UINT32 port, hba::HBA_PORTATTRIBUTES* record) {
    return table->getDiscoveredPortAttributes(handle, port, discovered, record);
}
