// The common base of the hardware controllers (IPMI, I2C, the management processor's).
#pragma once

class Controller {
 public:
  virtual ~Controller() = default;
};
