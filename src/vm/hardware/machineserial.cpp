/*
 * Turns the description's `serial` section into UARTs for the platform, and a host's ports into
 * legacy devices. For each `uart`, loadMachineSerial has legacyPlace find the I/O base and COM
 * number under `legacyDevices`, then checks it against those already kept; what does not pass is
 * recorded in descriptionErrors. With source="host" it fills only hostPorts, which
 * hostSerialDevices converts.
 */
#include "vm/hardware/machineserial.h"

#include <sstream>

#include "common/text/debugoutput.h"
#include "platform/serial/uart_layout.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machinehardware.h"

namespace vm {
namespace {

// The start of the device's allocated I/O range (boot when none is allocated), and its COM number.
bool legacyPlace(const MachineDescription& description, const std::string& instanceId, std::uint32_t& base, int& com) {
  // Only the first device with this instance id counts. False means no such device, no I/O range
  // in an allocated or boot configuration, or a start that does not read; `com` may already be set
  // by then.
  for (const xml::XmlElement* devices : description.sections("legacyDevices"))
    for (const xml::XmlElement* d : childElementsNamed(*devices, "device")) {
      if (d->getAttribute("instanceId") != instanceId) continue;
      const std::string text = d->getAttribute("description");
      const std::size_t at = text.find("(COM");
      // Skips the four characters of "(COM"; atoi stops at the bracket, so "(COM3)" gives 3.
      // Without digits it gives 0, which the caller refuses unless the uart has its own `com`.
      if (at != std::string::npos) com = std::atoi(text.c_str() + at + 4);
      // The kind is the outer loop so that an allocated range wins even when the boot
      // configuration is listed first.
      for (const char* kind : {"allocated", "boot"})
        for (const xml::XmlElement* c : childElementsNamed(*d, "configuration")) {
          if (c->getAttribute("kind") != kind) continue;
          for (const xml::XmlElement* io : childElementsNamed(*c, "io")) {
            std::uint64_t start = 0;
            // 0xFFF8 is the last start whose eight ports end within 0xFFFF. A bad start ends the
            // search; the boot range is not tried in its place.
            if (!parseNumber(io->getAttribute("start"), start) || start > 0xFFF8) return false;
            base = static_cast<std::uint32_t>(start);
            return true;
          }
        }
      return false;
    }
  return false;
}

}  // namespace

std::shared_ptr<const platform::MachineSerial> loadMachineSerial(const MachineDescription& description) {
  const xml::XmlElement* section = description.section("serial");
  // Null means there is no section; an empty section gives an object without UARTs.
  if (!section) return nullptr;
  auto serial = std::make_shared<platform::MachineSerial>();
  if (section->getAttribute("source") == "host") {
    serial->host = true;
    serial->hostPorts = platform::readHostSerial(section->getAttribute("sysfs", "/sys"), section->getAttribute("proc", "/proc"));
    return serial;
  }
  // Named to the identification: a port whose UART silently went missing fails every test "Open Error"
  // on a machine reported as good.
  auto damaged = [&](std::string text) { noteDescriptionError(serial->descriptionErrors, std::move(text)); };
  // The device of each UART kept, for the one a clash names.
  std::vector<std::string> keptDevices;
  for (const xml::XmlElement* e : childElementsNamed(*section, "uart")) {
    platform::UartDescription u;
    const std::string device = e->getAttribute("device");
    const std::string named = "serial uart " + device;
    std::uint64_t com = 0;
    const std::string plug = e->getAttribute("plug", "none");
    // legacyPlace also fills u.base and u.com, so it runs first. An explicit com="0" is refused
    // here, which lets 0 stand for "no attribute" below.
    if (!legacyPlace(description, device, u.base, u.com) ||
        (e->hasAttribute("com") && (!parseNumber(e->getAttribute("com"), com) || com == 0 || com > 255)) ||
        (plug != "none" && plug != "type1" && plug != "type2")) {
      damaged(named + " left out: its device, number or plug does not read");
      continue;
    }
    if (com) u.com = static_cast<int>(com);
    if (u.com <= 0) {
      damaged(named + " left out: it has no COM number");
      continue;
    }
    // One UART answers a register and one opens as a COM number: a second would be the first's.
    std::string clash;
    // Stops at the first clash, so the message names the earliest UART concerned. keptDevices
    // grows together with uarts, which keeps index k valid for both.
    for (std::size_t k = 0; k < serial->uarts.size() && clash.empty(); ++k) {
      const platform::UartDescription& other = serial->uarts[k];
      // Two ranges overlap when each starts before the other ends: 0x3FC against 0x3F8 clashes,
      // 0x2F8 against 0x3F8 does not.
      if (u.base < other.base + uart::registerCount && other.base < u.base + uart::registerCount)
        clash = named + " left out: its registers are serial uart " + keptDevices[k] + "'s";
      else if (u.com == other.com)
        clash = named + " left out: its COM number is serial uart " + keptDevices[k] + "'s";
    }
    if (!clash.empty()) {
      damaged(clash);
      continue;
    }
    u.plug = plug == "type1" ? platform::SerialPlug::Type1
             : plug == "type2" ? platform::SerialPlug::Type2
                               : platform::SerialPlug::None;
    // Words are split at white space and matched with case. An unknown word is reported, but the
    // UART stays.
    std::istringstream faults(e->getAttribute("faults"));
    std::string fault;
    while (faults >> fault) {
      if (fault == "deadTx") u.deadTx = true;
      else if (fault == "neverReady") u.neverReady = true;
      else if (fault == "stuckRegister") u.stuckRegister = true;
      else if (fault == "dropByte") u.dropByte = true;
      else damaged(named + ": no fault " + fault);
    }
    u.pty = e->getAttribute("pty") == "1";
    serial->uarts.push_back(u);
    keptDevices.push_back(device);
  }
  return serial;
}

std::vector<platform::LegacyDeviceInfo> hostSerialDevices(const platform::MachineSerial& serial) {
  std::vector<platform::LegacyDeviceInfo> devices;
  for (const platform::HostSerialPort& p : serial.hostPorts) {
    // The same limit as for described devices: the end computed below must stay within 16 bits.
    if (p.port > 0xFFF8) continue;
    platform::LegacyDeviceInfo info;
    const int com = p.line + 1;
    info.instanceId = "ACPI\\PNP0501\\" + std::to_string(com);
    info.description = "Communications Port (COM" + std::to_string(com) + ")";
    info.classGuid = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    std::vector<platform::DeviceResource>& resources = info.configurations[platform::allocLogConf];
    platform::DeviceResource io;
    io.kind = platform::DeviceResourceKind::Io;
    io.start = p.port;
    // The end is inclusive: 0x3F8 gives 0x3FF.
    io.end = p.port + 7;
    resources.push_back(io);
    // A port with interrupt 0 or one above 255 is still listed, with its I/O range alone.
    if (p.irq != 0 && p.irq <= 255) {
      platform::DeviceResource irq;
      irq.kind = platform::DeviceResourceKind::Irq;
      irq.start = p.irq;
      irq.end = p.irq;
      resources.push_back(irq);
    }
    // Both configurations carry the same resources, so a reader of either one finds them.
    info.configurations[platform::bootLogConf] = resources;
    devices.push_back(std::move(info));
  }
  return devices;
}

}  // namespace vm
