// One run of the test-component host: it takes the command from its own process record, loads the
// component library that the command names, drives the library's C interface, relays progress and
// operator prompts into its record, passes cancel requests on to the component, and leaves the result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/xml/xmldocument.h"

namespace host {

// True for a component name that is a plain file name: not empty, no directory part, not "." or "..".
bool isPlainFileName(const std::string& name);

// Where the library of a component lives: the host's own directory (the agent's), then its
// test_components folder. Empty when the name is refused or no such file exists; `reason` says why.
std::string findComponentLibrary(const std::string& hostDirectory, const std::string& component,
                                 std::string& reason);

// The library file of a component name: "cdm" runs the library "libcdm.so"; every other name is the
// library's own file name.
std::string componentLibraryName(const std::string& component);

// The result element the agent expects for a command's root tag ("idResult" for "id" ...); empty for
// commands whose answer is not a result element.
std::string resultTagFor(const std::string& commandTag);

// What a command leaves in the record: a component's answer that can go as it stands is its text (root
// renamed), every other result an element; neither (an element without a name) means there is no
// result to leave.
struct HostResult {
  HostResult() = default;
  HostResult(xml::XmlElement result) : element(std::move(result)) {}
  xml::XmlElement element;
  // A result passed on as text: `lead`, then `text` from `textFrom` (an addition near the start of a text
  // of tens of megabytes goes into the lead, not into the text, which would move whole); or in place of
  // `text` the component's own answer, `borrowed`, valid only while the component's library is loaded.
  std::string lead;
  std::string text;
  std::size_t textFrom = 0;
  std::string_view borrowed;
  bool passesText() const { return !text.empty() || !borrowed.empty(); }
  // What follows the lead.
  std::string_view passedText() const {
    return borrowed.empty() ? std::string_view(text).substr(textFrom) : borrowed;
  }
  // The whole text, put together.
  std::string joinedText() const { return lead + std::string(passedText()); }
};

// The component's answer as the result: its own root renamed to what the agent expects (a text that
// parses strictly and is markup line by line passes as text, unparsed), a bare error wrapped like the
// host's own failures, an answer that is not XML an "Abnormal termination".
HostResult resultFromAnswer(const xml::XmlElement& command, std::string answer);

// The host's own failure as the command's result: its caption, text and code in the error element the
// agent reads, wrapped in the command's result element.
xml::XmlElement failedResult(const xml::XmlElement& command, const std::string& caption, const std::string& text,
                             const std::string& code);

// Runs the command against its component and hands the result to `leave`, which leaves it in the record,
// before the component's library is unloaded: a result passed on as text may be the component's own
// answer, which goes with the library. Throws only what `leave` throws: failures become error results.
void runHostCommand(const xml::XmlElement& command, const std::string& hostDirectory, bool debug,
                    const std::function<void(HostResult&)>& leave);

}  // namespace host
