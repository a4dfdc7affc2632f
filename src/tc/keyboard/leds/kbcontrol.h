// The keyboard indicator control: opens a keyboard class device and queries or sets its lock LEDs. The
// open device and the indicator block are the library's one of each, so one control is in use at a time.
#pragma once

#include <cstdint>
#include <string>

// The indicator bits.
inline constexpr std::uint8_t kbScrollLock = 1, kbNumLock = 2, kbCapsLock = 4, kbAllLeds = 7;

class kbControl {
public:
    explicit kbControl(const std::string& devicePath);
    ~kbControl();
    kbControl(const kbControl&) = delete;
    kbControl& operator=(const kbControl&) = delete;

    // The bits lit now; 0 when nothing could be read.
    std::uint8_t QueryIndicators();
    // False when the device did not open or refused the setting.
    bool SetIndicators(std::uint8_t bits);
    void AllOff() { SetIndicators(0); }
    void AllOn() { SetIndicators(kbAllLeds); }
    // Whether the device opened (the indicator calls do nothing otherwise).
    bool IsOpen() const;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

// Puts the LEDs shown when it was made back on every way out of a test (at once with restore()). Until
// then they wait in the write directory (keptIndicatorsFile): a host killed meanwhile leaves them there,
// and the next test of that keyboard puts them back before it reads what is lit.
class kbSavedIndicators {
public:
    explicit kbSavedIndicators(kbControl& control);
    ~kbSavedIndicators() { restore(); }
    kbSavedIndicators(const kbSavedIndicators&) = delete;
    kbSavedIndicators& operator=(const kbSavedIndicators&) = delete;
    void restore();

private:
    kbControl& control;
    std::string file;
    std::uint8_t bits = 0;
    bool restored = false;
};

// Where the LEDs a test found wait for the keyboard of that device path while the test has them changed;
// empty for a path that names no keyboard.
std::string keptIndicatorsFile(const std::string& devicePath);
