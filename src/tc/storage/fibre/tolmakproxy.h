// The Fibre Channel HBA library bound at run time: the table of its ten entry points, the process-wide
// loading and opening of the library, and the proxy through which discovery, adapters and ports call it.
// The library stays loaded and opened while anything made from a bound proxy can still call it: it is
// released with the last bound proxy, adapter or port, never under the others.
#pragma once

#include <cstdint>

#include "common/process/dynamiclibrary.h"
#include "platform/storage/hba_layout.h"
#include "tc/storage/component/storageclass.h"
#include "tc/storage/scsi/scsidevice.h"

struct HbaApiTable {
    hba::GetVersionFn* getVersion = nullptr;
    hba::LoadLibraryFn* loadLibrary = nullptr;
    hba::FreeLibraryFn* freeLibrary = nullptr;
    hba::GetNumberOfAdaptersFn* getNumberOfAdapters = nullptr;
    hba::GetAdapterNameFn* getAdapterName = nullptr;
    hba::OpenAdapterFn* openAdapter = nullptr;
    hba::CloseAdapterFn* closeAdapter = nullptr;
    hba::GetAdapterAttributesFn* getAdapterAttributes = nullptr;
    hba::GetAdapterPortAttributesFn* getAdapterPortAttributes = nullptr;
    hba::GetDiscoveredPortAttributesFn* getDiscoveredPortAttributes = nullptr;
};

// Process-wide library state.
extern ModuleHandle hbaModule;
extern bool hbaLibraryOpened;

// Loads the library once per process; true when the module is loaded.
bool loadHbaLibrary();
void unloadHbaLibrary();
// Loads the library when needed and binds the ten entry points in order; false at the first one missing.
bool hbaapiLoader(HbaApiTable& table);

// A claim on the opened library held by whatever can still call it; the last claim to go releases it.
// An unbound claim (made without a table) holds nothing. Copies claim again.
class HbaLibraryHold {
public:
    HbaLibraryHold() = default;
    explicit HbaLibraryHold(bool bound);
    HbaLibraryHold(const HbaLibraryHold& other);
    HbaLibraryHold& operator=(const HbaLibraryHold& other);
    ~HbaLibraryHold();
    bool holds() const { return held; }
    // The claims held in the process.
    static int count();

private:
    void release();
    bool held = false;
};

class TolmakProxy : public StorageClass<TolmakProxy, ScsiDevice> {
public:
    static constexpr const char* className = "TolmakProxy";

    // Binds, checks the version and opens the library; throws ZunError when any of it fails.
    explicit TolmakProxy(HbaApiTable* table);
    // Never bound; clears the opened flag (a proxy read back from a state file starts afresh).
    TolmakProxy();
    TolmakProxy(const TolmakProxy& other);
    ~TolmakProxy() override = default;

    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;

    HbaApiTable* GetTable() const { return table; }
    // A claim on the library for an adapter or port made from this proxy.
    HbaLibraryHold Hold() const { return HbaLibraryHold(table != nullptr); }

    hba::HBA_UINT32 GetNumberOfAdapters();
    hba::HBA_STATUS GetAdapterName(hba::HBA_UINT32 index, char* name);
    hba::HBA_HANDLE OpenAdapter(char* name);
    void CloseAdapter(hba::HBA_HANDLE handle);
    hba::HBA_STATUS GetAdapterAttributes(hba::HBA_HANDLE handle, hba::HBA_ADAPTERATTRIBUTES* record);
    hba::HBA_STATUS GetAdapterPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port,
                                             hba::HBA_PORTATTRIBUTES* record);
    hba::HBA_STATUS GetDiscoveredPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 discovered,
                                                hba::HBA_UINT32 port, hba::HBA_PORTATTRIBUTES* record);

private:
    HbaApiTable* table = nullptr;
    HbaLibraryHold hold;
};
