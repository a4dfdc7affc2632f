// The diagnostics kernel driver "dazedav": its kernel-driver service, the one device handle of the
// process and the control requests sent on it, plus two time helpers of the hardware polling loops.
#pragma once

#include <cstdint>
#include <string>

// Creates the service when needed and starts it. Never throws; problems only reach the debug output.
void InstallDriver(const char* name, const char* displayName);
// The same, under the name the agent's own code uses.
inline void installKernelDriver(const char* name, const char* displayName) { InstallDriver(name, displayName); }
// Stops the service when it runs, deletes it and removes its key. Never throws.
void UninstallDriver(const char* name);
// True when a service of that name exists.
bool IsDriverInstalled(const char* name);

// Opens the device once per process: 0 when the handle is valid, 1 when not.
std::uint32_t InitializePhysicalHardware();
// The same under the driver lock, the result of the first call kept.
std::uint32_t InitializePhysicalHardwareOnce();
bool IsPhysicalHardwareAvailable();
// Sends one request: 0 on success, 1 when the driver is not available, else the request's error code.
std::uint32_t ZunDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* returned);
std::uint32_t ClosePhysicalHardware();

// "Error <n>(<message>)" and a line end, for the calling thread's last system error.
std::string GetLastErrorText();
// The calling thread's last system error as the driver code saw it.
int GetLastErrorCode();
void SetLastErrorCode(int code);

void SleepMilliseconds(std::int16_t milliseconds);
std::int64_t GetTime64(std::int64_t* timePointer);

namespace vm::detail {
// Forgets the process's device handle and open attempt, so a test can start from a fresh process state.
void resetPhysicalHardwareForTests();
}  // namespace vm::detail
