/*
 * Reads an XML list through loadNamedDocument and turns its outcome into a MacList, returning
 * early without entries unless the document loaded and its root matches.
 */
#include "tc/framework/files/maclist.h"

#include "tc/framework/files/namedfile.h"

MacList ReadMacList(const std::string& path, const std::string& root, const std::string& entry) {
    MacList list;
    const NamedDocument loaded = loadNamedDocument(path);
    switch (loaded.state) {
        case NamedDocument::State::Missing:
            return list;
        case NamedDocument::State::Refused:
            list.state = MacList::State::Refused;
            list.error = loaded.text;
            return list;
        case NamedDocument::State::Malformed:
            list.state = MacList::State::Damaged;
            list.error = loaded.text;
            return list;
        case NamedDocument::State::Loaded:
            break;
    }
    if (loaded.document.getName() != root) {
        // `error` stays empty here, so a caller has only the state to go by.
        list.state = MacList::State::WrongRoot;
        return list;
    }
    // Only direct children count and other elements are skipped silently, so a Loaded list may
    // have no entries.
    for (const XmlObject& child : loaded.document.getChildren())
        if (child.getName() == entry) list.entries.push_back(child.getText());
    list.state = MacList::State::Loaded;
    return list;
}
