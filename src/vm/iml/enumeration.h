// The one iteration protocol of the property model: an owner builds a reference-counted master over one
// of its containers and constructs an Enumeration around it in storage the caller provides; the master
// goes away with the last enumeration that refers to it.
#pragma once

#include <cstdint>
#include <iterator>

template <typename T>
class EnumMaster {
 public:
  virtual ~EnumMaster() = default;
  virtual bool HasMoreElements() = 0;
  virtual T NextElement() = 0;
  virtual int32_t AddReference(int32_t delta) = 0;
};

template <typename T>
class Enumeration {
 public:
  Enumeration() = default;
  explicit Enumeration(EnumMaster<T>* master) { Attach(master); }
  Enumeration(const Enumeration&) = delete;
  Enumeration& operator=(const Enumeration&) = delete;
  virtual ~Enumeration() { Release(); }

  // Owners fill a caller's enumeration through this; an earlier master is let go.
  void Attach(EnumMaster<T>* next) {
    if (next) next->AddReference(1);
    Release();
    master = next;
  }

  // Makes `other` a copy of this one: it shares the master and holds a reference of its own.
  void ShareWith(Enumeration& other) const { other.Attach(master); }

  bool HasMoreElements() { return master && master->HasMoreElements(); }
  T NextElement() { return master->NextElement(); }

 private:
  void Release() {
    if (master) master->AddReference(-1);
    master = nullptr;
  }

  EnumMaster<T>* master = nullptr;
};

template <typename T>
class BaseMaster : public EnumMaster<T> {
 public:
  int32_t AddReference(int32_t delta) override {
    count += static_cast<uint32_t>(delta);
    uint32_t now = count;
    if (now == 0) delete this;
    return static_cast<int32_t>(now);
  }

 private:
  uint32_t count = 0;
};

template <typename C, typename T>
class ContainerEnum : public BaseMaster<T> {
 public:
  using Iterator = typename C::const_iterator;
  explicit ContainerEnum(const C& container) : current(container.begin()), end(container.end()) {}
  bool HasMoreElements() override { return current != end; }

 protected:
  Iterator current;
  Iterator end;
};

// Over a sequence: yields its elements.
template <typename V>
class SimpleContainerEnum : public ContainerEnum<V, typename V::value_type> {
 public:
  using ContainerEnum<V, typename V::value_type>::ContainerEnum;
  typename V::value_type NextElement() override { return *this->current++; }
};

// Over a map: yields the mapped values in key order.
template <typename M>
class ContainerMappedEnum : public ContainerEnum<M, typename M::mapped_type> {
 public:
  using ContainerEnum<M, typename M::mapped_type>::ContainerEnum;
  typename M::mapped_type NextElement() override { return (this->current++)->second; }
};
