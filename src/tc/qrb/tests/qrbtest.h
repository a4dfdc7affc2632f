// The common shape of the management-processor tests: identity and copies by class, parameters read from
// the run command and described in the catalog element.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>
#include <new>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/xmc/xmctest.h"

class QRBDevice;
class XMCclass;

template <class Self, class Base = XMCTest>
class QrbTest : public Base {
 public:
  using Base::Base;

  void Assign(const Persistent& other) override { assignSameClass(static_cast<Self*>(this), other); }
  const char* GetClassName() const override { return Self::className; }
  Persistent* Clone() const override { return new (std::nothrow) Self(static_cast<const Self&>(*this)); }
  // Their catalog bools are read as "1" or "true" in any letter case (booleanParameter).
  bool ReadsTrueWord(const std::string&) const override { return true; }
};

namespace qrbtests {

// One `parameter` child of a catalog element: its attributes in the order given (caption and
// description translated when the element is built).
struct CatalogParameter {
  const char* name;
  std::vector<std::pair<const char*, const char*>> attributes;
};
// The framework's catalog element with the parameters appended.
std::string catalogWithParameters(const std::string& frameworkElement, const std::vector<CatalogParameter>& parameters);

// The test's device as the older board; ZunError with the test's caption when it is another.
QRBDevice& boardOf(Test& test, const char* caption);

// One exchange with the processor whose reply status must be 0: a refused request carries no results, so
// it fails the test with `caption` and "<what>: <status>" instead of reading the zeros of its reply.
void processorRequest(XMCclass& xmc, const std::uint8_t* request, std::uint8_t* reply, const std::string& caption,
                      const char* what);

// Waits `milliseconds` in short slices; false, at once, when the test's run is canceled (a whole wait
// would outlast the host's grace after a cancel).
bool pauseUnlessCanceled(const Test& test, std::uint64_t milliseconds);

// "1" or "true" in any case; anything else, the empty text included, is false. A missing attribute
// takes the default.
bool booleanParameter(const XmlObject& command, const char* name, const char* defaultValue);
// A whole decimal number (std::invalid_argument from the number parser otherwise).
std::uint32_t numberParameter(const XmlObject& command, const char* name, const char* defaultValue);

// Little-endian fields of the tests' packets.
void put16(std::uint8_t* bytes, std::size_t offset, std::uint16_t value);
std::uint16_t get16(const std::uint8_t* bytes, std::size_t offset);
std::uint32_t get32(const std::uint8_t* bytes, std::size_t offset);

}  // namespace qrbtests
