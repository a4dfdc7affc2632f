// A value that may be absent. It may be read only after isValid has been asked: reading without that
// question is a programming error and throws even when a value is held, so every caller keeps to the
// test-then-read pattern.
#pragma once

#include <ostream>
#include <stdexcept>

#include <boost/scoped_ptr.hpp>

template <typename T>
class Optional {
 public:
  Optional() : tested_(false) {}
  Optional(const Optional& other) : tested_(false) {
    if (other.value_) value_.reset(new T(*other.value_));
  }

  Optional& operator=(const T& value) {
    // The copy is made before the old value goes: a value taken from the held one stays sound.
    replace(&value);
    return *this;
  }
  Optional& operator=(const Optional& other) {
    // Copy first, then drop the old value: assigning an Optional to itself keeps what it holds.
    replace(other.value_.get());
    return *this;
  }

  bool isValid() {
    tested_ = true;
    return hasValue();
  }
  bool hasValue() const { return value_.get() != nullptr; }
  // The held value or null, for output: neither needs nor sets the tested flag.
  const T* heldValue() const { return value_.get(); }

  operator T&() const { return value(); }  // NOLINT(google-explicit-constructor)
  T& value() const {
    if (!tested_) throw std::logic_error("Optional<T> type conversion called without testing object for validity");
    if (!value_) throw std::logic_error("Optional<T> type conversion called with invalid object");
    return *value_;
  }

 private:
  // Holds a copy of *value (nothing for null), untested; a failed copy leaves it empty.
  void replace(const T* value) {
    tested_ = false;
    T* copy = nullptr;
    try {
      if (value) copy = new T(*value);
    } catch (...) {
      value_.reset();
      throw;
    }
    value_.reset(copy);
  }

  boost::scoped_ptr<T> value_;
  bool tested_;
};

// The number held (not the character of that code), or "invalid".
inline std::ostream& operator<<(std::ostream& out, const Optional<unsigned char>& value) {
  if (const unsigned char* held = value.heldValue()) return out << static_cast<unsigned>(*held);
  return out << "invalid";
}
