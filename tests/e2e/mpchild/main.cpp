// A process that talks to the management processor through the channel library beside it:
//   mpchild locked|unlocked <count>
// "locked" runs whole transactions; "unlocked" opens, exchanges and closes without the channel's lock.
// When all went well it writes mpchild.<pid>.ok in the write directory.
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/fileutils.h"
#include "platform/process.h"
#include "vm/mp/tamselinterface.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  std::uint32_t pid = platform::currentProcessId();
  std::srand(pid);
  TamselInterface mp(1);
  int good = 0;
  for (int i = 0; i < count; ++i) {
    std::uint8_t request[8] = {}, reply[100] = {};
    dwek::putHeader(request, 8, static_cast<std::uint16_t>(i), dwek::version::command);
    std::uint32_t status = 1;
    if (mode == "locked") {
      status = mp.PavoTransaction(PacketExchange::FirmwareVersion, reply, request);
    } else if (mp.OpenChannel() == 0) {
      status = mp.SendPacket(PacketExchange::FirmwareVersion, reply, request);
      mp.CloseChannel();
    }
    if (status == 0) ++good;
  }
  if (good != count) return 1;
  std::ofstream(joinPath(getWriteDirectory(), "mpchild." + std::to_string(pid) + ".ok")) << good << "\n";
  return 0;
}
