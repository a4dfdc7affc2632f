/*
 * Obtains an SMBIOS document, from a replaceable source or from the machine, and searches its tree
 * for structures and their properties. SmbiosValue builds on SmbiosStructures, which returns
 * pointers into the caller's document, so that document must outlive the search results. The
 * source is the one piece of shared state and is guarded by a mutex.
 */
#include "tc/network/component/networksmbios.h"

#include <mutex>
#include <stdexcept>

#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "vm/smbios/smbiosxml.h"

namespace {

std::mutex sourceMutex;
// Read and written only under sourceMutex. While empty, the machine's own tables are used.
std::function<XmlObject()> smbiosSource;

// Adds a match before descending into it, which gives document order, and searches below matches
// too, so nested structures are found.
void collect(const XmlObject& node, const std::string& type, std::vector<const XmlObject*>& out) {
    for (const XmlObject& child : node.getChildren()) {
        if (child.getName() == "structure" && child.getAttribute("type") == type) out.push_back(&child);
        collect(child, type, out);
    }
}

}  // namespace

XmlObject NetworkSmbiosXml() {
    std::function<XmlObject()> source;
    {
        // The source is copied under the lock and called after its release, so a slow source does
        // not hold up other callers and one that sets a new source does not deadlock.
        std::lock_guard<std::mutex> guard(sourceMutex);
        source = smbiosSource;
    }
    if (source) return source();
    SmbiosTypeSet types;
    types.set(1), types.set(3), types.set(9), types.set(195);
    return GetSmbiosXmlOfTypes(types);
}

void SetNetworkSmbiosSource(std::function<XmlObject()> source) {
    std::lock_guard<std::mutex> guard(sourceMutex);
    smbiosSource = std::move(source);
}

std::vector<const XmlObject*> SmbiosStructures(const XmlObject& smbios, const std::string& type) {
    std::vector<const XmlObject*> out;
    // collect looks only at children, so the root is tested here.
    if (smbios.getName() == "structure" && smbios.getAttribute("type") == type) out.push_back(&smbios);
    collect(smbios, type, out);
    return out;
}

std::string SmbiosProperty(const XmlObject& structure, const std::string& name) {
    for (const XmlObject& child : structure.getChildren())
        if (child.getName() == "property" && child.getAttribute("name") == name) return child.getAttribute("value");
    return "";
}

// Only the first structure of the type is consulted, even if a later one has the property. A
// property without a value attribute gives the default; one whose value is present but empty gives
// that empty text.
std::string SmbiosValue(const XmlObject& smbios, const std::string& type, const std::string& name,
                        const std::string& defaultValue) {
    std::vector<const XmlObject*> found = SmbiosStructures(smbios, type);
    if (found.empty()) return defaultValue;
    for (const XmlObject& child : found.front()->getChildren())
        if (child.getName() == "property" && child.getAttribute("name") == name)
            return child.findAttribute("value") ? child.getAttribute("value") : defaultValue;
    return defaultValue;
}

int DecimalOf(const std::string& text, const std::string& what) {
    try {
        return parselong(text, 10);
    } catch (const std::exception& error) {
        // Turns whatever standard exception the parse raised into one error type, keeping the
        // offending text and the reason.
        throw ZunError("Invalid number", what + ": \"" + text + "\" (" + error.what() + ")", "");
    }
}
