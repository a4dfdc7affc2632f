// What the simulated buses of the machine hold: I/O ports, physical memory and PCI configuration space.
// The description is read above the platform layer (vm/hardware/machine.h), which installs a provider here; the
// simulated devices ask it and give a neutral answer for anything it does not know (all-ones for ports
// and absent PCI functions, zeros for memory).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device_resources.h"
#include "platform/mp/management_processor.h"

namespace platform {

// What the machine says about one PCI function beyond its configuration space.
struct PciFunctionInfo {
  std::uint8_t bus = 0;
  std::uint8_t device = 0;
  std::uint8_t function = 0;
  // The physical slot; 0 for an on-board device.
  std::uint8_t slot = 0;
  std::string description;
  std::string vendorName;
  // The operating system's device instance id; empty to have one made from the identifiers.
  std::string instanceId;
  // Read from this host: the kernel driver refuses every write to it.
  bool fromHost = false;
  // The sizes of the ranges its base address registers decode, in register order; 0 or none for the
  // usual 20h of I/O or 1000h of memory.
  std::vector<std::uint64_t> barSizes;
  // A host function's ranges and interrupt as its kernel assigned them (what lspci shows): its device
  // node holds these, not what its registers' values and the usual sizes would make.
  std::vector<DeviceResource> hostResources;
};

// A device the operating system knows that is no PCI function (a serial port, a keyboard controller):
// its node in the device tree, its problem code (0 for none) and its logical configurations by kind.
struct LegacyDeviceInfo {
  std::string instanceId;
  std::string description;
  std::string classGuid;
  std::uint32_t problem = 0;
  std::map<std::uint32_t, std::vector<DeviceResource>> configurations;
};

// The older remote management board's answers: its status, log and network replies share the management
// processor's fields (dates counted from 2000), and a few faults of the reply read.
struct QrbBoardReplies {
  ManagementProcessorDescription::Information information;
  std::uint8_t firmwareMajor = 0;
  std::uint8_t firmwareMinor = 0;
  std::uint16_t cables = 0;
  // The first reply read answers another command; every reply answers FFFFh; no reply is ever there; the
  // request itself is refused.
  bool unrelatedFirstReply = false;
  bool failedReplies = false;
  bool noReply = false;
  bool refuseRequests = false;
  // The status the settings write answers (0: taken; anything else: refused, nothing changes).
  std::uint32_t settingsStatus = 0;
  // What the NIC's external loopback reports: its error code and error mask.
  std::uint32_t nicLoopbackError = 0;
  std::uint16_t nicLoopbackMask = 0;
};

class MachineHardware {
 public:
  virtual ~MachineHardware() = default;
  // The value of a port read of 1, 2 or 4 bytes; false when the machine does not describe the port.
  virtual bool readPort(std::uint32_t port, std::uint32_t size, std::uint32_t& value) const = 0;
  // Copies the described bytes of `length` bytes from the physical address into `bytes`, leaving the
  // others untouched; false when none of them is described.
  virtual bool readPhysical(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) const = 0;
  // The 256 bytes of a function's configuration space; false when there is no such function.
  virtual bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                             std::uint8_t space[256]) const = 0;
  // Every PCI function in bus, device, function order.
  virtual std::vector<PciFunctionInfo> pciFunctions() const { return {}; }
  // The PCI functions, ports, memory regions, ACPI tables and CMOS bytes left out for a value that does not
  // read, one text each, for the inventory identification that would otherwise just lack them.
  virtual std::vector<std::string> busDescriptionErrors() const { return {}; }
  virtual std::vector<LegacyDeviceInfo> legacyDevices() const { return {}; }
  // The legacy devices and resources left out for a value of theirs that does not read, one text each,
  // for the identification that would otherwise just lack them.
  virtual std::vector<std::string> legacyDescriptionErrors() const { return {}; }
  // The Super I/O, its registers and the over-temperature rule left out for a value that does not read,
  // for the system-management identification, which reports the hardware monitor and the thermal episode.
  virtual std::vector<std::string> monitorDescriptionErrors() const { return {}; }
  // The screen left out for a size that does not read, for the video identification.
  virtual std::vector<std::string> screenDescriptionErrors() const { return {}; }
  // Whether writes to the port are kept and read back (a device's register, like a bus-select register).
  virtual bool portLatched(std::uint32_t port) const {
    (void)port;
    return false;
  }
  // Whether the port drives LEDs: latched, and each write goes to the LED log (platform/sysman/led_log.h).
  virtual bool portLed(std::uint32_t port) const {
    (void)port;
    return false;
  }
  // The bytes of a scan-chain register: at B8h of a PCI function's configuration space, or a port.
  // Writing 0 to it resets its index; each 16-bit read answers the next byte with its index in bits 8-15.
  virtual bool pciScanChain(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                            std::vector<std::uint8_t>& bytes) const {
    (void)bus;
    (void)device;
    (void)function;
    (void)bytes;
    return false;
  }
  // A slave behind one of the simulated I2C hosts: reached at `address` (8-bit, bit 0 clear) while the
  // host's bus selection reads `select`, with its register bytes (what was written to them is machine
  // state).
  struct I2cSlave {
    std::uint8_t select = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> bytes;
  };
  // An SMBus host controller's I/O range: the base (BAR 4 of the function that the description marks),
  // the bus its transfers reach in the DIMM store, and whether it never completes (a fault). A `hub`
  // host is the I/O controller hub's (platform/sysman/ich_smbus_layout.h): its slaves are its own, its bridge
  // is function 0 of its device, and `heldElsewhere` has another agent hold its in-use flag.
  struct SmbusHost {
    std::uint32_t base = 0;
    std::uint8_t bus = 0;
    bool endless = false;
    bool hub = false;
    bool heldElsewhere = false;
    std::uint8_t pciBus = 0;
    std::uint8_t pciDevice = 0;
    std::vector<I2cSlave> slaves;
  };
  // The older system-management chip's I2C engine (platform/mp/asm_i2c_layout.h): its I/O base (BAR 0),
  // the multiplexer's offset from it and the mask of the bits that select a bus, its slaves, and the
  // faults: a bus that never reads free, a slave that never delivers a byte.
  struct AsmEngine {
    std::uint32_t base = 0;
    std::uint32_t muxOffset = 0;
    std::uint8_t muxMask = 0xFF;
    bool stuckBusy = false;
    bool slow = false;
    std::vector<I2cSlave> slaves;
  };
  virtual const std::vector<AsmEngine>& asmEngines() const {
    static const std::vector<AsmEngine> none;
    return none;
  }
  // Whether a scan-chain register's index stays at 0 whatever is read (a fault).
  virtual bool pciScanChainStuck(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
    (void)bus;
    (void)device;
    (void)function;
    return false;
  }
  virtual std::vector<SmbusHost> smbusHosts() const { return {}; }
  // The configuration-space offsets of a function whose bits a write of 1 clears (status registers).
  virtual std::vector<std::uint8_t> pciClearOnWrite(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
    (void)bus;
    (void)device;
    (void)function;
    return {};
  }
  virtual bool portScanChain(std::uint32_t port, std::vector<std::uint8_t>& bytes) const {
    (void)port;
    (void)bytes;
    return false;
  }
  // A byte of the clock's CMOS RAM (0 to 7Fh); false when the machine does not describe it.
  virtual bool readCmos(std::uint8_t index, std::uint8_t& value) const {
    (void)index;
    (void)value;
    return false;
  }
  // The CMOS fault the description asks for ("failReads", "failWrites", "stuck", "unstable"; empty for
  // none), and how many reads of register A find its update bit set first.
  virtual std::string cmosFault() const { return {}; }
  virtual unsigned cmosUpdatingReads() const { return 0; }
  // The display module's LCD panel behind ports 18A0h, 18A8h, 18B0h and C52h (sysman/lcd_panel.cpp).
  struct LcdPanel {
    bool present = false;
    unsigned type = 2;               // the reset line it listens to: 1 (18B0h bit 1) or 2 (C52h bit 0)
    std::int64_t buttonsAfterMs = -1;  // scaled ms after a download until the buttons are pushed; < 0 never
    std::string fault;               // "ack", "neverReady", "readyLostAfter" or empty
    std::uint8_t ackByte = 0xFF;     // what "ack" answers after the header instead of 55h
    unsigned readyLostAfter = 0;     // words written after a reset until "readyLostAfter" drops the ready bit
  };
  virtual LcdPanel lcdPanel() const { return {}; }
  // The Super I/O behind ports 2Eh/2Fh and its hardware monitor's index/data pair at the base that
  // logical device 8 reports (sysman/super_io.cpp).
  struct SuperIo {
    bool present = false;
    std::uint8_t chipId = 0;
    std::uint16_t hwmBase = 0;
    std::map<std::uint8_t, std::uint8_t> registers;  // the monitor's registers; unlisted ones read 0
  };
  virtual SuperIo superIo() const { return {}; }
  // The over-temperature rule (sysman/thermal.cpp): while a health threshold or a described monitor limit
  // is below its temperature, the status port reads `mask` (with `alert`, else 0; otherwise the reverse),
  // the fans run high once `fansHighAfterMs` passed and until `settleMs` after the last limit went back,
  // and the LED at `ledIndex` shows its red and amber bits until a write darkens both. Faults:
  // "fansStuck" (never high), "ledStuck" (never darkened).
  struct OverTemperature {
    bool present = false;
    std::uint16_t port = 0;
    std::uint8_t mask = 0;
    bool alert = true;
    std::uint64_t fansHighAfterMs = 0;
    std::uint64_t settleMs = 0;
    std::uint32_t ledIndex = 0;
    std::uint8_t redBit = 0, amberBit = 1;
    std::string fault;
  };
  virtual OverTemperature overTemperature() const { return {}; }
  // The server's own display (multimedia/screen.cpp): the primary screen's size and whether the shell's task bar
  // window is there. Without one there is no display to open.
  struct Screen {
    bool present = false;
    int width = 1024;
    int height = 768;
    bool taskBar = true;
  };
  virtual Screen screen() const { return {}; }
  // The audio test fixture on the ports (audio/audio_fixture.cpp): its handshake on the secondary ATA
  // channel's addresses, or its relay registers as plain ports (`direct`); a `stuckRelay` keeps its
  // registers but never moves; `headphoneJack`: its plug sits in the card's headphone jack.
  struct AudioFixture {
    bool present = false;
    bool direct = false;
    bool stuckRelay = false;
    bool headphoneJack = false;
  };
  virtual AudioFixture audioFixture() const { return {}; }
  // The power source and the policies' display time-outs (os/power_policy.cpp) at the start; the
  // policy writes the system refuses, counted from 1.
  struct PowerSource {
    std::uint8_t acLineStatus = 1;
    bool statusFails = false;
    std::uint32_t acVideoTimeout = 600;
    std::uint32_t dcVideoTimeout = 300;
    std::vector<std::uint32_t> refusedPolicyWrites;
  };
  virtual PowerSource powerSource() const { return {}; }
  // Whether the operating system refuses to open its physical-memory section object.
  virtual bool physicalMemorySectionRefused() const { return false; }
  // Whether the health driver's device exists.
  virtual bool healthDriverPresent() const { return false; }
  // Whether the kernel driver logs the port and configuration-space writes it does (driverWritesItem).
  virtual bool recordsDriverWrites() const { return false; }
  // Whether the older remote management board's device exists.
  virtual bool qrbBoardPresent() const { return false; }
  // What the board answers its requests from (null: zeros).
  virtual std::shared_ptr<const QrbBoardReplies> qrbBoardReplies() const { return nullptr; }
  // Whether the board refuses the page chunk of that index.
  virtual bool qrbRefusesChunk(std::uint32_t index) const {
    (void)index;
    return false;
  }
  // The error code a device ("dazedav", "KvnHlth") answers a control code with; 0 when it serves it.
  virtual int refusedRequest(const std::string& device, std::uint32_t code) const {
    (void)device;
    (void)code;
    return 0;
  }
};

// Installs the provider (null removes it). Thread-safe.
void setMachineHardware(std::shared_ptr<const MachineHardware> hardware);
std::shared_ptr<const MachineHardware> machineHardware();

// Port access as the simulated drivers answer it: a latched port reads what was last written to it (kept
// in the machine state, so every process sees it), any other port what the machine describes; false when
// the machine says nothing about the port. Writes to other ports change nothing.
bool readMachinePort(std::uint32_t port, std::uint32_t size, std::uint32_t& value);
void writeMachinePort(std::uint32_t port, std::uint32_t size, std::uint32_t value);

// The kernel driver's write log, one line per write in hexadecimal, oldest first: "port PORT VALUE" and
// "pci BUS DEVICE FUNCTION OFFSET BYTES" (the bytes written, two digits each).
inline constexpr const char* driverWritesItem = "driver-writes";
std::vector<std::string> recordedDriverWrites();

// An SMBus host's byte registers from its base: protocol (a write of 6 runs a byte-data write, 7 a
// byte-data read), status (80h when the transfer is done, 84h when the device did not acknowledge, 0 while
// an endless host works), slave address (8-bit), command (the byte's offset), data, and block count at
// 24h. The transfers reach the DIMM store's EEPROMs on the host's bus.
inline constexpr std::uint32_t smbusHostRange = 0x25;
inline constexpr std::uint8_t smbusProtocolWriteByteData = 6;
inline constexpr std::uint8_t smbusProtocolReadByteData = 7;

// A scan-chain register's index lives in the process that reads it (key: the register's place). A read
// answers byte `index` (0 past the last byte) with the index in bits 8-15 and moves on.
inline constexpr std::uint8_t scanChainRegister = 0xB8;
std::uint16_t readScanChain(std::uint64_t key, const std::vector<std::uint8_t>& bytes);
void resetScanChain(std::uint64_t key);
std::uint64_t pciScanChainKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function);

}  // namespace platform
