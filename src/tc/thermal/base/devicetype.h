// The kind of a discovered device by its id, and the type name that stands for it in every XML document
// of the component.
#pragma once

#include <ostream>
#include <string>

class DeviceType {
 public:
  static constexpr int UNSUPPORTED = 55;
  DeviceType() = default;
  DeviceType(int deviceTypeID) : id_(deviceTypeID) {}  // NOLINT(google-explicit-constructor)
  int getID() const { return id_; }
  // std::invalid_argument for an id or a name not in the table; names compare exactly.
  static std::string toString(int deviceTypeID);
  static std::string toString(const DeviceType& type) { return toString(type.id_); }
  static DeviceType fromString(const std::string& typeName);

  friend bool operator==(const DeviceType& type, int id) { return type.id_ == id; }
  friend bool operator==(int id, const DeviceType& type) { return type.id_ == id; }
  friend bool operator!=(const DeviceType& type, int id) { return type.id_ != id; }
  friend bool operator!=(int id, const DeviceType& type) { return type.id_ != id; }
  friend bool operator!=(const DeviceType& a, const DeviceType& b) { return a.id_ != b.id_; }
  friend bool operator<(const DeviceType& a, const DeviceType& b) { return a.id_ < b.id_; }

 private:
  int id_ = UNSUPPORTED;
};

std::ostream& operator<<(std::ostream& out, const DeviceType& type);
