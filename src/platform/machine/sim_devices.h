// The simulated devices that the platform carries, each opened through openDevice by its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/machine_hardware.h"
#include "platform/process/library.h"

namespace platform::sim {

// A fresh open of a device the machine may lack: made while `present` says the machine has it, else
// "file not found", as a driver that is not there answers.
template <typename Endpoint>
std::unique_ptr<Device> openWhenPresent(bool (MachineHardware::*present)() const, int& error) {
  auto hardware = machineHardware();
  if (!hardware || !((*hardware).*present)()) {
    error = deviceErrorFileNotFound;
    return nullptr;
  }
  error = 0;
  return std::make_unique<Endpoint>();
}

// What every simulated driver checks before it reads a request: the answer starts empty, a buffer that
// is named but missing is refused, and so is a code the machine description makes the device refuse.
// 0 lets the request through.
inline int screenRequest(const char* device, std::uint32_t code, const void* in, std::uint32_t inSize,
                         const void* out, std::uint32_t outSize, std::uint32_t* returned) {
  if (returned) *returned = 0;
  if ((!in && inSize) || (!out && outSize)) return deviceErrorInvalidParameter;
  auto hardware = machineHardware();
  return hardware ? hardware->refusedRequest(device, code) : 0;
}

// The simulated I2C hosts' slaves (mp/asm_i2c.cpp): a register byte as the slave holds it now (what was
// written to it is machine state; FFh past its bytes), and a write to it. `host` tells the hosts apart.
std::uint8_t readI2cSlave(std::uint32_t host, const MachineHardware::I2cSlave& slave, std::uint8_t offset);
void writeI2cSlave(std::uint32_t host, const MachineHardware::I2cSlave& slave, std::uint8_t offset, std::uint8_t value);
// The management chip's I2C engine whose ports hold the port (null: none).
const MachineHardware::AsmEngine* asmEngineAt(const MachineHardware& hardware, std::uint32_t port);
std::uint8_t asmEngineRead(const MachineHardware::AsmEngine& engine, std::uint32_t offset);
void asmEngineWrite(const MachineHardware::AsmEngine& engine, std::uint32_t offset, std::uint8_t value);
namespace detail {
// Forgets the engines' transfer states and the hub hosts' registers and in-use flags.
void resetI2cEnginesForTests();
void resetHubHostsForTests();
}  // namespace detail

// The display module's LCD panel ports (sysman/lcd_panel.cpp); false for a port that is not the panel's or a
// machine without one.
bool lcdPanelRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value);
bool lcdPanelWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t value);
// The Super I/O's configuration ports and its hardware monitor (sysman/super_io.cpp); false for a port
// that is not theirs or a machine without one.
bool superIoRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value);
bool superIoWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t value);
// The machine's UARTs' registers (serial/uart16550.cpp); false for a port no described UART decodes.
bool uartRead(std::uint32_t port, std::uint32_t& value);
bool uartWrite(std::uint32_t port, std::uint32_t value);
// Whether a described monitor limit (as written now) is below its sensor's temperature.
bool superIoLimitExceeded(const MachineHardware& machine);
// The over-temperature rule (sysman/thermal.cpp). Recheck after a limit changed; the status port; the fan
// record's speed byte given the described one; the LED byte read at an I/O-bits index, and a write of it.
void thermalRecheck(const MachineHardware& machine);
bool thermalPortRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value);
std::uint8_t thermalFanSpeed(std::uint8_t described);
std::uint8_t thermalLedRead(std::uint32_t index, std::uint8_t value);
void thermalLedWritten(std::uint32_t index, std::uint8_t value);
namespace detail {
// The words the panel took since its last reset.
unsigned lcdPanelWordsForTests();
}  // namespace detail

// "\\.\ExampleDisk": opens once the description's disks are installed (platform/storage/example_disks.h).
std::unique_ptr<Device> openExampleDisk(int& error);
// "\\.\dazedav": opens while the driver's service runs.
std::unique_ptr<Device> openDazedav(int& error);
// Physical memory as the machine holds it, whichever driver reads it: the description with its SMBIOS
// firmware laid in, then what requests wrote.
void readMachinePhysicalMemory(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes);
// "\\.\KvnHlth": opens while the machine has a health driver.
std::unique_ptr<Device> openHealthDriver(int& error);
// "\\.\Imb": opens where the machine's management controller says the IPMI driver runs.
std::unique_ptr<Device> openImbDriver(int& error);
// The management controller's answer to the health driver's IPMI request (sysman/bmc.cpp).
int healthDriverIpmiRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                            std::uint32_t* returned);
// The functions of the IPMI driver's request library, "imbapi.dll".
StandInSymbols imbApiSymbols();
// The management library "BMAPIa.DLL", its functions under their ordinals (network/bmapi_library.cpp).
StandInSymbols bmapiSymbols();
// The operating system's "ntdll.dll" and "kernel32.dll" as the board component calls them
// (firmware/firmware_modules.cpp, platform/firmware/firmware_layout.h).
StandInSymbols ntdllSymbols();
StandInSymbols kernel32Symbols();
// The ACPI tables as firmware lays them in the machine's physical memory: the first RSDP of the two areas
// whose 20 bytes sum to 0, and a table of its RSDT by signature ("RSDT" itself; "DSDT" through the FADT).
bool findRsdpInMemory(std::uint64_t& address);
bool findAcpiTableInMemory(const char signature[4], std::vector<std::uint8_t>& bytes);
// "\\.\KvnQrb": opens while the machine has the older remote management board.
std::unique_ptr<Device> openQrbBoard(int& error);
// A network adapter's NDIS endpoint by its interface path or "\\.\{GUID}", or an Intel adapter's
// control device (network/ndis_adapter.cpp); "file not found" for an adapter that is not present.
std::unique_ptr<Device> openNdisAdapter(const std::string& name, int& error);

// A USB host controller by its legacy name "\\.\HCDn", or a root or external hub by its name
// (usb/usb_host.cpp); "file not found" for any other name.
std::unique_ptr<Device> openUsbNode(const std::string& name, int& error);
// The device console "devcon.exe" (usb/devcon.cpp): whether a command's program is it, and the command
// run on the simulated machine's USB devices; its exit code.
bool isDevconCommand(const std::vector<std::string>& argv);
int runDevcon(const std::vector<std::string>& argv);

}  // namespace platform::sim
