// What the identity tests' tests share: an identity EEPROM of the test's own on the default processor,
// an operator who answers the prompts with given texts, runs through the framework and the debug output
// of a run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "debugcapture.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/qrb/component/qrbtestcomponent.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace identitytest {

using qrbtest::Description;
using identity::Image;

// A folder of the write directory, where a file a test writes under a name from outside may lie.
struct WriteFolder {
  explicit WriteFolder(const std::string& name) : path(platform::joinPath(identity::writeDirectory(), name)) {
    platform::makeDirectory(path);
  }
  ~WriteFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  WriteFolder(const WriteFolder&) = delete;
  WriteFolder& operator=(const WriteFolder&) = delete;
  std::string file(const std::string& name) const { return platform::joinPath(path, name); }
  std::string path;
};

// sn.txt (or another file a test reads from its path) holding `serial` in each of the ways the rule for
// files named from outside tells apart, each
// in a folder of its own: a link at the name to a sound file elsewhere, a folder out of the allowed places,
// a directory at the name, an empty file (read as no text) and a sound file. `path` is the parameter naming
// it, `refusal` the text of the "File Open Failed" a run meets ("" when the file is read), `content` its text.
class SnFiles {
 public:
  struct Case {
    std::string what, path, refusal, content;
  };
  // The file `name` in each state, its sound copy holding `content` (by default the serial number alone).
  explicit SnFiles(const std::string& serial, const std::string& name = "sn.txt", std::string content = "") {
    if (content.empty()) content = serial + "\n";
    testsupport::writeTextFile(outside_.file(name), content);
    platform::makeDirectory(inside_.file("linked"));
    std::filesystem::create_symlink(outside_.file(name), inside_.file("linked/" + name));
    std::filesystem::create_directories(inside_.file("folder/" + name));
    platform::makeDirectory(inside_.file("blank"));
    testsupport::writeTextFile(inside_.file("blank/" + name), "");
    platform::makeDirectory(inside_.file("sound"));
    testsupport::writeTextFile(inside_.file("sound/" + name), content);
    cases = {
        {"a link at the name", inside_.path + "/linked/",
         inside_.file("linked/" + name) + " cannot be read: a symbolic link, which is not followed", ""},
        {"a folder out of the allowed places", outside_.path + "/",
         outside_.file(name) + " cannot be read: not in " + namedFilePlacesText, ""},
        {"a directory at the name", inside_.path + "/folder/",
         inside_.file("folder/" + name) + " cannot be read: a directory, not a file", ""},
        {"an empty file", inside_.path + "/blank/", "", ""},
        {"a sound file", inside_.path + "/sound/", "", serial},
    };
  }
  std::vector<Case> cases;

  // The outcome of a run on `c`: its refusal, else `read` (the outcome expected of the file's text).
  static void expectOutcome(const std::string& outcome, const Case& c, const std::string& read) {
    if (c.refusal.empty()) return qrbtest::expectOutcome(outcome, read, c.what);
    qrbtest::expectOutcome(outcome, "caption=\"File Open Failed\"", c.what);
    qrbtest::expectOutcome(outcome, ">" + c.refusal + "<", c.what);
  }

 private:
  WriteFolder inside_{"snfiles"};
  testsupport::TempDir outside_{"qrbsnout"};
};

// A lower half with the serial number and the password at their places and a valid checksum; the rest
// of the identity bytes as the default has them (zeros and FFh).
inline Image lowerHalf(const std::string& serial, const std::string& password) {
  Image image{};
  for (std::size_t i = 89; i < image.size(); ++i) image[i] = 0xFF;
  std::memcpy(image.data() + identity::serialOffset, serial.data(), std::min<std::size_t>(serial.size(), 24));
  std::memcpy(image.data() + identity::passwordOffset, password.data(), std::min<std::size_t>(password.size(), 24));
  identity::storeChecksum(image);
  return image;
}

// A machine state of nothing written yet.
inline bool freshMachineState() {
  std::error_code ignored;
  std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
  return true;
}

// The default processor with the identity EEPROM's lower half as given (the upper half FFh) and nothing
// written to it yet, installed while the object lives.
class Eeprom : public qrbtest::Processor {
 public:
  explicit Eeprom(const Image& lower, const std::function<void(Description&)>& edit = {})
      : qrbtest::Processor([&](Description& d) {
          freshMachineState();
          for (auto& device : d.i2cDevices)
            if (device.bus == identity::eepromBus && device.address == identity::eepromAddress && !device.segment) {
              device.bytes.assign(lower.begin(), lower.end());
              device.bytes.resize(256, 0xFF);
            }
          if (edit) edit(d);
        }) {}
  // What the test wrote (the EEPROM, an erased log, reset accounts) does not reach the next test.
  ~Eeprom() { freshMachineState(); }
};

// The default's fourth-generation processor as its identification names it.
class XmcDevice : public TamselDevice {
 public:
  XmcDevice() : TamselDevice("xmcDevice") { SetDescription("Integrated Tevron IV"); }
};

// The lower half as the processor's channel reads it now.
inline Image currentLowerHalf() {
  Image image{};
  TamselController().ReadEepromHalf(identity::eepromBus, identity::eepromAddress, false, image.data());
  return image;
}

// The operator at the prompts: every question is kept and answered with the next text (the empty text
// once they have run out), after the operator's act (if any) at the prompt.
class Operator : public operatorfixture::Operator {
 public:
  explicit Operator(const std::vector<std::string>& typed, std::function<void()> act = {})
      : operatorfixture::Operator(std::make_unique<QRBTestComponent>()) {
    type(typed);
    onQuestion = std::move(act);
    unscripted = "";
  }
};

// A run through the framework with one try: "" when it passed, else its result document.
inline std::string runOutcome(::Test& test, const std::string& attributes) {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  const std::string result = test.Run(command);
  return XmlObject(result).getAttribute("currentState") == "passed" ? "" : result;
}

// What the debug output shows while `f` runs.
using testsupport::debugOutputOf;

}  // namespace identitytest
