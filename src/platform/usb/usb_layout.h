// The USB host controller and hub drivers' control requests, as the controller and hub devices answer
// them: codes, the request and reply layouts (little-endian, packed) and the names the devices open by.
#pragma once

#include <cstdint>

namespace usb {

// Controls of a host controller ("\\.\HCD0") and of a hub (its device name from the controller or its
// parent hub). Root hub name and node information share one code: the device it reaches tells them apart.
inline constexpr std::uint32_t ioctlGetRootHubName = 0x220408;
inline constexpr std::uint32_t ioctlGetNodeInformation = 0x220408;
inline constexpr std::uint32_t ioctlGetNodeConnectionInformation = 0x22040C;
inline constexpr std::uint32_t ioctlGetDescriptorFromNodeConnection = 0x220410;
inline constexpr std::uint32_t ioctlGetNodeConnectionName = 0x220414;
inline constexpr std::uint32_t ioctlGetNodeConnectionDriverKeyName = 0x220420;
inline constexpr std::uint32_t ioctlGetHcdDriverKeyName = 0x220424;

// The legacy name of controller n is "\\.\HCD" and n; its device interface class.
inline constexpr const char* controllerNamePrefix = "\\\\.\\HCD";
inline constexpr const char* hostControllerInterfaceGuid = "{3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}";
// The setup class of USB controllers and hubs, under which their driver keys lie.
inline constexpr const char* usbClassGuid = "{36FC9E60-C465-11CF-8056-444553540000}";

// A controller's name replies (driver key, root hub name): the whole length in bytes, then the name in
// UTF-16 with its terminator, as much as the caller's buffer holds.
inline constexpr std::uint32_t controllerNameActualLength = 0;
inline constexpr std::uint32_t controllerNameText = 4;
inline constexpr std::uint32_t controllerNameMinimum = 6;
// A hub's per-port name replies (connection name, driver key): the port from 1, the whole length in
// bytes, then the name in UTF-16 with its terminator.
inline constexpr std::uint32_t portNameConnectionIndex = 0;
inline constexpr std::uint32_t portNameActualLength = 4;
inline constexpr std::uint32_t portNameText = 8;
inline constexpr std::uint32_t portNameMinimum = 10;

// Node information, 76 bytes: the node type (0 a hub), the hub descriptor, then the bus-powered flag.
inline constexpr std::uint32_t nodeInformationSize = 76;
inline constexpr std::uint32_t nodeType = 0;
inline constexpr std::uint32_t nodeHubDescriptorLength = 4;
inline constexpr std::uint32_t nodeHubDescriptorType = 5;
inline constexpr std::uint32_t nodeNumberOfPorts = 6;
inline constexpr std::uint32_t nodeHubCharacteristics = 7;
inline constexpr std::uint32_t nodePowerOnToPowerGood = 9;
inline constexpr std::uint32_t nodeHubControlCurrent = 10;
inline constexpr std::uint32_t nodeRemoveAndPowerMask = 11;
inline constexpr std::uint32_t nodeRemoveAndPowerMaskSize = 64;
inline constexpr std::uint32_t nodeBusPowered = 75;
inline constexpr std::uint8_t hubDescriptorType = 0x29;

// Node connection information: the port, its device descriptor, configuration, speed and hub flags,
// address, open pipes, connection status, then 11 bytes a pipe (the endpoint descriptor and its schedule
// offset). The walk sends 329 bytes; the reply is the fixed part and the pipes that fit.
inline constexpr std::uint32_t connectionInformationSize = 329;
inline constexpr std::uint32_t connectionIndex = 0;
inline constexpr std::uint32_t connectionDeviceDescriptor = 4;
inline constexpr std::uint32_t connectionCurrentConfiguration = 22;
inline constexpr std::uint32_t connectionLowSpeed = 23;
inline constexpr std::uint32_t connectionDeviceIsHub = 24;
inline constexpr std::uint32_t connectionDeviceAddress = 25;
inline constexpr std::uint32_t connectionOpenPipes = 27;
inline constexpr std::uint32_t connectionStatus = 31;
inline constexpr std::uint32_t connectionPipeList = 35;
inline constexpr std::uint32_t connectionPipeSize = 11;
inline constexpr std::uint32_t connectionFixedSize = 35;
// Connection status: nothing on the port, a device working, anything else a device that failed.
inline constexpr std::uint32_t noDeviceConnected = 0;
inline constexpr std::uint32_t deviceConnected = 1;

// Device descriptor fields (chapter 9 of USB 2.0), 18 bytes.
inline constexpr std::uint32_t deviceDescriptorSize = 18;
inline constexpr std::uint32_t deviceBcdUsb = 2;
inline constexpr std::uint32_t deviceClass = 4;
inline constexpr std::uint32_t deviceMaxPacketSize0 = 7;
inline constexpr std::uint32_t deviceIdVendor = 8;
inline constexpr std::uint32_t deviceIdProduct = 10;

// The descriptor request: the port, setup packet fields, then the descriptor bytes.
inline constexpr std::uint32_t descriptorRequestConnectionIndex = 0;
inline constexpr std::uint32_t descriptorRequestBmRequest = 4;
inline constexpr std::uint32_t descriptorRequestBRequest = 5;
inline constexpr std::uint32_t descriptorRequestWValue = 6;
inline constexpr std::uint32_t descriptorRequestWIndex = 8;
inline constexpr std::uint32_t descriptorRequestWLength = 10;
inline constexpr std::uint32_t descriptorRequestData = 12;
inline constexpr std::uint8_t configurationDescriptorType = 2;
inline constexpr std::uint8_t interfaceDescriptorType = 4;
inline constexpr std::uint8_t endpointDescriptorType = 5;
// Configuration descriptor: bLength, bDescriptorType, wTotalLength, ..., 9 bytes.
inline constexpr std::uint32_t configurationDescriptorSize = 9;
inline constexpr std::uint32_t configurationTotalLength = 2;
inline constexpr std::uint32_t configurationValue = 5;
// Interface descriptor fields.
inline constexpr std::uint32_t interfaceClass = 5;
inline constexpr std::uint32_t interfaceSubClass = 6;
inline constexpr std::uint32_t interfaceProtocol = 7;

}  // namespace usb
