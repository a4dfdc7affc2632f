// Texts an array controller's identify-controller reply carries for its manufacturing view: the recovery
// ROM's images. Made for one use, over the reply the controller holds.
#pragma once

#include <string>

class LaciDevice;

class ControllerPageReader {
 public:
  explicit ControllerPageReader(const LaciDevice& controller) : controller(controller) {}
  // Identify bytes 129-132 as four characters.
  std::string GetRecoveryRomInactiveRev() const;
  // The active image by the low four bits of identify byte 133, translated.
  std::string GetRecoveryRomActiveStatus() const;
  // Image A or B is active: decided on the byte, so a translated text cannot turn it bad.
  bool IsRecoveryRomActiveImageGood() const;

 private:
  const LaciDevice& controller;
};
