// Files named to a component from outside: a test's file parameter, the site's lists and ignore files,
// a configuration a test reads. One rule for all of them: the file lies in the agent directory, the write
// directory, /mnt or /media, its name takes no ".." step, a link in its place is never followed, and a file
// that is there but unusable (empty, too large, a FIFO, a directory, a link, malformed) is named for what
// it is, never reported as missing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/files/placed_file.h"

inline constexpr const char* namedFilePlacesText = "the agent directory, the write directory, /mnt or /media";
// Where one is written: the agent directory is only read.
inline constexpr const char* namedFileWritePlacesText = "the write directory, /mnt or /media";
// The caption of a file that is there but cannot be used.
inline constexpr const char* unusableFileCaption = "Unusable file";

// The agent directory (the current one), the write directory, /mnt and /media.
std::vector<std::string> namedFilePlaces();

// Where a file named from outside is written (a test's output file or folder parameter): a relative name
// lies in the write directory, an absolute one only in the write directory, /mnt or /media, never in the
// agent directory; a ".." step is refused, and so is a folder that a link leads out of those places, and
// the place of one of the programs' own files in the write directory (isAgentOwnFileName, isAgentOwnFolderName,
// and a component's kept state, "<component>.<what>").
// ZunError `caption` naming the path for a refused one.
std::string namedFileToWrite(const std::string& name, const char* caption);

// The whole file under the rule; `reason` of the result says why not.
platform::PlacedFile readNamedFile(const std::string& name, std::string& content,
                                   std::size_t maxBytes = platform::maxDocumentBytes);

struct NamedDocument {
    enum class State {
        Missing,    // no such file
        Refused,    // there, but not usable (`problem` says how)
        Malformed,  // not well-formed XML
        Loaded,
    };
    State state = State::Missing;
    platform::PlacedFile::Problem problem = platform::PlacedFile::Problem::missing;
    // "<name>: <why>" for a refused or malformed file ("sel.xml: malformed at line 3: ..."), else empty.
    std::string text;
    XmlObject document;
};
// The XML document of the named file under the rule.
NamedDocument loadNamedDocument(const std::string& name, bool unscramble = false);

// A list or configuration file a component reads, under the rule: true with its document when it loaded,
// false when there is none. A refused file throws ZunError(unusableFileCaption, "<name>: <why>"), a
// malformed one ZunError(malformedCaption, "<name>: malformed at line L"). With `emptyIsNone`, a file of no
// bytes is none too, for the lists that are read as absent when empty.
bool loadNamedList(const std::string& name, XmlObject& document, const std::string& malformedCaption,
                   bool unscramble = false, bool emptyIsNone = false);

// A list or configuration file read while devices are identified (the storage configuration, the memory
// part lists, the chipset table, ...): loaded under the rule like loadNamedList, but a refused or malformed
// file is read as none, and the identification that reads it reports it once, as an error
// "Unusable file" / identificationFileCaption naming the file and why (see noteUnusableFile).
inline constexpr const char* identificationFileCaption = "Improper XML file";
bool loadIdentificationList(const std::string& name, XmlObject& document, bool unscramble = false);
// Keeps `error` for the identification running now (once for its text, however many lookups read the file).
void noteUnusableFile(const ZunError& error);
// The errors kept since the last call, in the order they came; the framework takes them before an
// identification starts and adds them to its result when it ends.
std::vector<ZunError> takeUnusableFileNotes();

// The line of a parser's message ("XML Parsing Error (line 3, ..."), 0 when it names none.
int parseErrorLine(const std::string& message);
