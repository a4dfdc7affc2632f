// A scripted child process. It opens its own process record, notes whether the command was already
// there when it started, then plays the steps of that command in order:
//   <initialize/>              marks the record childInitialized="1"
//   <progress percent="40"/>   sets percentComplete
//   <status>element</status>   publishes the element as its status (updateStatusAttributes)
//   <prompt id="..."/>         raises a diagPrompt (id default "<pid>-1") and waits for the answer,
//                              then publishes it as answer="..."
//   <waitCancel/>              waits until it can acknowledge a cancel request
//   <hang/>                    never returns (for the parent's cancel time-out and kills)
//   <waitFile name="go"/>      waits until that file exists in the write directory
//   <result>element</result>   sets the element as its result
//   <listOthers/>              publishes others="id,id" from its channel's listOtherProcessIds
//   <crash/>                   kills itself with SIGKILL
//   <leak/>                    loses a block of memory (for the tests of sanitizer reports)
//   <exit/>                    leaves at once, without finishing
// and finishes: asks for the acknowledgment of its result and waits for it.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>

#include "common/process/diagnosticscontrolledprocess.h"
#include "common/config/fileutils.h"
#include "platform/os/clock.h"

namespace {

// Volatile, so the allocation and its loss are not optimised away.
char* volatile lostBlock = nullptr;

// The leak checker scans stacks and registers conservatively: the blocks are lost in a frame of their
// own, and that stack is then overwritten, so no stale copy of a pointer keeps them reachable.
[[gnu::noinline]] void loseBlocks() {
  for (int i = 0; i < 16; ++i) {
    lostBlock = new char[64];
    lostBlock = nullptr;
  }
}

[[gnu::noinline]] void overwriteStack() {
  volatile char scratch[4096];
  for (std::size_t i = 0; i < sizeof scratch; ++i) scratch[i] = 0;
}

void waitABit() { platform::sleepMs(100); }

xml::XmlElement firstElement(const xml::XmlElement& parent) {
  auto children = parent.childElements();
  return children.empty() ? xml::XmlElement() : *children.front();
}

int play(DiagnosticsControlledProcess& process) {
  process.openOwnRecord();
  xml::XmlElement command = process.getCommand();
  process.setStatusAttribute("commandSeen", command.getName().empty() ? "0" : "1");
  for (const xml::XmlElement* step : command.childElements()) {
    const std::string& name = step->getName();
    if (name == "initialize") {
      process.setStatusAttribute("childInitialized", "1");
    } else if (name == "progress") {
      process.setStatusAttribute("percentComplete", step->getAttribute("percent", "0"));
    } else if (name == "status") {
      xml::XmlElement status = firstElement(*step);
      process.updateStatusAttributes(status);
    } else if (name == "prompt") {
      std::string id = step->getAttribute("id", formatString("%u-1", getCurrentProcessId()));
      xml::XmlElement prompt("diagPrompt");
      prompt.setAttribute("promptID", id);
      prompt.setAttribute("caption", "Continue?");
      process.appendStatusElement(prompt);
      xml::XmlElement answer;
      while ((answer = process.takePromptResponse()).getName().empty()) waitABit();
      process.setStatusAttribute("answer", answer.getAttribute("value"));
    } else if (name == "waitCancel") {
      while (!process.acknowledgeCancelRequest()) waitABit();
    } else if (name == "hang") {
      while (true) waitABit();
    } else if (name == "waitFile") {
      const std::string path = joinPath(getWriteDirectory(), step->getAttribute("name"));
      while (!fileExists(path)) waitABit();
    } else if (name == "result") {
      process.setResult(firstElement(*step));
    } else if (name == "listOthers") {
      std::string ids;
      for (std::uint32_t id : process.getChannel().listOtherProcessIds())
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
      process.setStatusAttribute("others", ids);
    } else if (name == "leak") {
      loseBlocks();
      overwriteStack();
    } else if (name == "crash") {
      std::raise(SIGKILL);
    } else if (name == "exit") {
      return 3;
    }
  }
  process.finish();
  return 0;
}

}  // namespace

int main() {
  try {
    return play(getDiagnosticsControlledProcess());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ipcchild: %s\n", error.what());
    return 1;
  }
}
