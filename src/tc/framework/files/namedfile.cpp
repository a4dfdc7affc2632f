#include "tc/framework/files/namedfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/framework/utilities/stringtokenizer.h"

namespace {

// A component's kept state, "<component>.<what>" (soundbench.levels, diskbench.slotleds.<controller>): what a
// killed host left changed, which the next run or identification puts back from it.
bool componentKeptState(const std::string& name, const std::string& writeDirectory) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos) return false;
    const std::string library = "lib" + name.substr(0, dot) + ".so";
    return platform::entryExists(platform::joinPath(writeDirectory, library + ".dat")) ||
           platform::entryExists(platform::joinPath(getExecutableDirectory(), library));
}

// Whether the file (its folder as placed, links resolved where it exists) is one of the programs' own in a
// write directory: a file of theirs there, or anything in a folder they keep there.
bool agentOwnPlace(const std::string& path, const std::string& resolvedFolder,
                   const std::vector<std::string>& writeDirectories) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1), placedFolder = path.substr(0, slash);
    for (const std::string& directory : writeDirectories) {
        for (const std::string& root : {platform::absolutePath(directory), platform::realPath(directory)}) {
            for (const std::string& folder : {placedFolder, resolvedFolder}) {
                if (root.empty() || folder.empty() || !platform::liesUnder(folder, root)) continue;
                if (folder == root) {
                    if (isAgentOwnFileName(name) || componentKeptState(name, root)) return true;
                    continue;
                }
                const std::string below = folder.substr(root == "/" ? 1 : root.size() + 1);
                if (isAgentOwnFolderName(below.substr(0, below.find('/')))) return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> namedFilePlaces() {
    // The agent directory (the programs' own, which they make current at start), the write directory
    // the component named at its start (as the framework and the common files keep it), and the one the
    // setting names now (the same in a program; a test
    // may name another later).
    return {getExecutableDirectory(), platform::currentDirectory(), GetWriteDirectory(), getWriteDirectory(),
            platform::currentWriteDirectory(), "/mnt", "/media"};
}

std::string namedFileToWrite(const std::string& name, const char* caption) {
    if (name.empty()) throw ZunError(caption, "No file name was given", "");
    // The programs' own directory (also the current one) holds what the installation ships: a named file
    // there would empty or replace a shipped file, so it is no place to write, also where it lies in /mnt.
    const std::vector<std::string> writeDirectories = {GetWriteDirectory(), getWriteDirectory(),
                                                       platform::currentWriteDirectory()};
    std::vector<std::string> places = writeDirectories;
    places.insert(places.end(), {"/mnt", "/media"});
    platform::PlacedFile file =
        platform::placeFileToWrite(name, places, platform::absolutePath(platform::currentWriteDirectory()));
    const std::string folder = platform::realPath(file.path.substr(0, file.path.find_last_of('/') + 1));
    auto under = [&](const std::string& directory) {
        return !directory.empty() && (platform::liesUnder(file.path, platform::absolutePath(directory)) ||
                                      (!folder.empty() && platform::liesUnder(folder, platform::realPath(directory))));
    };
    const bool inWriteDirectory = std::any_of(writeDirectories.begin(), writeDirectories.end(), under);
    if (file.problem == platform::PlacedFile::Problem::none && !inWriteDirectory &&
        (under(getExecutableDirectory()) || under(platform::currentDirectory())))
        file.problem = platform::PlacedFile::Problem::outside;
    // Emptied or written over, the programs' own files there (a component's state, the test log, the
    // machine state) would break or lose what every later run relies on.
    if (file.problem == platform::PlacedFile::Problem::none && inWriteDirectory && agentOwnPlace(file.path, folder, writeDirectories))
        throw ZunError(caption, file.path + ": one of the programs' own files in the write directory, which a file "
                                            "named to a test never takes the place of", "");
    switch (file.problem) {
        case platform::PlacedFile::Problem::parentStep:
            throw ZunError(caption, name + ": a file name may not contain a \"..\" step", "");
        case platform::PlacedFile::Problem::outside:
            throw ZunError(caption, file.path + ": the file must lie in " + namedFileWritePlacesText, "");
        case platform::PlacedFile::Problem::link:
            throw ZunError(caption,
                           file.path + " leads through a link to " + file.reason + ", outside the places a file may lie", "");
        default:
            return file.path;
    }
}

platform::PlacedFile readNamedFile(const std::string& name, std::string& content, std::size_t maxBytes) {
    return platform::readPlacedFile(name, namedFilePlaces(), namedFilePlacesText, maxBytes, content);
}

int parseErrorLine(const std::string& message) {
    const std::size_t at = message.find("(line ");
    return at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 6);
}

NamedDocument loadNamedDocument(const std::string& name, bool unscramble) {
    NamedDocument result;
    std::string content;
    const platform::PlacedFile file = readNamedFile(name, content);
    result.problem = file.problem;
    if (file.problem == platform::PlacedFile::Problem::missing) return result;
    if (file.problem != platform::PlacedFile::Problem::none) {
        result.state = NamedDocument::State::Refused;
        result.text = name + ": " + file.reason;
        return result;
    }
    // A NUL ends the text, as it ends the document for every other reader of these files.
    content.resize(std::strlen(content.c_str()));
    if (unscramble) {
        unscrambleXmlText(content);
        content.resize(std::strlen(content.c_str()));
    }
    try {
        result.document.parseXml(content);
    } catch (const std::exception& error) {
        result.state = NamedDocument::State::Malformed;
        const int line = parseErrorLine(error.what());
        result.text = name + ": malformed" + (line > 0 ? " at line " + std::to_string(line) : std::string());
        return result;
    }
    if (result.document.getName().empty()) {
        result.state = NamedDocument::State::Malformed;
        result.text = name + ": malformed, no element";
        return result;
    }
    result.state = NamedDocument::State::Loaded;
    return result;
}

bool loadNamedList(const std::string& name, XmlObject& document, const std::string& malformedCaption, bool unscramble,
                   bool emptyIsNone) {
    NamedDocument loaded = loadNamedDocument(name, unscramble);
    switch (loaded.state) {
        case NamedDocument::State::Missing: return false;
        case NamedDocument::State::Refused:
            if (emptyIsNone && loaded.problem == platform::PlacedFile::Problem::empty) return false;
            throw ZunError(unusableFileCaption, loaded.text, "");
        case NamedDocument::State::Malformed: throw ZunError(malformedCaption, loaded.text, "");
        case NamedDocument::State::Loaded: break;
    }
    document = std::move(loaded.document);
    return true;
}

namespace {

std::mutex notesLock;
std::vector<ZunError>& notes() {
    static std::vector<ZunError> kept;
    return kept;
}

}  // namespace

void noteUnusableFile(const ZunError& error) {
    const std::lock_guard<std::mutex> hold(notesLock);
    for (const ZunError& kept : notes())
        if (kept.caption == error.caption && kept.text == error.text) return;
    notes().push_back(error);
}

std::vector<ZunError> takeUnusableFileNotes() {
    const std::lock_guard<std::mutex> hold(notesLock);
    std::vector<ZunError> taken;
    taken.swap(notes());
    return taken;
}

bool loadIdentificationList(const std::string& name, XmlObject& document, bool unscramble) {
    try {
        return loadNamedList(name, document, identificationFileCaption, unscramble);
    } catch (const ZunError& error) {
        noteUnusableFile(error);
        document = XmlObject();
        return false;
    }
}
