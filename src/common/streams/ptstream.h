// Binary object streams. optstream writes values and object records, iptstream reads them back with
// object identity (an object reached twice is written once) and polymorphic pointers through the class
// registry. Numbers are in the machine's byte order, with no header, padding or alignment.
//
// Reading never trusts the data: a length or count that is larger than what is left, a record nested
// deeper than any real object tree, records naming objects again (each a copy) for more than the stream
// holds, or a read past the end raises std::runtime_error instead of allocating or looping on a damaged
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/streams/persistent.h"

// Where a pointer variable lives, with the two operations the stream needs on it. The variable may be of
// any class derived from Persistent (or, for proxied slots, from PersistentByProxy), so it is reached
// through functions that know its type rather than as a Persistent**.
struct PointerSlot {
  void* address = nullptr;
  // Makes the variable point at the object (for proxied slots, at the proxy's owner); false when the
  // object is not of the variable's class.
  bool (*set)(void* address, Persistent* object) = nullptr;
  // What the variable points at, as the stream's index keys it.
  Persistent* (*get)(void* address) = nullptr;
};

// One entry of a stream's object index.
class indexed_pointer {
 public:
  // An entry for the object a pointer variable holds, with that variable as its first slot.
  indexed_pointer(const PointerSlot& slot, uint64_t index);
  // A search key: no object, no slots.
  explicit indexed_pointer(uint64_t index);
  indexed_pointer(const indexed_pointer& other);
  indexed_pointer& operator=(const indexed_pointer& other);
  virtual ~indexed_pointer();

  // Adds the variable when it points at this entry's object.
  void addSlot(const PointerSlot& slot);
  // Redirects every recorded variable to the new object and destroys the previous object, which the
  // stream created for a pointer record.
  void repoint(Persistent* newObject);

  Persistent* object = nullptr;  // not owning; for a PersistentByProxy, its StreamProxy
  uint64_t index = 0;
  std::vector<PointerSlot> slots;
  // The stream created the object for a pointer record (so it may replace and destroy it).
  bool created = false;
  // The object's own record is still being read: nothing may replace or copy it yet.
  bool reading = false;
  // The object is a StreamProxy standing for a PersistentByProxy the stream created.
  bool byProxy = false;
  // A variable holding the object was copied out of a scratch list element; the copy is not a
  // recorded slot, so the object must not be destroyed behind its back.
  bool escaped = false;
  // Where the object's record begins in the stream and, once read, how many bytes it takes: what a
  // copy of the object costs.
  uint64_t firstByte = 0;
  uint64_t recordBytes = 0;
};

class ptstream {
 public:
  virtual ~ptstream();
  virtual bool isStoring() const = 0;
  // The stream a Serialize was handed, as the direction it was called for.
  optstream& output();
  iptstream& input();
};

class optstream : public ptstream {
 public:
  // In memory; the bytes are in buffer().
  optstream();
  // To a file, created or replaced when the stream is closed (written whole, so a reader never sees
  // half a stream). A stream whose writing failed (an object threw, a class is not registered, or it
  // is destroyed by an exception) never replaces the file: the last good one stays.
  explicit optstream(const std::string& fileName);
  ~optstream() override;
  optstream(const optstream&) = delete;
  optstream& operator=(const optstream&) = delete;

  bool isStoring() const override { return true; }
  // Writes the file (if any) and drops the index; false when the file could not be written.
  bool close();
  bool good() const { return good_; }
  const std::string& buffer() const { return buffer_; }

  void writeByte(uint8_t value);
  void writeBool(bool value);
  void writeInt16(int16_t value);
  void writeInt32(int32_t value);
  void writeUInt32(uint32_t value);
  void writeInt64(int64_t value);
  void writeUInt64(uint64_t value);
  void writeString(const std::string& text);
  void writeCString(const char* text);

  template <class Container>
  void writeStringList(const Container& list) {
    writeUInt64(static_cast<uint64_t>(list.size()));
    for (const auto& text : list) writeString(text);
  }
  // Count, then each element as a record held by value.
  template <class Container>
  void writeValueVector(const Container& list) {
    writeUInt64(static_cast<uint64_t>(list.size()));
    for (const auto& element : list) writeObject(element);
  }
  // Count, then each element (a pointer) as a pointer record.
  template <class Container>
  void writeObjectList(const Container& list) {
    writeUInt64(static_cast<uint64_t>(list.size()));
    for (const auto& element : list) writeObjectPointer(element);
  }
  template <class Container>
  void writeProxiedList(const Container& list) {
    writeUInt64(static_cast<uint64_t>(list.size()));
    for (const auto& element : list) writeProxiedPointer(element);
  }

  void writeObject(const Persistent& object);
  void writeObjectPointer(const Persistent* object);
  // A link back to an object that owns the one being written (a parent, a test's device): a reference
  // when that object is in the stream already, else null, so a link never drags its owner in.
  void writeBackReference(const Persistent* object);
  void writePersistentPointer(const Persistent* object) { writeObjectPointer(object); }
  void writeProxiedObject(const PersistentByProxy& object);
  void writeProxiedPointer(const PersistentByProxy* object);
  void writeObjectByProxy(const PersistentByProxy& object) { writeProxiedObject(object); }
  void writeObjectPointerByProxy(const PersistentByProxy* object) { writeProxiedPointer(object); }

  optstream& operator<<(int16_t value) {
    writeInt16(value);
    return *this;
  }
  optstream& operator<<(int32_t value) {
    writeInt32(value);
    return *this;
  }
  optstream& operator<<(uint32_t value) {
    writeUInt32(value);
    return *this;
  }
  optstream& operator<<(int64_t value) {
    writeInt64(value);
    return *this;
  }
  optstream& operator<<(uint64_t value) {
    writeUInt64(value);
    return *this;
  }
  optstream& operator<<(const std::string& text) {
    writeString(text);
    return *this;
  }
  optstream& operator<<(const Persistent* object) {
    writeObjectPointer(object);
    return *this;
  }

 private:
  void writeRaw(const void* data, size_t size);
  // Serialize of one object; a throw marks the stream failed before it goes on.
  template <class Object>
  void serializeObject(Object& object);
  // The class name of a pointer record; one the registry cannot turn back into an object is refused
  // before anything of it is written.
  void writeClassName(const char* name, bool byProxy);
  // Writes the record head of an object: a reference to it when the stream has it already (true), else
  // the given tag and the object's new index (false), after which the caller writes the object.
  bool writeReference(const Persistent* key, uint8_t newTag);

  std::string fileName_;
  bool toFile_ = false;
  bool good_ = true;
  bool closed_ = false;
  int exceptionsAtStart_ = 0;
  std::string buffer_;
  std::map<const Persistent*, uint64_t> index_;
};

class iptstream : public ptstream {
 public:
  enum Memory { memory };
  // Reads the whole file; one that cannot be read gives a failed stream from which every read fails.
  explicit iptstream(const std::string& fileName);
  // Over bytes in memory.
  iptstream(std::string bytes, Memory);
  ~iptstream() override;
  iptstream(const iptstream&) = delete;
  iptstream& operator=(const iptstream&) = delete;

  bool isStoring() const override { return false; }
  void close();
  bool good() const { return good_; }
  size_t remaining() const { return data_.size() - position_; }

  uint8_t readByte();
  bool readBool();
  uint16_t readUInt16();
  int16_t readInt16() { return static_cast<int16_t>(readUInt16()); }
  uint32_t readUInt32();
  int32_t readInt32() { return static_cast<int32_t>(readUInt32()); }
  uint64_t readUInt64();
  int64_t readInt64() { return static_cast<int64_t>(readUInt64()); }
  void readString(std::string& text);
  std::string readString();
  // A 32-bit length and that many bytes into the caller's buffer, no terminator added; returns the
  // length. A length beyond the buffer's size is refused.
  size_t readCString(char* buffer, size_t bufferSize);

  // Appends the stored elements after those the list already holds.
  template <class Container>
  void readStringList(Container& list) {
    uint64_t count = readCount(4);
    for (uint64_t i = 0; i < count; ++i) list.push_back(readString());
  }
  template <class Container>
  void readValueVector(Container& list) {
    uint64_t count = readCount(1);
    for (uint64_t i = 0; i < count; ++i) {
      ScratchElement guard(*this);
      typename Container::value_type scratch;
      readObject(scratch);
      list.push_back(scratch);
    }
  }
  // Pointers read from the stream belong to the list's holder. `made`, when given, gets each object that
  // the list's own records made, not one they named again from earlier in the stream: what the holder
  // owns when its read fails.
  template <class Container>
  void readObjectList(Container& list, std::set<const void*>* made = nullptr) {
    uint64_t count = readCount(1);
    for (uint64_t i = 0; i < count; ++i) {
      const bool makes = nextRecordMakesObject();
      list.push_back(nullptr);
      readObjectPointer(list.back());
      if (made && makes && list.back()) made->insert(list.back());
    }
  }
  template <class Container>
  void readProxiedList(Container& list) {
    uint64_t count = readCount(1);
    for (uint64_t i = 0; i < count; ++i) {
      list.push_back(nullptr);
      readProxiedPointer(list.back());
    }
  }

  void readObject(Persistent& object);
  template <class T>
  void readObjectPointer(T*& pointer) {
    readPointerRecord(makeSlot(pointer), typeid(T).name());
  }
  // A pointer that can only refer back (null, or an object already in the stream), such as a parent
  // link: a new object there would belong to nobody, so it is refused as malformed. The pointer does
  // not own what it gets.
  template <class T>
  void readBackReference(T*& pointer) {
    if (nextRecordMakesObject()) refuseNewObject();
    readObjectPointer(pointer);
  }
  template <class T>
  void readPersistentPointer(T*& pointer) {
    readObjectPointer(pointer);
  }
  void readProxiedObject(PersistentByProxy& object);
  template <class T>
  void readProxiedPointer(T*& pointer) {
    readProxiedPointerRecord(makeProxiedSlot(pointer));
  }
  void readObjectByProxy(PersistentByProxy& object) { readProxiedObject(object); }
  template <class T>
  void readObjectPointerByProxy(T*& pointer) {
    readProxiedPointer(pointer);
  }
  // A pointer whose holder owns what it gets and deletes it, read into a variable that may be a local
  // handed on to the holder: the stream keeps no variable of it and never frees nor replaces the object
  // behind the holder's back. A record naming an object read before, which has a holder of its own,
  // gives a copy of it (its Clone), so that no object is owned twice.
  template <class T>
  void readOwnedPointer(T*& pointer) {
    const bool makes = nextRecordMakesObject();
    const size_t start = position_;
    {
      ScratchElement scratch(*this);
      readObjectPointer(pointer);
    }
    if (!pointer || makes) return;
    chargeCopyOfRecordAt(start);
    Persistent* clone = pointer->Clone();
    pointer = dynamic_cast<T*>(clone);
    if (!pointer) {
      delete clone;
      failDamagedCopy();
    }
  }
  // A pointer record whose object nobody keeps (a member the system no longer uses): an object the
  // record makes is freed, and later records naming it, or anything read inside it, are refused; one
  // it names from earlier in the stream stays with its holder.
  void readDroppedPointer();

  // Brackets reads into a variable that dies while the stream goes on (a local copied or handed on
  // afterwards, an element of a list that moves): at its end the stream forgets the variables inside,
  // refuses later records naming an object read by value inside, and leaves an object made for a
  // pointer inside to whoever took it (never freeing nor replacing it).
  class ScratchElement {
   public:
    explicit ScratchElement(iptstream& stream) : ScratchElement(stream, false) {}
    ~ScratchElement();
    ScratchElement(const ScratchElement&) = delete;
    ScratchElement& operator=(const ScratchElement&) = delete;

   private:
    friend class iptstream;
    // dropped: what the pointers inside made dies with the scratch too (readDroppedPointer).
    ScratchElement(iptstream& stream, bool dropped);
    iptstream& stream_;
    size_t firstJournal_;
    size_t previousStart_;
    bool dropped_;
  };

  iptstream& operator>>(int16_t& value) {
    value = readInt16();
    return *this;
  }
  iptstream& operator>>(uint16_t& value) {
    value = readUInt16();
    return *this;
  }
  iptstream& operator>>(int32_t& value) {
    value = readInt32();
    return *this;
  }
  iptstream& operator>>(uint32_t& value) {
    value = readUInt32();
    return *this;
  }
  iptstream& operator>>(int64_t& value) {
    value = readInt64();
    return *this;
  }
  iptstream& operator>>(uint64_t& value) {
    value = readUInt64();
    return *this;
  }
  iptstream& operator>>(std::string& text) {
    readString(text);
    return *this;
  }
  template <class T>
  iptstream& operator>>(T*& pointer) {
    readObjectPointer(pointer);
    return *this;
  }

  // Object records nest no deeper than this (each level is a C++ call frame while reading).
  static constexpr int maxNesting = 1024;
  // The record bytes of the objects that records naming them again may copy, beyond the stream's own
  // size.
  static constexpr uint64_t copyAllowance = uint64_t{1} << 20;

 private:
  template <class T>
  static PointerSlot makeSlot(T*& pointer) {
    PointerSlot slot;
    slot.address = &pointer;
    slot.set = [](void* address, Persistent* object) {
      T* typed = object ? dynamic_cast<T*>(object) : nullptr;
      if (object && !typed) return false;
      *static_cast<T**>(address) = typed;
      return true;
    };
    slot.get = [](void* address) -> Persistent* { return *static_cast<T**>(address); };
    return slot;
  }
  template <class T>
  static PointerSlot makeProxiedSlot(T*& pointer) {
    PointerSlot slot;
    slot.address = &pointer;
    slot.set = [](void* address, Persistent* object) {
      PersistentByProxy* owner = object ? ownerOf(object) : nullptr;
      T* typed = owner ? dynamic_cast<T*>(owner) : nullptr;
      if (object && !typed) return false;
      *static_cast<T**>(address) = typed;
      return true;
    };
    slot.get = [](void* address) -> Persistent* {
      T* typed = *static_cast<T**>(address);
      return typed ? static_cast<PersistentByProxy*>(typed)->proxy : nullptr;
    };
    return slot;
  }
  static PersistentByProxy* ownerOf(Persistent* object);

  [[noreturn]] static void refuseNewObject();
  [[noreturn]] static void failDamagedCopy();
  // Whether the next pointer record makes a new object (its tag, 3), rather than naming one or none.
  bool nextRecordMakesObject() const { return remaining() > 0 && static_cast<unsigned char>(data_[position_]) == 3; }
  void readRaw(void* data, size_t size);
  // A 64-bit count of elements at least minElementSize bytes long each, checked against the data left.
  uint64_t readCount(size_t minElementSize);
  uint32_t readLength();
  std::string readClassName();
  indexed_pointer& findEntry(uint64_t index);
  void addEntry(const indexed_pointer& entry);
  void recordSlot(indexed_pointer& entry, const PointerSlot& slot);
  void readPointerRecord(const PointerSlot& slot, const char* typeName);
  // Reads the members of an object just made for a pointer record. The object belongs to the stream
  // until its record is complete; when reading it fails, the variable is emptied, the object freed and
  // the index dropped (it may point into the object), and the error goes on.
  template <class Object>
  void readCreated(const PointerSlot& slot, uint64_t index, Object* object);
  void readProxiedPointerRecord(const PointerSlot& slot);
  void takeOver(indexed_pointer& entry, Persistent& receiver, bool byProxy);
  // A record naming an object read before makes a copy of it. A handful of bytes can name a large
  // object, so what the copies cost is counted against the stream's size: a damaged stream that names
  // one object over and over is refused before its copies exhaust the memory.
  void chargeCopy(const indexed_pointer& entry);
  // The same for the reference record at that position of the stream.
  void chargeCopyOfRecordAt(size_t position);
  // The object's own record is complete.
  void finishReading(uint64_t index);
  void endScratch(size_t firstJournal, bool dropped);

  struct Nesting {
    explicit Nesting(iptstream& stream);
    ~Nesting();
    iptstream& stream_;
  };

  std::string data_;
  size_t position_ = 0;
  bool good_ = true;
  int nesting_ = 0;
  std::map<uint64_t, indexed_pointer> index_;
  // Entries and slots in the order they were added, so a scratch element can take back its own.
  struct JournalItem {
    uint64_t index;
    bool newEntry;
    void* slotAddress;
  };
  std::vector<JournalItem> journal_;
  int scratchDepth_ = 0;
  size_t scratchStart_ = 0;  // journal position where the innermost scratch element began
  uint64_t copiedBytes_ = 0;  // the records of the objects copied so far, added up
};
