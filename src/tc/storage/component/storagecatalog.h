// The storage catalog: one prototype per kind of storage device, each describing itself without
// touching hardware, under one "catResult" element.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tc/storage/waitingsteps.h"

class Device;

struct CatalogRow {
    const char* logName;     // the log line's first value
    const char* logCaption;  // its second value; null for the one-value line
    std::optional<WaitingStep> waiting;  // what the row waits for while it has no prototype
    Device* (*make)();       // the prototype with its caption set; null while its class waits
    const char* unlessDisabled;  // a switch that leaves the row out while it is off; null for none
};

// The rows of the storage catalog, in catalog order.
const std::vector<CatalogRow>& storageCatalogRows();
// The catalog document of the rows as XML text. The prototypes are gone when it returns.
std::string buildCatalog(const std::vector<CatalogRow>& rows);
