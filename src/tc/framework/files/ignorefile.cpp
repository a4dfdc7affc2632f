#include "tc/framework/files/ignorefile.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/namedfile.h"

std::string loadIgnoreFileXml(const std::string& name) {
    const NamedDocument loaded = loadNamedDocument(name);
    switch (loaded.state) {
        case NamedDocument::State::Missing:
            // The file the test's parameter names, and where it was looked for: the user's way out. A
            // relative name is looked for in the agent directory alone, so the text says so rather than
            // sending the user to the other places, where a file is only found by its full name.
            throw ZunError("Ignore File Not Found",
                           name.empty() || name[0] == platform::pathSeparator
                               ? formatString("%s: not found (the test's ignoreFile parameter names it)", name.c_str())
                               : formatString("%s: not found in the agent directory %s, where a relative name is "
                                              "looked for; one in the write directory, /mnt or /media is named by "
                                              "its full path (the test's ignoreFile parameter names it)",
                                              name.c_str(), platform::currentDirectory().c_str()),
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
