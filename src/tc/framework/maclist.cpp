#include "tc/framework/maclist.h"

#include <stdexcept>

#include "common/xmlobject.h"

MacList ReadMacList(const std::string& path, const std::string& root, const std::string& entry) {
    MacList list;
    XmlObject document;
    try {
        if (!document.loadFromFile(path)) return list;
    } catch (const std::exception& error) {
        list.state = MacList::State::Damaged;
        list.error = error.what();
        return list;
    }
    if (document.getName() != root) {
        list.state = MacList::State::WrongRoot;
        return list;
    }
    for (const XmlObject& child : document.getChildren())
        if (child.getName() == entry) list.entries.push_back(child.getText());
    list.state = MacList::State::Loaded;
    return list;
}
