// A process that talks to the management processor through the channel library beside it:
//   mpchild locked|unlocked|eeprom|fru|xml|spd <count>
// "locked" runs whole transactions; "unlocked" opens, exchanges and closes without the channel's lock;
// "eeprom", "fru" and "xml" run the I2C controller's EEPROM probe, FRU read and script pass-through.
// When all went well it writes mpchild.<pid>.ok in the write directory; when an operation fails, the
// failure's text in mpchild.<pid>.error. "spd" reads the memory modules' SPD as the memory component does.
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "platform/process/process.h"
#include "vm/memory/dimmspd.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

namespace {

// The controller as the system configuration's default entry describes it.
TamselController controller() {
  return TamselController(XmlObject(R"(<APPARATUS name="SystemI2C" type="Tamsel" pciid="103D:3306"
      method="SCAN CHAIN" register="D2" bus0="00" bus1="00" bus2="00" bus3="00" bus4="10" bus5="20" bus6="30"
      bus7="00"/>)"));
}

bool controllerOperation(const std::string& mode) {
  if (mode == "eeprom") return controller().isEepromInstall(2, 0xA4);
  if (mode == "fru") return !controller().GetFruData(4, 0xA2, 0, "MezzFru2").empty();
  if (mode == "spd") return !ReadAllDimmSpd(4).empty();
  std::string answer;
  controller().SendXmlPassThrough("<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='admin' PASSWORD='quelt905'><SERVER_INFO "
                                  "MODE='read'><GET_EVENT_LOG/></SERVER_INFO></LOGIN></QRBCL>",
                                  answer);
  return answer.find("<EVENT_LOG") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string mode = argv[1];
  int count = std::atoi(argv[2]);
  std::uint32_t pid = platform::currentProcessId();
  std::srand(pid);
  const std::string name = joinPath(getWriteDirectory(), "mpchild." + std::to_string(pid));
  int good = 0;
  if (mode == "eeprom" || mode == "fru" || mode == "xml" || mode == "spd") {
    for (int i = 0; i < count; ++i) try {
        if (controllerOperation(mode)) ++good;
        // A reader that runs until killed leaves the channel free between its reads, as the memory
        // component's walk does between modules.
        if (mode == "spd") platform::sleepMs(20);
      } catch (const ZunError& error) {
        std::ofstream(name + ".error") << error.caption << ": " << error.text << "\n";
        return 1;
      } catch (const std::exception& error) {
        std::ofstream(name + ".error") << error.what() << "\n";
        return 1;
      }
  } else {
    TamselInterface mp(1);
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
  }
  if (good != count) return 1;
  std::ofstream(name + ".ok") << good << "\n";
  return 0;
}
