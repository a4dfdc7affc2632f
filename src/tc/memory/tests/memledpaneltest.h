// The factory's memory LED panel check: each colour's LEDs flash (or run in sequence) a random number of
// times and the operator says how many times they lit. The panels differ by server family: the system
// configuration names the kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"

class MemoryLedPanel {
 public:
  virtual ~MemoryLedPanel() = default;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void TurnOn(const std::string& colour) = 0;
  virtual void TurnOff() = 0;
  virtual void PlaySequence(std::uint16_t milliseconds, const std::string& colour) = 0;
  virtual std::vector<std::string> GetColors() = 0;
  // The panel's name, the same in every process, and what SaveState read: kept while a run has the
  // panel changed, for the next run to put back should its host be killed. PutBack refuses bytes of
  // another length.
  virtual std::string Key() const = 0;
  virtual std::vector<std::uint8_t> Saved() const = 0;
  virtual bool PutBack(const std::vector<std::uint8_t>& bytes) = 0;
};

// One panel whose LEDs are the bits of the I/O ports C00h-C03h.
class KelbricLedPanel : public MemoryLedPanel {
 public:
  static constexpr std::uint32_t firstPort = 0xC00;
  void SaveState() override;
  void RestoreState() override;
  void TurnOn(const std::string& colour) override;
  void TurnOff() override;
  void PlaySequence(std::uint16_t milliseconds, const std::string& colour) override;
  std::vector<std::string> GetColors() override { return {"Amber"}; }
  std::string Key() const override { return "kelbric"; }
  std::vector<std::uint8_t> Saved() const override { return {m_SavedValues, m_SavedValues + 4}; }
  bool PutBack(const std::vector<std::uint8_t>& bytes) override;

 private:
  void writeAll(std::uint8_t value);
  std::uint8_t m_SavedValues[4] = {};
};

// A panel that is one register (offset 8Ah of function 1 of a bus-0 device); each write is strobed.
class TesmoraLedPanel : public MemoryLedPanel {
 public:
  static constexpr std::uint8_t registerOffset = 0x8A;
  static constexpr std::uint8_t candidates[] = {9, 11, 13, 15};
  explicit TesmoraLedPanel(std::uint8_t device) : m_Device(device) {}
  static std::vector<std::unique_ptr<MemoryLedPanel>> FindPanels();
  std::uint8_t ReadRegister();
  void WriteRegister(std::uint8_t value);
  void Pulse(std::uint16_t milliseconds, std::uint8_t on, std::uint8_t off);
  void SaveState() override;
  void RestoreState() override;
  void TurnOn(const std::string& colour) override;
  void TurnOff() override;
  void PlaySequence(std::uint16_t milliseconds, const std::string& colour) override;
  std::vector<std::string> GetColors() override { return {"Green", "Amber"}; }
  std::string Key() const override { return "tesmora" + std::to_string(m_Device); }
  std::vector<std::uint8_t> Saved() const override { return {m_SavedValue}; }
  bool PutBack(const std::vector<std::uint8_t>& bytes) override;

 private:
  std::uint8_t m_Device;
  std::uint8_t m_SavedValue = 0;
};

// The machine's panels, as its system configuration entry names their kind; empty when it names none.
std::vector<std::unique_ptr<MemoryLedPanel>> CreateMemoryLedPanels();

// Puts back what a host killed in a run left kept of the panels, unless a live run holds `device` (the
// panels' device); the kept line goes once it is back.
void PutBackLedPanelsAKilledRunLeft(Device* device);

class MemoryLedPanelTest : public Test {
 public:
  static constexpr const char* className = "MemoryLedPanelTest";
  MemoryLedPanelTest() = default;
  explicit MemoryLedPanelTest(Device* device) : Test("ledPanelTest", device) {}
  MemoryLedPanelTest(const MemoryLedPanelTest& other) : Test(other) {}

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new MemoryLedPanelTest(*this); }
  bool LocksDevice() const override { return false; }
  // It saves the panels' contents, flashes them and leaves them dark between the questions, then writes
  // the contents back: a run beside it would save the dark panels and leave them so.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  // False when the run was canceled at the question before the LEDs show.
  bool showColour(std::vector<std::unique_ptr<MemoryLedPanel>>& panels, const std::string& colour, std::uint32_t count,
                  const std::vector<std::string>& answers);

  EnumerationParameter ledPattern;
  NumericParameter<uint64_t> maxCycles;
  NumericParameter<uint64_t> onDuration;
};
