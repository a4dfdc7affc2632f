#include "tc/framework/files/ignorefile.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"

std::string loadIgnoreFileXml(const std::string& name) {
    const NamedDocument loaded = loadNamedDocument(name);
    switch (loaded.state) {
        case NamedDocument::State::Missing:
            // The file the test's parameter names, and where it was looked for: the user's way out.
            throw ZunError("Ignore File Not Found",
                           formatString("%s: not found in %s (the test's ignoreFile parameter names it)",
                                        name.c_str(), namedFilePlacesText),
                           "");
        case NamedDocument::State::Refused:
            throw ZunError(unusableFileCaption, loaded.text, "");
        case NamedDocument::State::Malformed:
            debugPrint("ignore file %s\n", loaded.text.c_str());
            throw ZunError("Improper XML file", formatString("%s has malformed XML.\n", name.c_str()) + loaded.text, "");
        case NamedDocument::State::Loaded:
            break;
    }
    return loaded.document.toString();
}
