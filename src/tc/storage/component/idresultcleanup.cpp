// The clean-up passes over the identification result: one element for a controller found twice, and an
// enclosure's fans, temperature sensors and power supplies under only the first element that shows it.
#include <cstddef>

#include "common/xml/xmlobject.h"
#include "tc/storage/component/storagetestcomponent.h"

namespace {

bool isDevice(const XmlObject& element) { return element.getName() == "device"; }

// Erases the structure children that match the filter. The walk runs from the last child to the
// first, so an erase shifts only children already visited; with no children the condition fails
// before the index is used.
void removeStructures(XmlObject& element, const char* filter) {
    for (std::size_t i = element.childCount(); i-- > 0;) {
        const XmlObject& child = element.getChildren()[i];
        if (child.getName() == "structure" && child.matchesFilter(filter))
            element.eraseChild(element.constChildBegin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace

// When two elements share bus and device, the one of class "ScsiController" gives way to the
// other; if neither has that class, both stay. If both have it, the first is erased and the second
// takes its turn as first.
void StorageTestComponent::RemoveDuplicateControllers(XmlObject& idResult) {
    for (std::size_t x = 0; x < idResult.childCount();) {
        const XmlObject& first = idResult.getChildren()[x];
        const std::string bus = getPropertyValue(first, "bus");
        const std::string slot = getPropertyValue(first, "device");
        bool removedFirst = false;
        if (isDevice(first) && !bus.empty() && !slot.empty()) {
            for (std::size_t y = x + 1; y < idResult.childCount(); ++y) {
                const XmlObject& second = idResult.getChildren()[y];
                if (getPropertyValue(second, "bus") != bus || getPropertyValue(second, "device") != slot) continue;
                if (first.getAttribute("class") == "ScsiController") {
                    idResult.eraseChild(idResult.constChildBegin() + static_cast<std::ptrdiff_t>(x));
                    removedFirst = true;
                } else if (second.getAttribute("class") == "ScsiController") {
                    idResult.eraseChild(idResult.constChildBegin() + static_cast<std::ptrdiff_t>(y));
                }
                // After an erase `first` and `second` no longer refer to the elements compared, so
                // the inner loop must end before either is used again.
                break;
            }
        }
        // Erasing element x moves the next one into its place; advancing as well would skip it.
        if (!removedFirst) ++x;
    }
}

// Only structures inside later elements go; the device elements themselves stay, so both indexes
// can advance every time and `first` remains valid.
void StorageTestComponent::RemoveDuplicateEnclosureElements(XmlObject& idResult) {
    for (std::size_t x = 0; x < idResult.childCount(); ++x) {
        const XmlObject& first = idResult.getChildren()[x];
        const std::string product = getPropertyValue(first, "product");
        const std::string serial = getPropertyValue(first, "SerialNumber");
        const std::string pcaSerial = getPropertyValue(first, "PCASerialNumber");
        // All three values are required of the first element, so two elements that merely lack a
        // serial number are not taken for the same enclosure.
        if (!isDevice(first) || product.empty() || serial.empty() || pcaSerial.empty()) continue;
        for (std::size_t y = x + 1; y < idResult.childCount(); ++y) {
            XmlObject& second = *(idResult.childBegin() + static_cast<std::ptrdiff_t>(y));
            if (!isDevice(second) || getPropertyValue(second, "product") != product ||
                getPropertyValue(second, "SerialNumber") != serial)
                continue;
            // Fans need the PCA serial number to match too. An element with the same product and
            // serial number but another PCA serial number keeps its fans and loses only its
            // temperature sensors and power supplies.
            if (getPropertyValue(second, "PCASerialNumber") == pcaSerial) removeStructures(second, "@#name='fanElement'");
            removeStructures(second, "@#name='tempElement'");
            removeStructures(second, "@#name='powerElement'");
        }
    }
}
