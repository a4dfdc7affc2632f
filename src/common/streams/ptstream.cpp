#include "common/streams/ptstream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "common/text/sourceposition.h"
#include "platform/files/fs.h"

namespace {

enum : uint8_t { tagNull = 0, tagKnown = 1, tagNewValue = 2, tagNewPointer = 3 };

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

void failDamaged(const std::string& what) { fail("Stream damaged: " + what); }

}  // namespace

// ---- indexed_pointer ----

indexed_pointer::indexed_pointer(const PointerSlot& slot, uint64_t index_)
    : object(slot.get(slot.address)), index(index_), slots{slot} {}

indexed_pointer::indexed_pointer(uint64_t index_) : index(index_) {}

indexed_pointer::indexed_pointer(const indexed_pointer& other) = default;

indexed_pointer& indexed_pointer::operator=(const indexed_pointer& other) = default;

indexed_pointer::~indexed_pointer() = default;

void indexed_pointer::addSlot(const PointerSlot& slot) {
  if (object == nullptr || slot.get(slot.address) != object) return;
  for (const PointerSlot& known : slots)
    if (known.address == slot.address) return;
  slots.push_back(slot);
}

void indexed_pointer::repoint(Persistent* newObject) {
  if (newObject == object) return;
  Persistent* previous = object;
  for (const PointerSlot& slot : slots) {
    // Only variables that still hold the previous object follow it; one that its holder has since
    // set to something else is left alone.
    Persistent* held = slot.get(slot.address);
    if (held != nullptr && held == previous && held != newObject) slot.set(slot.address, newObject);
  }
  if (created && previous) {
    if (byProxy) {
      delete static_cast<StreamProxy*>(previous)->proxyOwner;  // deletes its proxy too
    } else {
      delete previous;
    }
  }
  object = newObject;
  created = false;
  byProxy = false;
}

// ---- ptstream ----

ptstream::~ptstream() = default;

optstream& ptstream::output() {
  auto* stream = dynamic_cast<optstream*>(this);
  if (!stream) ZUN_THROW_RUNTIME("An input stream was used for writing");
  return *stream;
}

iptstream& ptstream::input() {
  auto* stream = dynamic_cast<iptstream*>(this);
  if (!stream) ZUN_THROW_RUNTIME("An output stream was used for reading");
  return *stream;
}

// ---- optstream ----

optstream::optstream() : exceptionsAtStart_(std::uncaught_exceptions()) {}

optstream::optstream(const std::string& fileName)
    : fileName_(fileName), toFile_(true), exceptionsAtStart_(std::uncaught_exceptions()) {}

optstream::~optstream() {
  // Destroyed by an exception, the stream holds part of what was meant: it must not be committed.
  if (std::uncaught_exceptions() > exceptionsAtStart_) good_ = false;
  close();
}

bool optstream::close() {
  if (closed_) return good_;
  closed_ = true;
  index_.clear();
  if (toFile_) {
    if (!good_ || !platform::writeFileAtomic(fileName_, buffer_)) good_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
  return good_;
}

void optstream::writeRaw(const void* data, size_t size) {
  // Whatever is written after close is lost, as with a closed file.
  if (closed_) return;
  buffer_.append(static_cast<const char*>(data), size);
}

void optstream::writeByte(uint8_t value) { writeRaw(&value, 1); }
void optstream::writeBool(bool value) { writeByte(value ? 1 : 0); }
void optstream::writeInt16(int16_t value) { writeRaw(&value, 2); }
void optstream::writeInt32(int32_t value) { writeRaw(&value, 4); }
void optstream::writeUInt32(uint32_t value) { writeRaw(&value, 4); }
void optstream::writeInt64(int64_t value) { writeRaw(&value, 8); }
void optstream::writeUInt64(uint64_t value) { writeRaw(&value, 8); }

void optstream::writeString(const std::string& text) {
  writeUInt32(static_cast<uint32_t>(text.size()));
  writeRaw(text.data(), text.size());
}

void optstream::writeCString(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  writeUInt32(static_cast<uint32_t>(length));
  if (length) writeRaw(text, length);
}

bool optstream::writeReference(const Persistent* key, uint8_t newTag) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    writeByte(tagKnown);
    writeUInt32(static_cast<uint32_t>(it->second));
    return true;
  }
  uint64_t index = index_.size();
  index_.emplace(key, index);
  writeByte(newTag);
  writeUInt32(static_cast<uint32_t>(index));
  return false;
}

template <class Object>
void optstream::serializeObject(Object& object) {
  try {
    object.Serialize(*this, true, 0);
  } catch (...) {
    good_ = false;
    throw;
  }
}

void optstream::writeClassName(const char* name, bool byProxy) {
  const std::string className = name ? name : "";
  if (byProxy ? !findPersistentByProxyClass(className) : !findPersistentClass(className)) {
    good_ = false;
    fail("Attempting to stream unregistered class: " + className);
  }
  writeString(className);
}

void optstream::writeObject(const Persistent& object) {
  if (writeReference(&object, tagNewValue)) return;
  writeInt32(object.GetStreamVersion());
  serializeObject(const_cast<Persistent&>(object));
}

void optstream::writeObjectPointer(const Persistent* object) {
  if (!object) {
    writeByte(tagNull);
    return;
  }
  if (writeReference(object, tagNewPointer)) return;
  writeClassName(object->GetClassName(), false);
  writeInt32(object->GetStreamVersion());
  serializeObject(const_cast<Persistent&>(*object));
}

void optstream::writeBackReference(const Persistent* object) {
  auto it = object ? index_.find(object) : index_.end();
  if (it == index_.end()) {
    writeByte(tagNull);
    return;
  }
  writeByte(tagKnown);
  writeUInt32(static_cast<uint32_t>(it->second));
}

void optstream::writeProxiedObject(const PersistentByProxy& object) {
  if (writeReference(object.proxy, tagNewValue)) return;
  writeInt32(object.GetStreamVersion());
  serializeObject(const_cast<PersistentByProxy&>(object));
}

void optstream::writeProxiedPointer(const PersistentByProxy* object) {
  if (!object) {
    writeByte(tagNull);
    return;
  }
  if (writeReference(object->proxy, tagNewPointer)) return;
  writeClassName(object->GetClassName(), true);
  writeInt32(object->GetStreamVersion());
  serializeObject(const_cast<PersistentByProxy&>(*object));
}

// ---- iptstream ----

iptstream::iptstream(const std::string& fileName) {
  if (!platform::readFile(fileName, data_)) {
    data_.clear();
    good_ = false;
  }
}

iptstream::iptstream(std::string bytes, Memory) : data_(std::move(bytes)) {}

iptstream::~iptstream() { close(); }

void iptstream::close() {
  index_.clear();
  journal_.clear();
}

iptstream::Nesting::Nesting(iptstream& stream) : stream_(stream) {
  if (stream_.nesting_ >= maxNesting) failDamaged("objects nested too deeply");
  ++stream_.nesting_;
}

iptstream::Nesting::~Nesting() { --stream_.nesting_; }

iptstream::ScratchElement::ScratchElement(iptstream& stream, bool dropped)
    : stream_(stream), firstJournal_(stream.journal_.size()), previousStart_(stream.scratchStart_), dropped_(dropped) {
  ++stream_.scratchDepth_;
  stream_.scratchStart_ = firstJournal_;
}

iptstream::ScratchElement::~ScratchElement() {
  stream_.endScratch(firstJournal_, dropped_);
  --stream_.scratchDepth_;
  stream_.scratchStart_ = previousStart_;
}

void iptstream::endScratch(size_t firstJournal, bool dropped) {
  for (size_t i = firstJournal; i < journal_.size(); ++i) {
    const JournalItem& item = journal_[i];
    auto it = index_.find(item.index);
    if (it == index_.end()) continue;
    indexed_pointer& entry = it->second;
    if (item.newEntry && (!entry.created || dropped)) {
      // The object lived in the scratch element (or dies with it): later references to it are refused
      // rather than left dangling.
      entry.object = nullptr;
      entry.slots.clear();
    } else if (item.newEntry) {
      // An instance made for a pointer inside the element lives on with the element's copy; its
      // recorded variables died with the scratch.
      entry.slots.clear();
      entry.escaped = true;
    } else {
      entry.slots.erase(std::remove_if(entry.slots.begin(), entry.slots.end(),
                                       [&](const PointerSlot& s) { return s.address == item.slotAddress; }),
                        entry.slots.end());
      entry.escaped = true;
    }
  }
  // A failed read may have dropped the journal already.
  if (journal_.size() > firstJournal) journal_.resize(firstJournal);
}

void iptstream::refuseNewObject() { fail("Invalid byte value"); }

void iptstream::failDamagedCopy() { fail("Stream damaged: an object whose copy is of another class"); }

void iptstream::readDroppedPointer() {
  const bool makes = nextRecordMakesObject();
  Persistent* object = nullptr;
  {
    ScratchElement scratch(*this, true);
    readObjectPointer(object);
  }
  if (makes) delete object;
}

PersistentByProxy* iptstream::ownerOf(Persistent* object) {
  auto* proxy = dynamic_cast<StreamProxy*>(object);
  return proxy ? proxy->proxyOwner : nullptr;
}

void iptstream::readRaw(void* data, size_t size) {
  if (size > remaining()) {
    position_ = data_.size();
    good_ = false;
    fail("Stream ends before its data");
  }
  if (size) std::memcpy(data, data_.data() + position_, size);
  position_ += size;
}

uint8_t iptstream::readByte() {
  uint8_t value = 0;
  readRaw(&value, 1);
  return value;
}

bool iptstream::readBool() { return readByte() != 0; }

uint16_t iptstream::readUInt16() {
  uint16_t value = 0;
  readRaw(&value, 2);
  return value;
}

uint32_t iptstream::readUInt32() {
  uint32_t value = 0;
  readRaw(&value, 4);
  return value;
}

uint64_t iptstream::readUInt64() {
  uint64_t value = 0;
  readRaw(&value, 8);
  return value;
}

uint32_t iptstream::readLength() {
  uint32_t length = readUInt32();
  if (length > remaining()) failDamaged("length larger than the data");
  return length;
}

uint64_t iptstream::readCount(size_t minElementSize) {
  uint64_t count = readUInt64();
  if (count > remaining() / minElementSize) failDamaged("count larger than the data");
  return count;
}

void iptstream::readString(std::string& text) {
  uint32_t length = readLength();
  text.assign(data_, position_, length);
  position_ += length;
}

std::string iptstream::readString() {
  std::string text;
  readString(text);
  return text;
}

size_t iptstream::readCString(char* buffer, size_t bufferSize) {
  uint32_t length = readLength();
  if (length > bufferSize) failDamaged("text longer than its buffer");
  readRaw(buffer, length);
  return length;
}

std::string iptstream::readClassName() { return readString(); }

indexed_pointer& iptstream::findEntry(uint64_t index) {
  auto it = index_.find(index);
  if (it == index_.end()) fail("Indexed object not found.");
  return it->second;
}

void iptstream::addEntry(const indexed_pointer& entry) {
  if (!index_.emplace(entry.index, entry).second) failDamaged("object index defined twice");
  if (scratchDepth_ > 0) journal_.push_back({entry.index, true, nullptr});
}

void iptstream::recordSlot(indexed_pointer& entry, const PointerSlot& slot) {
  size_t before = entry.slots.size();
  entry.addSlot(slot);
  if (scratchDepth_ > 0 && entry.slots.size() != before)
    journal_.push_back({entry.index, false, slot.address});
}

// The receiving object meets an object the stream already has under that index.
void iptstream::takeOver(indexed_pointer& entry, Persistent& receiver, bool byProxy) {
  if (entry.object == &receiver) return;
  // The receiver lies inside that object: copying or replacing it now would copy a half-read object
  // into a part of itself, or free it while its own record is read.
  if (entry.reading) failDamaged("an object refers to itself while it is read");
  chargeCopy(entry);
  if (byProxy) {
    PersistentByProxy* owner = ownerOf(entry.object);
    PersistentByProxy* receiverOwner = ownerOf(&receiver);
    if (!owner) fail("PersistentByProxy proxyOwner is NULL");
    if (typeid(*owner) != typeid(*receiverOwner)) failDamaged("object of another class");
    receiverOwner->Assign(*owner);
  } else {
    if (typeid(*entry.object) != typeid(receiver)) failDamaged("object of another class");
    receiver.Assign(*entry.object);
  }
  // Only an instance the stream made for a pointer record, and that is still reachable only through
  // recorded variables of the same element, may be replaced and destroyed. Any other (an object held
  // by value elsewhere, or one a scratch list element's copy still holds) stays with its holder and
  // the receiving object just takes a copy.
  if (!entry.created || entry.escaped) return;
  if (scratchDepth_ > 0) {
    bool createdHere = false;
    for (size_t i = journal_.size(); i-- > scratchStart_;)
      if (journal_[i].newEntry && journal_[i].index == entry.index) {
        createdHere = true;
        break;
      }
    if (!createdHere) return;
  }
  entry.repoint(&receiver);
}

void iptstream::readObject(Persistent& object) {
  Nesting nesting(*this);
  const size_t start = position_;
  uint8_t tag = readByte();
  if (tag == tagNewValue) {
    indexed_pointer entry(readUInt32());
    entry.object = &object;
    entry.reading = true;
    entry.firstByte = start;
    addEntry(entry);
    int32_t version = readInt32();
    object.Serialize(*this, false, version);
    finishReading(entry.index);
  } else if (tag == tagKnown) {
    indexed_pointer& entry = findEntry(readUInt32());
    if (!entry.object) fail("Indexed object pointer NULL");
    takeOver(entry, object, false);
  } else {
    fail("Invalid byte value");
  }
}

void iptstream::readProxiedObject(PersistentByProxy& object) {
  Nesting nesting(*this);
  const size_t start = position_;
  uint8_t tag = readByte();
  if (tag == tagNewValue) {
    indexed_pointer entry(readUInt32());
    entry.object = object.proxy;
    entry.reading = true;
    entry.firstByte = start;
    addEntry(entry);
    int32_t version = readInt32();
    object.Serialize(*this, false, version);
    finishReading(entry.index);
  } else if (tag == tagKnown) {
    indexed_pointer& entry = findEntry(readUInt32());
    if (!entry.object) fail("Indexed object pointer NULL");
    takeOver(entry, *object.proxy, true);
  } else {
    fail("Invalid byte value");
  }
}

void iptstream::finishReading(uint64_t index) {
  auto it = index_.find(index);
  if (it == index_.end()) return;
  it->second.reading = false;
  it->second.recordBytes = position_ - it->second.firstByte;
}

void iptstream::chargeCopy(const indexed_pointer& entry) {
  // A genuine stream names an object again only where the writer met it twice, so its copies add up
  // to a small part of the stream; copies of more than the stream itself, and a megabyte besides, are
  // damage.
  copiedBytes_ += std::max<uint64_t>(entry.recordBytes, 1);
  if (copiedBytes_ > data_.size() + copyAllowance)
    failDamaged("objects named again more often than the stream can hold them");
}

void iptstream::chargeCopyOfRecordAt(size_t position) {
  uint32_t index = 0;
  if (position + 5 > data_.size() || static_cast<uint8_t>(data_[position]) != tagKnown) return;
  std::memcpy(&index, data_.data() + position + 1, 4);
  auto it = index_.find(index);
  if (it != index_.end()) chargeCopy(it->second);
}

template <class Object>
void iptstream::readCreated(const PointerSlot& slot, uint64_t index, Object* object) {
  try {
    int32_t version = readInt32();
    object->Serialize(*this, false, version);
  } catch (...) {
    // Nothing read after this can be trusted, and entries may point into the object.
    index_.clear();
    journal_.clear();
    good_ = false;
    slot.set(slot.address, nullptr);
    delete object;
    throw;
  }
  finishReading(index);
}

void iptstream::readPointerRecord(const PointerSlot& slot, const char* typeName) {
  Nesting nesting(*this);
  const size_t start = position_;
  uint8_t tag = readByte();
  if (tag == tagNull) {
    slot.set(slot.address, nullptr);
  } else if (tag == tagKnown) {
    indexed_pointer& entry = findEntry(readUInt32());
    if (!entry.object) fail("Indexed object pointer NULL");
    if (!slot.set(slot.address, entry.object)) failDamaged(std::string("object is not a ") + typeName);
    recordSlot(entry, slot);
  } else if (tag == tagNewPointer) {
    uint64_t index = readUInt32();
    std::string className = readClassName();
    PersistentFactory factory = findPersistentClass(className);
    if (!factory) fail("Attempting to stream unregistered class: " + className);
    if (index_.count(index)) failDamaged("object index defined twice");
    Persistent* object = factory();
    if (!slot.set(slot.address, object)) {
      delete object;
      failDamaged("object of class " + className + " where another was expected");
    }
    indexed_pointer entry(slot, index);
    entry.created = true;
    entry.reading = true;
    entry.firstByte = start;
    addEntry(entry);
    readCreated(slot, index, object);
  } else {
    fail("Invalid byte value");
  }
}

void iptstream::readProxiedPointerRecord(const PointerSlot& slot) {
  Nesting nesting(*this);
  const size_t start = position_;
  uint8_t tag = readByte();
  if (tag == tagNull) {
    slot.set(slot.address, nullptr);
  } else if (tag == tagKnown) {
    indexed_pointer& entry = findEntry(readUInt32());
    if (!entry.object || !dynamic_cast<StreamProxy*>(entry.object)) fail("Indexed object pointer NULL");
    if (!ownerOf(entry.object)) fail("PersistentByProxy proxyOwner is NULL");
    if (!slot.set(slot.address, entry.object)) failDamaged("object of another class");
    // The variable itself is the slot, so a later repoint redirects it (not the owner's proxy).
    recordSlot(entry, slot);
  } else if (tag == tagNewPointer) {
    uint64_t index = readUInt32();
    std::string className = readClassName();
    PersistentByProxyFactory factory = findPersistentByProxyClass(className);
    if (!factory) fail("Attempting to stream unregistered class: " + className);
    if (index_.count(index)) failDamaged("object index defined twice");
    PersistentByProxy* object = factory();
    if (!slot.set(slot.address, object->proxy)) {
      delete object;
      failDamaged("object of class " + className + " where another was expected");
    }
    indexed_pointer entry(slot, index);
    entry.created = true;
    entry.byProxy = true;
    entry.reading = true;
    entry.firstByte = start;
    addEntry(entry);
    readCreated(slot, index, object);
  } else {
    fail("Invalid byte value");
  }
}
