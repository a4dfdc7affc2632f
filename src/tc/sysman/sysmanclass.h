// The identity and copy operations every class of the system-management library shares: it names
// itself by its class-name literal (the key of its persistence registration), clones itself with its copy
// constructor (null when memory runs out) and assigns itself from another object of exactly its class by
// destroying itself in place and copy-constructing from the other; anything else, itself included, is
// ignored. Devices also answer their device class word, tests whether they lock their device.
//
//   class FanSlotDevice : public SysManDevice<FanSlotDevice, Device> {
//    public:
//     static constexpr const char* className = "FanSlotDevice";
//     static constexpr const char* deviceClass = "fanSlot";
//     ...
//   };
//   ZUN_REGISTER_PERSISTENT(FanSlotDevice);   // in its .cpp
//
// A test gives `static constexpr bool locksDevice`. A class that adds members streams its base first
// (Base::Serialize with the same stream and direction, version 0), then its members in declaration order.
#pragma once

#include <new>
#include <string>

#include "common/streams/persistent.h"
#include "tc/framework/parameters/parameter.h"

template <class Self, class Base>
class SysManClass : public Base {
 public:
  using Base::Base;

  void Assign(const Persistent& other) override { assignSameClass(static_cast<Self*>(this), other); }
  const char* GetClassName() const override { return Self::className; }
  Persistent* Clone() const override { return new (std::nothrow) Self(static_cast<const Self&>(*this)); }
};

template <class Self, class Base>
class SysManDevice : public SysManClass<Self, Base> {
 public:
  using SysManClass<Self, Base>::SysManClass;

  std::string GetDeviceClass() const override { return Self::deviceClass; }
};

template <class Self, class Base>
class SysManTest : public SysManClass<Self, Base> {
 public:
  using SysManClass<Self, Base>::SysManClass;

  bool LocksDevice() const override { return Self::locksDevice; }
};
