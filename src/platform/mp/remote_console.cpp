#include "platform/mp/remote_console.h"

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"

namespace platform {
namespace {

const char* const item = "remote-console";

struct Console {
  int loggedIn = 0;
  int looks = -1;
};

Console parse(const std::string& content) {
  Console console;
  if (std::sscanf(content.c_str(), "%d %d", &console.loggedIn, &console.looks) != 2) return {};
  return console;
}

std::string text(const Console& console) {
  return std::to_string(console.loggedIn ? 1 : 0) + " " + std::to_string(console.looks) + "\n";
}

}  // namespace

void scriptRemoteConsole(bool loggedIn, int looks) {
  updateMachineState(currentWriteDirectory(), item, [&](std::string& content, bool) {
    content = text({loggedIn ? 1 : 0, looks < 0 ? -1 : looks});
    return true;
  });
}

bool remoteConsoleLoggedIn() {
  bool now = false;
  updateMachineState(currentWriteDirectory(), item, [&](std::string& content, bool) {
    Console console = parse(content);
    if (console.looks > 0 && --console.looks == 0) {
      console.loggedIn = !console.loggedIn;
      console.looks = -1;
    }
    now = console.loggedIn != 0;
    if (content.empty() && !now && console.looks < 0) return false;
    const std::string updated = text(console);
    if (updated == content) return false;
    content = updated;
    return true;
  });
  return now;
}

}  // namespace platform
