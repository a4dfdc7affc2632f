// The I2C controller behind the management processor: I2C transactions travel as DWEK packets over the
// processor's command channel (the channel library "kvnci.dll"), bus segments behind engine 0 are chosen
// through a select register at the processor's I/O base, and a second channel carries the power-supply
// diagnosis and SPD transactions. Every command-channel transaction takes the cross-process lock
// "xmc_pavo_semaphore", opens the channel and closes it again on every path; the diagnosis channel stays
// open until its owner closes it, and its callers hold the lock around each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vm/mp/i2ccontroller.h"
#include "vm/mp/kvncibinding.h"

class XmlObject;

class TamselController : public I2CController {
 public:
  static constexpr std::size_t packetAreaSize = 6144;
  static constexpr std::size_t channelBufferSize = 4096;

  TamselController();
  // Reads the controller description's attributes (each defaulting to "n/a") and finds the I/O base.
  explicit TamselController(const XmlObject& description);
  // Copies the configuration and buffers; the copy opens its own channels (it starts with none).
  TamselController(const TamselController& other);
  TamselController& operator=(const TamselController& other);
  ~TamselController() override;

  // ---- I2CController ----
  std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  bool IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                       std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;

  // ---- I2C transactions on the command channel ----
  // Failures of these three are std::domain_error with the status text.
  virtual std::uint8_t ReadI2CByte(std::uint8_t bus, std::uint8_t address, std::uint8_t offset);
  virtual std::uint16_t ReadPicBytes(std::uint8_t bus, std::uint8_t address, std::uint8_t command,
                                     std::uint8_t writeCount, std::uint8_t readCount);
  virtual void WriteI2CByte(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t value);
  virtual std::uint16_t GetIOBase() const;
  // Failures of these five are ZunError.
  virtual void ReadI2CBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t* output);
  virtual void ReadEepromHalf(std::uint8_t bus, std::uint8_t address, bool upperHalf, std::uint8_t* output);
  virtual void WriteI2CBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t count, const std::uint8_t* bytes);
  virtual void WriteReadI2C(std::uint8_t bus, std::uint8_t address, std::uint8_t* output, const std::uint8_t* bytes,
                            std::uint8_t readCount, std::uint8_t writeCount);
  virtual void SendEepromPacket(const std::uint8_t* bytes);

  // ---- the command channel ----
  virtual void XmcInitialize();
  // For a processor that is restarting: waits 40 s before each of three attempts. A `canceled` that
  // turns true ends the wait within a fraction of a second, the channel not opened.
  virtual void XmcOpen(const std::function<bool()>& canceled = {});
  // Sends the caller's packet (at most 4096 bytes, as its size field says) and puts the whole 4096-byte
  // receive buffer into the caller's reply area; the reply's status is not judged.
  virtual void SendRawPacket(const std::uint8_t* request, std::uint8_t* reply);
  // Zeroes the current request behind its size, sequence and command.
  virtual void ClearRequest();
  virtual void Close();
  // True when the device acknowledges; a channel failure is a ZunError.
  virtual bool isEepromInstall(std::uint8_t bus, std::uint8_t address);

  // ---- the power-supply diagnosis channel ----
  virtual void PowerSupplyDiagnosisChannelOpen();
  virtual void PowerSupplyDiagnosisWriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t* output,
                                             const std::uint8_t* bytes, std::uint8_t readCount,
                                             std::uint8_t writeCount);
  virtual std::uint8_t PowerSupplyDiagnosisReadRegister(std::uint8_t bus, std::uint8_t address,
                                                        std::uint8_t reg);
  virtual void PowerSupplyDiagnosisWriteRegister(std::uint8_t bus, std::uint8_t address, std::uint8_t reg,
                                                 std::uint8_t value);
  virtual void PowerSupplyDiagnosisChannelClose();
  virtual void PowerSupplyDiagnosisSendReceivePacket(std::uint8_t* request, std::uint32_t sendLength,
                                                     std::uint32_t* sendStatus, std::uint8_t* reply,
                                                     std::uint32_t capacity, std::uint32_t* receiveStatus);
  virtual void PowerSupplyDiagnosisSendOnly(const std::uint8_t* packet);
  virtual void PowerSupplyDiagnosisReceiveOnly(std::uint8_t* packet, std::uint32_t capacity);

  // ---- scripts ----
  // Hands the script to the processor over the diagnosis channel and appends its answer to `output`. A
  // script longer than one packet's text is refused before anything is sent; a reply whose STATUS is not
  // 0x0000, a packet still answered "send again" after five sends and an answer that does not end are
  // ZunErrors. The debug output never shows a PASSWORD value.
  virtual void SendXmlPassThrough(const std::string& script, std::string& output);
  // One packet of a script exchange; its reply texts are appended to `output`.
  virtual void SendXmlPacket(const std::string& text, std::string& output, std::uint16_t number);

  // ---- FRU EEPROMs on the diagnosis channel ----
  // The EEPROM read as far as its header and last area say (at most 1024 bytes) and decoded as FRU XML
  // text (section 5 by default: the multi-record section); empty when the device does not answer. A
  // zero `byteOrder` sends offsets high byte first, any other value low byte first.
  virtual std::string GetFruData(std::uint8_t bus, std::uint8_t address, std::uint8_t byteOrder,
                                 const std::string& deviceName, int section);
  std::string GetFruData(std::uint8_t bus, std::uint8_t address, std::uint8_t byteOrder,
                         const std::string& deviceName);
  // Appends the property values of every mezzanine device of the slot that the configuration database
  // lists; a slot without such entries is a ZunError.
  void GetMezzanineFruData(std::uint8_t slot, std::vector<std::string>& values);

  virtual bool IsPicChecksumValid(const std::uint8_t* reply);
  virtual bool IsTransactionOk(const std::uint8_t* reply);

  // ---- Persistent ----
  std::int32_t GetStreamVersion() const override;
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override;
  Persistent* Clone() const override;

  // Exchanges the current request for a reply in the current reply, with send, receive and
  // re-creation retries.
  void SendCommand();
  // Selects the bus segment through the select register (scan-chain method only).
  void SetI2CBus(std::uint8_t bus);
  // Finds the management processor's PCI function in the PCI summary and stores its I/O base.
  void GetIOBaseAddress();

  // ---- configuration, for its users and tests ----
  const std::string& getPciId() const { return pciId; }
  std::uint8_t getBusRegister() const { return busRegister; }
  std::uint8_t getBusDigit() const { return busDigit; }
  std::uint8_t getBusSelectValue(int bus) const { return bus >= 0 && bus < 8 ? busSelect[bus] : 0; }
  std::uint8_t getSelectionMethod() const { return selectionMethod; }
  std::uint8_t getKeepMask() const { return keepMask; }
  bool isNotSlave() const { return notSlave != 0; }
  bool isNotIsolated() const { return notIsolated != 0; }
  void* getChannelHandle() const { return channelHandle; }
  void* getDiagnosisChannelHandle() const { return diagnosisHandle; }
  const std::uint8_t* getRequestBuffer() const { return requestBuffer; }
  const std::uint8_t* getReplyBuffer() const { return replyBuffer; }

 private:
  struct Transaction;
  void copyFrom(const TamselController& other);
  void resetPackets();
  void zeroReply();
  // Builds an I2C transaction request in the request buffer.
  void buildI2c(std::uint8_t engine, std::uint8_t address, std::uint8_t writeCount, std::uint8_t readCount,
                const std::uint8_t* bytes);
  std::uint32_t replyStatus() const;
  void recreateChannel(void*& handle, const char* attempt);

  std::uint16_t spareWord = 0;
  std::uint8_t requestBuffer[packetAreaSize] = {};
  std::uint8_t replyBuffer[packetAreaSize] = {};
  std::uint8_t thirdBuffer[channelBufferSize] = {};
  std::uint8_t* currentRequest = requestBuffer;
  std::uint8_t* currentReply = replyBuffer;
  std::uint16_t secondSpareWord = 0;
  std::string pciId;
  std::string secondText;
  std::uint16_t ioBase = 0;
  std::uint8_t busRegister = 0;
  std::uint8_t busDigit = 0;
  std::uint8_t busSelect[8] = {};
  std::uint8_t notSlave = 0;
  std::uint8_t notIsolated = 0;
  std::uint8_t selectionMethod = 0;
  std::uint8_t keepMask = 0;
  std::uint8_t sendBuffer[channelBufferSize] = {};
  std::uint8_t receiveBuffer[channelBufferSize] = {};
  std::uint8_t fourthBuffer[channelBufferSize] = {};
  void* channelHandle = nullptr;
  void* diagnosisHandle = nullptr;
};

namespace tamsel {
// The fixed-width hexadecimal reading of a description's texts: `digits` characters from the start,
// "0"-"9" and "A"-"F" only; any other character and any position past the end counts as 0.
std::uint32_t readHexDigits(const std::string& text, int digits);
// The first entry of the PCI summary whose "vendorID", "deviceID" and (unless `function` is -1)
// "function" properties, read as hexadecimal, are the ones given.
const XmlObject* findPciFunction(const XmlObject& summary, std::uint32_t vendor, std::uint32_t device, int function);
// A summary entry's I/O base: "BAR0" (eight digits) AND FFFCh, or when that is 0 "ioPortBaseAddress0"
// (four digits) with bit 0 cleared; `name` gets the property used.
std::uint16_t ioBaseOf(const XmlObject& entry, std::string& name);
// The text of an I2C transaction status on the command channel (empty for 0), and on the diagnosis
// channel (empty for 0 and 100).
std::string statusText(std::uint32_t status);
std::string diagnosisStatusText(std::uint32_t status);
// The text with every PASSWORD value masked: an attribute's (PASSWORD="..."), and the quoted values and
// the content of a PASSWORD element.
std::string maskedPasswords(const std::string& text);
}  // namespace tamsel

namespace vm::detail {
// Forgets the controllers' channel library, so the next use loads it again.
void resetControllerChannelLibraryForTests();
}  // namespace vm::detail
