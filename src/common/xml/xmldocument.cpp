// The node classes, the writer and document files.
#include "common/xml/xmldocument.h"
#include "common/xml/xmlnodearena.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>

#include "common/config/fileutils.h"
#include "common/config/scrambler.h"
#include "common/text/sourceposition.h"
#include "platform/files/error_text.h"
#include "platform/files/fs.h"

namespace xml {

namespace {

// Escape tables, laid down at build time: null where the byte is copied.
struct EscapeTables {
  // Both tables are indexed by the byte as an unsigned char. The two quote characters have an
  // entry in this one alone, since element text does not stand between quotes.
  const char* attribute[256] = {};
  const char* text[256] = {};
  constexpr EscapeTables() {
    set('<', "&lt;", "&lt;");
    set('>', "&gt;", "&gt;");
    set('&', "&amp;", "&amp;");
    set('\'', "&apos;", nullptr);
    set('"', "&quot;", nullptr);
    set('\n', "&#10;", "&#10;");
    set('\r', "&#13;", "&#13;");
    set('\t', "&#09;", "&#09;");
    set('`', "&#96;", "&#96;");
  }
  // A null in either column means that the byte is copied unchanged there, as for a quote in text.
  constexpr void set(unsigned char c, const char* inAttribute, const char* inText) {
    attribute[c] = inAttribute;
    text[c] = inText;
  }
};
constexpr EscapeTables escapes;

// Copies the input in runs: run marks the first byte not yet copied, and the stretch from there
// goes out whenever a byte needs another form. For a less-than sign between a and b, the a is
// flushed, the reference follows, and the last append brings the b.
void appendEscaped(std::string& out, const std::string& in, const char* const* table) {
  const char* p = in.data();
  const char* end = p + in.size();
  const char* run = p;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (table[c]) {
      out.append(run, p);
      out += table[c];
      run = ++p;
    } else if (c < 0x20 || c >= 0x80) {
      // Control bytes and bytes from 0x80 up may need the bytes after them to be judged. The call
      // returns how many bytes it used, at least one, so the loop moves on; a sequence cut off by
      // the end of the string stops at its terminating zero.
      out.append(run, p);
      p += appendCarriedCharacter(out, p);
      run = p;
    } else {
      ++p;
    }
  }
  out.append(run, end);
}

}  // namespace

std::string escapeAttributeValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  appendEscaped(out, value, escapes.attribute);
  return out;
}

std::string escapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, escapes.text);
  return out;
}

namespace {

// True when the complete sequence of `length` bytes is the shortest UTF-8 form of a character that
// XML 1.0 allows.
bool isCarriableSequence(const unsigned char* bytes, std::size_t length) {
  // Forms of five and six bytes lie beyond what XML allows, and the table of shortest forms below
  // ends at four.
  if (length > 4) return false;
  // The lead byte of a form of n bytes gives its low 7 - n bits and each further byte six more: C3
  // BC gives 3 and 3C, together FC.
  std::uint32_t value = bytes[0] & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (bytes[i] & 0x3Fu);
  static const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table holds the smallest value that needs so many bytes. C0 AF decodes to 2F, which is
  // below 80 and would fit in one byte, so it is refused. The callers pass lengths from 2 up.
  if (value < shortest[length]) return false;
  // This leaves out the surrogates D800 to DFFF, the values FFFE and FFFF, and what lies above
  // 10FFFF.
  return (value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
}

}  // namespace

// Comments and CDATA sections know no character references, so a byte that cannot stand there
// becomes a question mark instead. The size of the string bounds the loop, so a zero byte inside
// is replaced too and does not end the copy.
void appendCarriedRawText(std::string& out, const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out += c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    // The number of leading one bits in the first byte is the length of its sequence: E2 is
    // 11100010 in bits, so three bytes.
    std::size_t ones = 0;
    while (ones < 8 && (c & (0x80u >> ones))) ++ones;
    // k counts the bytes that belong together and stops at the end of the text or at the first
    // byte that is no continuation.
    std::size_t k = 1;
    while (ones >= 2 && k < ones && i + k < text.size() && (bytes[i + k] & 0xC0) == 0x80) ++k;
    if (ones >= 2 && k == ones && isCarriableSequence(bytes + i, ones)) {
      out.append(text, i, ones);
      i += ones;
    } else {
      // One byte is replaced and the loop goes on with the next, so a good character behind a
      // broken sequence survives: C3 followed by A gives a question mark and then A.
      out += '?';
      ++i;
    }
  }
}

// Appends the character that starts at bytes and returns how many input bytes it took. The input
// must end in a zero byte, as the look ahead for continuation bytes relies on it.
std::size_t appendCarriedCharacter(std::string& out, const char* bytes) {
  const auto c = static_cast<unsigned char>(bytes[0]);
  // XML 1.0 does not allow these control characters even as references, so a question mark takes
  // their place.
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
    out += '?';
    return 1;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return 1;
  }
  // Texts hold UTF-8 whatever the document declares: a whole sequence stands as it is (a reference per
  // byte would read back as other characters: "\xC3\xBC" as U+00C3 U+00BC), a stray byte is its reference.
  return appendUtf8OrCharRef(out, bytes);
}

// There are three outcomes from 0x80 up: a sequence XML can carry is copied whole, a complete one
// with a forbidden value turns into question marks, and a byte that starts no complete sequence
// becomes a decimal reference. The result is the number of input bytes used.
std::size_t appendUtf8OrCharRef(std::string& out, const char* bytes) {
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) {
    out += static_cast<char>(lead);
    return 1;
  }
  std::size_t ones = 0;
  while (ones < 8 && (lead & (0x80u >> ones))) ++ones;
  if (ones >= 2 && ones <= 6) {
    std::size_t k = 1;
    // A zero byte is no continuation byte, so this never reads past the end of the text.
    while (k < ones && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) ++k;
    if (k == ones) {
      // A forbidden value keeps its length in bytes: ED A0 80 decodes to the surrogate D800 and
      // gives three question marks.
      if (isCarriableSequence(reinterpret_cast<const unsigned char*>(bytes), ones))
        out.append(bytes, ones);
      else
        out.append(ones, '?');
      return ones;
    }
  }
  // The lead byte is at least 128 here, so the number has exactly three digits; with the three
  // signs around it and the terminating zero that makes seven bytes.
  char reference[8];
  std::snprintf(reference, sizeof reference, "&#%03d;", lead);
  out += reference;
  return 1;
}

// ---- attribute names

namespace {
// The one object of a kind that code running during exit may still use: made on first use in static
// storage and never destroyed, but told to `close()` when static objects go (at exit, or when a library
// that holds this code is unloaded).
template <typename T>
T& closedAtExit() {
  // The object lives in raw bytes, for which no destructor runs at exit, so a reference handed out
  // earlier still leads to a live object after close().
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const instance = ::new (static_cast<void*>(storage)) T;
  // This static is made after the object, so close() runs at exit only if the object was ever
  // made.
  static const struct Closer {
    ~Closer() { instance->close(); }
  } closer;
  return *instance;
}

// The names the agent itself writes most, one entry each, so the attributes it builds with them take
// no entry of their own. Each entry holds a reference from here until the program ends or the library
// that holds this code is unloaded; the entries are on the heap, so an attribute copied elsewhere keeps
// its name after that.
constexpr const char* commonNameTexts[] = {
    "name",    "caption",   "value", "description", "class",    "type",    "id",       "techDetail",
    "hexData", "component", "state", "device",      "category", "version", "encoding", "compareResult"};

class CommonNames {
 public:
  // The count of 1 is the table's own reference, which close() gives up.
  CommonNames() {
    for (std::size_t i = 0; i < std::size(entries_); ++i) entries_[i] = new SharedName{commonNameTexts[i], 1};
  }

  // The entry with a reference for the caller, or null.
  SharedName* find(const char* text, std::size_t length) {
    // Match and new reference happen under one lock, so close() cannot delete the entry between
    // the two.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return nullptr;
    for (SharedName* entry : entries_) {
      if (entry->text.size() == length && std::memcmp(entry->text.data(), text, length) == 0) {
        // Relaxed order is enough: the table's own reference keeps the entry alive while the lock
        // is held.
        entry->refs.fetch_add(1, std::memory_order_relaxed);
        return entry;
      }
    }
    return nullptr;
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // From here on find() no longer touches the entries, whose pointers may lead to deleted ones
    // after the loop below.
    closed_ = true;
    // An entry that an attribute still uses has a count above 1 and stays; a count that falls from
    // 1 to 0 means the table was the last user.
    for (SharedName* entry : entries_)
      if (entry->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete entry;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  SharedName* entries_[std::size(commonNameTexts)];
};

// In static storage and never destroyed, as attributes in static storage may still be made during exit;
// closed then (they get entries of their own).
CommonNames& commonNames() { return closedAtExit<CommonNames>(); }

}  // namespace

// An empty name gets no entry. A common one shares the table's entry, with a reference already
// counted by find(); any other gets an entry of its own with a count of 1.
AttributeName::AttributeName(std::string text) {
  if (text.empty()) return;
  entry_ = commonNames().find(text.data(), text.size());
  if (!entry_) entry_ = new SharedName{std::move(text), 1};
}

void AttributeName::destroy(SharedName* entry) noexcept { delete entry; }

std::ostream& operator<<(std::ostream& out, const AttributeName& name) { return out << name.str(); }

// ---- XmlAttribute

XmlAttribute::XmlAttribute(std::string name, std::string value)
    : name(AttributeName(std::move(name))), value(std::move(value)) {}
XmlAttribute::XmlAttribute(AttributeName name, std::string value) : name(std::move(name)), value(std::move(value)) {}
// The owner is not copied: it points to the tag that holds the attribute, and that tag sets it for
// the attributes in its own list.
XmlAttribute::XmlAttribute(const XmlAttribute& other) : name(other.name), value(other.value) {}
// The owner stays as it is, since the attribute stays in its tag and merely takes another name and
// value.
XmlAttribute& XmlAttribute::operator=(const XmlAttribute& other) {
  name = other.name;
  value = other.value;
  return *this;
}
XmlAttribute::~XmlAttribute() = default;

void XmlAttribute::write(std::ostream& out) const {
  std::string text = " ";
  text += name.str();
  text += "=\"";
  appendEscaped(text, value, escapes.attribute);
  text += '"';
  // One unformatted write, so a width or fill set on the stream does not alter the text.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The part before the first colon: xml for xml:lang, and an empty string for a name without a
// colon.
std::string XmlAttribute::getPrefix() const {
  const std::string& text = name.str();
  auto colon = text.find(':');
  return colon == std::string::npos ? std::string() : text.substr(0, colon);
}

std::string XmlAttribute::getNamespaceUri() const {
  std::string prefix = getPrefix();
  if (prefix == "xmlns") return "xmlns";
  // Declarations are looked up from the owning tag outwards, so an attribute that belongs to no
  // tag has nowhere to look.
  if (!owner) return {};
  return prefix.empty() ? owner->getDefaultNamespaceUri() : owner->lookupNamespaceUri(prefix);
}

// ---- node blocks

namespace {
// Node blocks given back, kept by size for the next parse: handing them to the heap only has it give the
// pages back to the system and fault them in again for the next document, and every large request has it
// sort its small free chunks first.
class BlockCache {
 public:
  // An upper bound of 64 MB on what the cache holds in total; a block that would pass it is
  // refused.
  static constexpr std::size_t maxBytes = 64u << 20;
  static constexpr std::size_t smallest = NodeArena::minChunk;
  static constexpr int sizes = NodeArena::chunkSizes;

  // The size must be one of the doubled sizes from smallest up, because a block in a list is
  // handed out as having the size asked for. Returns null when that list is empty.
  void* take(std::size_t size) {
    const int index = indexOf(size);
    std::lock_guard<std::mutex> lock(mutex_);
    Free* block = first_[index];
    if (!block) return nullptr;
    first_[index] = block->next;
    bytes_ -= size;
    return block;
  }

  // On true the cache owns the block; on false it still belongs to the caller, who has to free it.
  bool keep(void* memory, std::size_t size) {
    const int index = indexOf(size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || bytes_ + size > maxBytes) return false;
    // The link is written into the kept block itself, so keeping one needs no further memory. The
    // former head of the list becomes the next one.
    first_[index] = ::new (memory) Free{first_[index]};
    bytes_ += size;
    return true;
  }

  // Unlike close(), this leaves the cache open, and blocks given back later are kept again.
  void drain() {
    std::lock_guard<std::mutex> lock(mutex_);
    freeKept();
  }

  // At the end of the program or of the library that holds the cache: what it keeps goes back to the
  // heap, and it keeps nothing after.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    freeKept();
    closed_ = true;
  }

 private:
  // The mutex must be held by the caller, as both callers do.
  void freeKept() {
    for (Free*& first : first_) {
      while (first) {
        // The link lies in the block about to be freed, so it is read first.
        Free* next = first->next;
        ::operator delete(static_cast<void*>(first));
        first = next;
      }
    }
    bytes_ = 0;
  }

  // List 0 is for the smallest size and each further one for twice the size before: four times the
  // smallest gives index 2. A size above the largest falls into the last list.
  static int indexOf(std::size_t size) {
    int index = 0;
    while (index < sizes - 1 && (smallest << index) < size) ++index;
    return index;
  }
  struct Free {
    Free* next;
  };
  std::mutex mutex_;
  Free* first_[sizes] = {};
  std::size_t bytes_ = 0;
  bool closed_ = false;
};
// In static storage and never destroyed: documents in static storage may still give blocks back during
// exit. Closed at exit (or when a library that holds it is unloaded), so no kept block outlives it.
BlockCache& blockCache() { return closedAtExit<BlockCache>(); }
}  // namespace

void releaseCachedNodeBlocks() { blockCache().drain(); }

// Gives back the chunks alone and runs no destructor of a node in them; the nodes must be gone by
// now.
NodeArena::~NodeArena() {
  for (Chunk* chunk = first_; chunk;) {
    // Read before keep(), which writes its own link over the start of the chunk.
    Chunk* next = chunk->next;
    if (!blockCache().keep(chunk, chunk->size)) ::operator delete(static_cast<void*>(chunk));
    chunk = next;
  }
}

// Starts a new chunk with room for size bytes behind its header; what is left of the current chunk
// is given up. The size and the header together must fit in maxChunk, as no larger chunk is made.
void NodeArena::grow(std::size_t size) {
  while (chunkSize_ < maxChunk && chunkSize_ - sizeof(Chunk) < size) chunkSize_ *= 2;
  void* memory = blockCache().take(chunkSize_);
  if (!memory) memory = ::operator new(chunkSize_);
  // The header names the arena, which lets operator delete get from a node's chunk back to the
  // arena.
  auto* chunk = ::new (memory) Chunk{this, nullptr, chunkSize_};
  (current_ ? current_->next : first_) = chunk;
  current_ = chunk;
  next_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
  end_ = reinterpret_cast<char*>(chunk) + chunkSize_;
  // The next chunk is twice as large, up to the limit, so a large document needs few of them.
  if (chunkSize_ < maxChunk) chunkSize_ *= 2;
}

namespace {
// The node whose destructors have just run, and its block: what the class's operator delete needs next.
struct DyingNode {
  // The destructor of XmlObject fills both fields, and the operator delete that follows it in the
  // same thread reads them.
  const void* node = nullptr;
  void* chunk = nullptr;
};
// One record per thread, so nodes deleted in several threads at once do not overwrite each
// other's.
thread_local DyingNode dying;
}  // namespace

void* XmlElement::operator new(std::size_t size) { return ::operator new(size); }

void XmlElement::operator delete(void* p, std::size_t) noexcept {
  // The address must match, since the record may be that of an earlier node that was destroyed
  // without a delete, such as a local variable.
  if (p && dying.node == p && dying.chunk) {
    NodeArena* arena = NodeArena::ofChunk(dying.chunk);
    // Emptied so that a later object at the same address is not taken for this one. The memory
    // itself stays in its chunk, and the arena merely loses one hold.
    dying = DyingNode();
    arena->release();
    return;
  }
  ::operator delete(p);
}

void* allocateNodeStorage(std::size_t bytes) { return NodeArena::heapStorage(bytes); }

void freeNodeStorage(void* storage) noexcept {
  if (storage) NodeArena::freeStorage(storage);
}

// ---- XmlObject

XmlObject::~XmlObject() {
  // This destructor runs after those of the derived classes. It has to note the chunk now, because
  // once it ends the object's fields can no longer be read.
  dying.node = this;
  // The offset is the distance from the start of the chunk. The chunk's header stands at its
  // start, so 0 is free to mean a node outside any arena.
  dying.chunk = arenaOffset_ ? reinterpret_cast<char*>(this) - arenaOffset_ : nullptr;
}

// Cuts the link upwards and leaves the child list of the former parent as it is.
void XmlObject::clear() { parent_ = nullptr; }

XmlElement* XmlObject::asElement() { return isElement() ? static_cast<XmlElement*>(this) : nullptr; }
const XmlElement* XmlObject::asElement() const {
  return isElement() ? static_cast<const XmlElement*>(this) : nullptr;
}

// Climbs to the topmost node. The result is null when that node is no element, as for a comment
// that stands alone.
XmlElement* XmlObject::getRootElement() {
  XmlObject* node = this;
  while (node->parent_) node = node->parent_;
  return node->asElement();
}

const XmlElement* XmlObject::getRootElement() const { return const_cast<XmlObject*>(this)->getRootElement(); }

XmlDocument* XmlObject::getDocument() {
  XmlElement* root = getRootElement();
  // The cast rests on the kind; a tree whose top is a plain element has no document.
  return root && root->kind() == NodeKind::Document ? static_cast<XmlDocument*>(root) : nullptr;
}

const XmlDocument* XmlObject::getDocument() const { return const_cast<XmlObject*>(this)->getDocument(); }

// The number of ancestors, so 0 for a topmost node. It is counted anew on each call, which is why
// the writer passes the depth down instead of asking every node.
int XmlObject::getDepth() const {
  int depth = 0;
  for (const XmlObject* node = parent_; node; node = node->parent_) ++depth;
  return depth;
}

// A node inside a tree is written with the indent it has there, also when written alone.
void XmlObject::writeTo(std::string& out) const { writeAt(out, getDepth()); }

void XmlObject::writeIndent(std::string& out, int depth) const {
  // The first child of an element with text continues the text's line.
  if (parent_ && !parent_->getText().empty() && !parent_->children_.empty() && parent_->children_.front() == this)
    return;
  out.append(2 * static_cast<std::size_t>(depth), ' ');
}

namespace {
// The text is built in full before the stream is touched, and then goes out in one unformatted
// write.
void writeThrough(std::ostream& out, const XmlObject& node) {
  std::string text;
  node.writeTo(text);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
}  // namespace

std::ostream& writeNode(std::ostream& out, const XmlObject& node) {
  node.write(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const XmlObject& node) { return writeNode(out, node); }

// ---- XmlTagObject

XmlTagObject::XmlTagObject(NodeKind kind, std::string name) : XmlObject(kind), name_(std::move(name)) {}

XmlTagObject::XmlTagObject(const XmlTagObject& other)
    : XmlObject(other), name_(other.name_), attributes_(other.attributes_) {
  // The copied attributes come without an owner of their own, so they are bound to this tag.
  relinkAttributes();
}

XmlTagObject& XmlTagObject::operator=(const XmlTagObject& other) {
  XmlObject::operator=(other);
  if (this != &other) copyTagFrom(other);
  return *this;
}

// Replaces name and attributes and leaves the parent alone, so it also serves copies that must not
// join the other's tree.
void XmlTagObject::copyTagFrom(const XmlTagObject& other) {
  name_ = other.name_;
  attributes_ = other.attributes_;
  relinkAttributes();
}

XmlTagObject::~XmlTagObject() = default;

void XmlTagObject::clear() {
  XmlObject::clear();
  name_.clear();
  attributes_.clear();
}

bool XmlTagObject::isEmpty() const { return name_.empty() && attributes_.empty(); }

void XmlTagObject::relinkAttributes() {
  for (auto& attribute : attributes_) attribute.owner = this;
}

void XmlTagObject::relink() { relinkAttributes(); }

// An attribute that exists keeps its place and gets the new value; a new one goes to the end. The
// written order of attributes is therefore the order in which they were first set.
AttributeIterator XmlTagObject::setAttribute(const std::string& name, const std::string& value) {
  auto it = findAttribute(name);
  if (it != attributes_.end()) {
    it->value = value;
    return it;
  }
  attributes_.emplace_back(AttributeName(name), value).owner = this;
  return attributes_.end() - 1;
}

AttributeIterator XmlTagObject::setStringAttribute(const std::string& name, const std::string& value) {
  return setAttribute(name, value);
}

AttributeIterator XmlTagObject::setBoolAttribute(const std::string& name, bool value) {
  return setAttribute(name, value ? "1" : "0");
}

AttributeIterator XmlTagObject::setIntAttribute(const std::string& name, long long value, int base) {
  char text[32];
  if (base == 8 || base == 16) {
    // Negating the smallest long long would overflow, so the magnitude is taken in unsigned
    // arithmetic and the sign is written apart: -255 in base 16 gives -ff. The longest result, 22
    // octal digits with a sign, fits the buffer.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::snprintf(text, sizeof text, base == 8 ? "%s%llo" : "%s%llx", value < 0 ? "-" : "", magnitude);
  } else {
    std::snprintf(text, sizeof text, "%lld", value);
  }
  return setAttribute(name, text);
}

std::string XmlTagObject::getAttribute(const std::string& name, const std::string& defaultValue) const {
  const std::string* value = findAttributeValue(name);
  return value ? *value : defaultValue;
}

// Names are compared exactly, case included. The pointer leads into the attribute itself, so it
// must not be used once the attribute is changed or removed; null means that there is none.
const std::string* XmlTagObject::findAttributeValue(const std::string& name) const {
  for (const auto& attribute : attributes_)
    if (attribute.getName() == name) return &attribute.value;
  return nullptr;
}

bool XmlTagObject::hasAttribute(const std::string& name) const { return findAttributeValue(name) != nullptr; }

// Gives the end of the list when the name is absent, which the callers must test before they use
// the result.
AttributeIterator XmlTagObject::findAttribute(const std::string& name) {
  auto it = attributes_.begin();
  while (it != attributes_.end() && it->getName() != name) ++it;
  return it;
}

ConstAttributeIterator XmlTagObject::findAttribute(const std::string& name) const {
  auto it = attributes_.begin();
  while (it != attributes_.end() && it->getName() != name) ++it;
  return it;
}

// The result is the position after the removed attribute, so a loop can go on from there, or the
// end when nothing had that name.
AttributeIterator XmlTagObject::removeAttribute(const std::string& name) {
  auto it = findAttribute(name);
  if (it == attributes_.end()) return it;
  return attributes_.erase(it);
}

void XmlTagObject::writeAttributes(std::string& out) const {
  for (const auto& attribute : attributes_) {
    out += ' ';
    out += attribute.getName();
    out += "=\"";
    appendEscaped(out, attribute.value, escapes.attribute);
    out += '"';
  }
}

std::string XmlTagObject::getPrefix() const {
  auto colon = name_.find(':');
  return colon == std::string::npos ? std::string() : name_.substr(0, colon);
}

// The nearest declaration wins, starting with this tag itself; an inner one hides an outer one for
// the same prefix. Without one the result is empty.
std::string XmlTagObject::lookupNamespaceUri(const std::string& prefix) const {
  const std::string key = "xmlns:" + prefix;
  for (const XmlTagObject* node = this; node; node = node->getParent())
    if (const std::string* value = node->findAttributeValue(key)) return *value;
  return {};
}

std::string XmlTagObject::getDefaultNamespaceUri() const {
  for (const XmlTagObject* node = this; node; node = node->getParent())
    if (const std::string* value = node->findAttributeValue("xmlns")) return *value;
  return {};
}

// An unprefixed tag takes the nearest default namespace; a prefixed one needs a declaration for
// just that prefix.
std::string XmlTagObject::getNamespaceUri() const {
  std::string prefix = getPrefix();
  return prefix.empty() ? getDefaultNamespaceUri() : lookupNamespaceUri(prefix);
}

std::string XmlTagObject::lookupPrefix(const std::string& uri) const {
  for (const XmlTagObject* node = this; node; node = node->getParent()) {
    for (const auto& attribute : node->attributes_) {
      // The name must begin with xmlns. xmlns:a gives a, and the plain default declaration gives
      // an empty string, which is also the answer when nothing matches.
      if (attribute.value == uri && attribute.getName().compare(0, 5, "xmlns") == 0) {
        std::string rest = attribute.getName().substr(5);
        if (!rest.empty() && rest[0] == ':') rest.erase(0, 1);
        return rest;
      }
    }
  }
  return {};
}

// ---- XmlProcessingInstruction

XmlProcessingInstruction::XmlProcessingInstruction(std::string name)
    : XmlTagObject(NodeKind::ProcessingInstruction, std::move(name)) {}
XmlProcessingInstruction::~XmlProcessingInstruction() = default;
XmlProcessingInstruction* XmlProcessingInstruction::clone() const { return new XmlProcessingInstruction(*this); }
void XmlProcessingInstruction::write(std::ostream& out) const { writeThrough(out, *this); }

void XmlProcessingInstruction::writeAt(std::string& out, int depth) const {
  // An instruction without a name is left out altogether, its indent and line end included.
  if (getName().empty()) return;
  writeIndent(out, depth);
  out += "<?";
  out += getName();
  writeAttributes(out);
  // A name directly before "?>" does not read back: only a blank ends an instruction's name.
  if (attributeCount() == 0) out += ' ';
  out += "?>\n";
}

// ---- XmlComment and XmlCDATA

XmlComment::XmlComment(std::string text) : XmlObject(NodeKind::Comment), text_(std::move(text)) {}
XmlComment::XmlComment(const XmlComment& other) : XmlObject(other), text_(other.text_) {}
XmlComment& XmlComment::operator=(const XmlComment& other) {
  XmlObject::operator=(other);
  text_ = other.text_;
  return *this;
}
XmlComment::~XmlComment() = default;
XmlComment* XmlComment::clone() const { return new XmlComment(*this); }
void XmlComment::clear() {
  XmlObject::clear();
  text_.clear();
}
bool XmlComment::isEmpty() const { return text_.empty(); }
void XmlComment::write(std::ostream& out) const { writeThrough(out, *this); }
void XmlComment::writeAt(std::string& out, int depth) const {
  writeIndent(out, depth);
  out += "<!--";
  appendCarriedRawText(out, text_);
  out += "-->\n";
}

XmlCDATA::XmlCDATA(std::string text) : XmlObject(NodeKind::CData), text_(std::move(text)) {}
XmlCDATA::XmlCDATA(const XmlCDATA& other) : XmlObject(other), text_(other.text_) {}
XmlCDATA& XmlCDATA::operator=(const XmlCDATA& other) {
  XmlObject::operator=(other);
  text_ = other.text_;
  return *this;
}
XmlCDATA::~XmlCDATA() = default;
XmlCDATA* XmlCDATA::clone() const { return new XmlCDATA(*this); }
void XmlCDATA::clear() {
  XmlObject::clear();
  text_.clear();
}
bool XmlCDATA::isEmpty() const { return text_.empty(); }
void XmlCDATA::write(std::ostream& out) const { writeThrough(out, *this); }
void XmlCDATA::writeAt(std::string& out, int depth) const {
  writeIndent(out, depth);
  out += "<![CDATA[";
  appendCarriedRawText(out, text_);
  out += "]]>\n";
}

// ---- XmlElement

XmlElement::XmlElement() : XmlTagObject(NodeKind::Element, std::string()) {}
XmlElement::XmlElement(std::string name, std::string text)
    : XmlTagObject(NodeKind::Element, std::move(name)), text_(std::move(text)) {}
XmlElement::XmlElement(NodeKind kind, std::string name) : XmlTagObject(kind, std::move(name)) {}

// Always a plain element, also when copied from a document.
XmlElement::XmlElement(const XmlElement& other) : XmlTagObject(NodeKind::Element, std::string()) {
  // The other element's parent and kind are not taken over, only its tag, text and children.
  copyTagFrom(other);
  copyContentFrom(other);
}

// The text is replaced, but the copied children are added to those already here. Each is a deep
// copy through its own clone(), so it keeps its class.
void XmlElement::copyContentFrom(const XmlElement& other) {
  text_ = other.text_;
  // With room made beforehand, push_back has nothing to allocate, so it cannot fail and lose a
  // child just cloned.
  children_.reserve(children_.size() + other.children_.size());
  for (const XmlObject* child : other.children_) {
    XmlObject* copy = child->clone();
    copy->parent_ = this;
    children_.push_back(copy);
  }
}

XmlElement& XmlElement::operator=(const XmlElement& other) {
  if (this != &other) {
    // Copy first: the other element may lie inside this one.
    XmlElement copy(other);
    takeContentFrom(copy);
  }
  parent_ = nullptr;
  dropSelection();
  return *this;
}

XmlElement::XmlElement(XmlElement&& other) : XmlElement() { takeContentFrom(other); }

XmlElement& XmlElement::operator=(XmlElement&& other) {
  if (this == &other) return *this;
  // An element inside this one would go with this one's children: it is copied first.
  for (const XmlObject* node = other.getParent(); node; node = node->getParent())
    if (node == this) return *this = static_cast<const XmlElement&>(other);
  takeContentFrom(other);
  parent_ = nullptr;
  return *this;
}

// Moves name, attributes, text and children over and keeps this element's parent. The old children
// are deleted first, so the other element must not lie inside this one; both assignments see to
// that before they call it.
void XmlElement::takeContentFrom(XmlElement& other) {
  removeAllChildren();
  getName() = std::move(other.getName());
  XmlTagObject::attributes_ = std::move(other.attributes_);
  other.attributes_.clear();
  relinkAttributes();
  text_ = std::move(other.text_);
  other.text_.clear();
  children_ = std::move(other.children_);
  // The other element deletes whatever its list still holds, so the list has to be empty whatever
  // the move left in it.
  other.children_.clear();
  // The children still point to their former parent, and the search for root, depth and namespaces
  // follows that pointer.
  for (XmlObject* child : children_) child->parent_ = this;
  dropSelection();
}

XmlElement* XmlElement::clone() const { return new XmlElement(*this); }

// The element owns its children, and each delete works down through that child's own subtree.
XmlElement::~XmlElement() {
  dropSelection();
  for (XmlObject* child : children_) delete child;
}

void XmlElement::clear() {
  XmlTagObject::clear();
  text_.clear();
  removeAllChildren();
  dropSelection();
}

bool XmlElement::isEmpty() const { return XmlTagObject::isEmpty() && text_.empty() && children_.empty(); }

// Sets the parent and owner pointers of the whole subtree anew. Comments and CDATA sections get a
// parent but no further call, as they are no tag objects and the cast would not hold for them.
void XmlElement::relink() {
  relinkAttributes();
  for (XmlObject* child : children_) {
    child->parent_ = this;
    if (child->kind() != NodeKind::Comment && child->kind() != NodeKind::CData)
      static_cast<XmlTagObject*>(child)->relink();
  }
}

void XmlElement::write(std::ostream& out) const { writeThrough(out, *this); }

std::string XmlElement::toString() const {
  std::string text;
  writeTo(text);
  return text;
}

void XmlElement::writeAt(std::string& out, int depth) const {
  writeIndent(out, depth);
  // An element without a name writes no tags, only its text and children.
  const std::string& name = getName();
  if (!name.empty()) {
    out += '<';
    out += name;
    writeAttributes(out);
    if (text_.empty() && children_.empty()) {
      out += "/>\n";
      return;
    }
    out += '>';
  }
  // Text starts directly behind the start tag. Without text the children begin on a line of their
  // own.
  if (!text_.empty())
    appendEscaped(out, text_, escapes.text);
  else if (!name.empty() && !children_.empty())
    out += '\n';
  for (const XmlObject* child : children_) child->writeAt(out, depth + 1);
  if (!name.empty()) {
    // Children end with a line end, so the end tag needs its indent again; after mere text it
    // follows on the same line.
    if (!children_.empty()) out.append(2 * static_cast<std::size_t>(depth), ' ');
    out += "</";
    out += name;
    out += '>';
  }
  out += '\n';
}

// The pointers still belong to this element. The list is a copy, so it can be walked while
// children are added.
ElementList XmlElement::childElements() const {
  ElementList list;
  for (XmlObject* child : children_)
    if (child->isElement()) list.push_back(static_cast<XmlElement*>(child));
  return list;
}

ChildIterator XmlElement::insertChild(ChildIterator position, const XmlObject& node) {
  // The pointer holder frees the copy if the insertion throws. It lets go only after the list has
  // the node, which from then on owns it.
  std::unique_ptr<XmlObject> copy(node.clone());
  copy->parent_ = this;
  auto it = children_.insert(position, copy.get());
  copy.release();
  return it;
}

ChildIterator XmlElement::appendChild(const XmlObject& node) { return insertChild(children_.end(), node); }

// Returns the copy inside this element, not the argument; it lives as long as this element keeps
// it.
XmlElement* XmlElement::appendElement(const XmlElement& element) {
  return static_cast<XmlElement*>(*appendChild(element));
}

// Deletes the node and gives the position of the one after it, so a loop must go on with the
// result.
ChildIterator XmlElement::eraseChild(ChildIterator position) {
  delete *position;
  return children_.erase(position);
}

void XmlElement::removeAllChildren() {
  NodeList doomed;
  // The member list is already empty while the destructors run, so nothing can reach a
  // half-deleted child through it.
  doomed.swap(children_);
  for (XmlObject* child : doomed) delete child;
}

// Searches depth first by address and deletes the element when found. It returns at once
// afterwards, as the erased position is no longer valid for the loop.
bool XmlElement::removeDescendant(const XmlElement* element) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (*it == element) {
      eraseChild(it);
      return true;
    }
    if ((*it)->isElement() && static_cast<XmlElement*>(*it)->removeDescendant(element)) return true;
  }
  return false;
}

// Ownership passes to the caller, who must adopt or delete each node.
NodeList XmlElement::detachChildren() {
  NodeList list;
  list.swap(children_);
  for (XmlObject* child : list) child->parent_ = nullptr;
  return list;
}

// Takes ownership of the node itself, without a copy. It must have left its former list before, or
// two parents would delete it.
void XmlElement::adoptChild(XmlObject* node) {
  children_.push_back(node);
  node->parent_ = this;
}

// The text is parsed into a document of its own, so an error leaves this element as it was.
void XmlElement::parseString(const std::string& text, bool strict) {
  XmlDocument document;
  document.parseString(text, strict);
  takeContentFrom(document);
  parent_ = nullptr;
}

void XmlElement::parseText(const char* text, bool strict) {
  XmlDocument document;
  document.parseText(text, strict);
  takeContentFrom(document);
  parent_ = nullptr;
}

// ---- XmlDocument

// Under a kilobyte: a larger request has the allocator sort every small chunk the last tree gave back
// first, and the next tree's values are then slower to take (a tenth of a small document's parse).
static_assert(sizeof(XmlDocument) < 1024);

XmlDocument::XmlDocument() : XmlElement(NodeKind::Document, std::string()) {}
XmlDocument::XmlDocument(const std::string& fileName) : XmlDocument() { fileName_ = fileName; }
// A null name counts as an empty one.
XmlDocument::XmlDocument(const char* fileName) : XmlDocument() { fileName_ = fileName ? fileName : ""; }

XmlDocument::XmlDocument(const XmlElement& root) : XmlDocument() {
  copyTagFrom(root);
  copyContentFrom(root);
}

XmlDocument::XmlDocument(XmlElement&& root) : XmlDocument() { takeContentFrom(root); }

XmlDocument::XmlDocument(const XmlDocument& other) : XmlDocument() { copyDocumentFrom(other); }

// Children and top-level nodes are added to what is there, so the target has to be newly made, as
// in the copy constructor.
void XmlDocument::copyDocumentFrom(const XmlDocument& other) {
  copyTagFrom(other);
  copyContentFrom(other);
  fileName_ = other.fileName_;
  declaration_ = other.declaration_;
  utf8_ = other.utf8_;
  for (const XmlObject* node : other.topLevelNodes_) topLevelNodes_.push_back(node->clone());
}

XmlDocument& XmlDocument::operator=(const XmlDocument& other) {
  if (this == &other) return *this;
  // The copy is complete before the old content goes, so a failure while copying leaves this
  // document untouched.
  XmlDocument copy(other);
  clear();
  takeContentFrom(copy);
  fileName_ = copy.fileName_;
  declaration_ = copy.declaration_;
  utf8_ = copy.utf8_;
  topLevelNodes_.swap(copy.topLevelNodes_);
  return *this;
}

XmlDocument& XmlDocument::operator=(const XmlElement& root) {
  if (this == &root) return *this;
  // The root may lie inside this document, where clear() would delete it, so it is copied first.
  XmlElement copy(root);
  clear();
  takeContentFrom(copy);
  utf8_ = false;
  return *this;
}

XmlDocument* XmlDocument::clone() const { return new XmlDocument(*this); }

XmlDocument::~XmlDocument() {
  settleNames();
  clearTopLevelNodes();
  // The document gives up its own hold on the arena here, before the base destructor deletes the
  // children. Each child in the arena gives up its hold when it is deleted.
  if (arena_) arena_->release();
}

void XmlDocument::clearTopLevelNodes() {
  NodeList doomed;
  doomed.swap(topLevelNodes_);
  for (XmlObject* node : doomed) delete node;
}

void XmlDocument::clear() {
  settleNames();
  closeAllOpenElements();
  // The nodes go before the document lets go of the arena in which they may lie.
  XmlElement::clear();
  if (arena_) arena_->release();
  arena_ = nullptr;
  fileName_.clear();
  declaration_.clear();
  // Clearing also took the declaration's name, so it is set again.
  declaration_.setName("xml");
  clearTopLevelNodes();
  openElements_.clear();
  receiver_ = nullptr;
  receiverIsDeclaration_ = false;
  building_ = nullptr;
  resetReceiverIndex();
  parser_.reset();
}

bool XmlDocument::isEmpty() const {
  return XmlElement::isEmpty() && declaration_.isEmpty() && topLevelNodes_.empty();
}

bool XmlDocument::isRootEmpty() const { return XmlElement::isEmpty(); }

void XmlDocument::write(std::ostream& out) const { writeThrough(out, *this); }

void XmlDocument::writeAt(std::string& out, int depth) const {
  // A document that stands as a child in another tree is written like a plain element, without
  // declaration or top-level nodes.
  if (!getParent()) {
    // The declaration is left out altogether when it has no attributes; with some, a missing
    // version is written as 1.0.
    if (declaration_.attributeCount() > 0) {
      // The version always comes first.
      out += "<?xml version=\"";
      appendEscaped(out, declaration_.getAttribute("version", "1.0"), escapes.attribute);
      out += '"';
      for (auto it = declaration_.attributeBegin(); it != declaration_.attributeEnd(); ++it) {
        if (it->name == "version") continue;
        out += ' ';
        out += it->getName();
        out += "=\"";
        appendEscaped(out, it->value, escapes.attribute);
        out += '"';
      }
      out += "?>\n";
    }
    // These nodes come before the root element in the output, without an indent.
    for (const XmlObject* node : topLevelNodes_) node->writeAt(out, 0);
  }
  XmlElement::writeAt(out, depth);
}

void XmlDocument::setDeclarationAttribute(const std::string& name, const std::string& value) {
  declaration_.setAttribute(name, value);
  // The flag follows the encoding in both directions: another value set later clears it again.
  if (name == "encoding") utf8_ = value == "UTF-8";
}

std::string XmlDocument::getDeclarationAttribute(const std::string& name, const std::string& defaultValue) const {
  return declaration_.getAttribute(name, defaultValue);
}

void XmlDocument::addTopLevelNode(const XmlObject& node) { topLevelNodes_.push_back(node.clone()); }

ChildIterator XmlDocument::eraseTopLevelNode(ChildIterator position) {
  delete *position;
  return topLevelNodes_.erase(position);
}

// The length is handed on, so a zero byte inside the string does not shorten it as it does in
// parseText().
void XmlDocument::parseString(const std::string& text, bool strict) { parseBuffer(text.c_str(), text.size(), strict); }

void XmlDocument::parseText(const char* text, bool strict) {
  // A null pointer is parsed as an empty text.
  if (!text) text = "";
  parseBuffer(text, std::strlen(text), strict);
}

void XmlDocument::parseBuffer(const char* text, std::size_t length, bool strict) {
  // clear() also empties the file name, which errors and a later save still need, so it is put
  // back. The text must not belong to this document, whose content is gone before the parser
  // starts.
  std::string name = fileName_;
  clear();
  fileName_ = name;
  try {
    parser_.parse(text, length, strict);
    // A text that ends inside a start tag leaves its attributes gathered.
    flushAttributes();
  } catch (...) {
    // What was read before the error stays in the tree, with its last attributes attached and its
    // open elements closed, and the exception goes on to the caller.
    if (arena_) arena_->settle();
    settleNames();
    flushAttributes();
    closeAllOpenElements();
    throw;
  }
  if (arena_) arena_->settle();
  settleNames();
  closeAllOpenElements();
  receiver_ = nullptr;
  resetReceiverIndex();
}

// A plain parse also accepts a text that stops early; the check afterwards turns that into an
// error, while the tree read so far stays.
void XmlDocument::parseCompleteString(const std::string& text, bool strict) {
  parseString(text, strict);
  requireComplete();
}

void XmlDocument::loadCompleteOwnFile(const std::string& name, bool strict) {
  loadOwnFile(name, strict);
  requireComplete();
}

// Returns whether anything was left out. The file is read as unscrambled and parsed without strict
// mode.
bool XmlDocument::loadCompleteOwnFileLeavingOut(const std::string& name, std::string_view child) {
  fileName_ = name;
  bool leftOut = false;
  loadWithin(platform::ownFileLimit(), platform::ownFileLimitSetting, false, false, {child, &leftOut});
  requireComplete();
  return leftOut;
}

// Reads what the parser remembers of the last parse, so it must run before the document is cleared
// or parsed again. The first finding is raised: trailing content, then open tags, then unclosed
// markup.
void XmlDocument::requireComplete() {
  // A second root element is not a part of the command or file to be dropped unseen.
  if (const XmlParser::Trailing& after = parser_.trailing(); !after.what.empty())
    throw XmlParsingError(after.what, after.line, after.column, fileName_, after.lineText);
  if (parser_.getOpenTagCount() != 0)
    throw XmlParsingError("Missing end tag of element '" + parser_.getInnermostOpenTag() + "'", parser_.getLine(),
                          parser_.getColumn(), fileName_, parser_.getLineText());
  // A comment or CDATA section never closed before the root hides all that follows it: a log so
  // damaged would read as one without records.
  if (parser_.endedInsideMarkup())
    throw XmlParsingError("Missing end of comment or CDATA section", parser_.getLine(), parser_.getColumn(), fileName_,
                          parser_.getLineText());
}

// ---- files

bool isUnicodeFile(const std::string& path) {
  // Reads just the first two bytes and looks for the byte order mark of little-endian UTF-16. A
  // file that is shorter or cannot be read counts as not Unicode.
  std::string mark;
  return platform::readFileRange(path, 0, 2, mark) && mark == "\xFF\xFE";
}

void XmlDocument::loadFile(const std::string& name, bool scrambled, bool strict) {
  fileName_ = name;
  load(scrambled, strict);
}

void XmlDocument::loadFile(const char* name, bool scrambled, bool strict) {
  loadFile(std::string(name ? name : ""), scrambled, strict);
}

// Replaces what is not printable ASCII, except tabs, so that the line can be shown or logged. Each
// byte gives one question mark, so the line keeps its length and the column still fits it.
XmlParsingError withEscapedLine(const XmlParsingError& error) {
  std::string line = error.lineText;
  for (char& c : line) {
    // As a signed char, a byte from 0x80 up would be negative and miss the comparison with 0x7F.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte >= 0x7F) c = '?';
  }
  return XmlParsingError(error.what(), error.line, error.column, error.fileName, line);
}

void XmlDocument::loadOwnFile(const std::string& name, bool strict) {
  fileName_ = name;
  loadWithin(platform::ownFileLimit(), platform::ownFileLimitSetting, false, strict);
}

// The general limit applies here, and there is no setting to name when a file is too large.
void XmlDocument::load(bool scrambled, bool strict) { loadWithin(platform::maxDocumentBytes, nullptr, scrambled, strict); }

void XmlDocument::loadWithin(std::size_t maxBytes, const char* setting, bool scrambled, bool strict,
                             std::pair<std::string_view, bool*> leaveOut) {
  std::string name = fileName_;
  // The old content goes before the file is opened, so a file that is missing or refused leaves an
  // empty document that keeps just its name.
  clear();
  fileName_ = name;
  if (name.empty()) ZUN_THROW_RUNTIME("missing filename");
  platform::ReadLimits limits;
  limits.maxBytes = maxBytes;
  limits.followLinks = false;
  limits.setting = setting;
  std::string content;
  if (!platform::readFile(name, content, limits)) {
    if (platform::lastErrorCode() == ENOENT) ZUN_THROW_RUNTIME(name + " does not exist");
    ZUN_THROW_RUNTIME(name + " cannot be read: " + platform::readRefusalText());
  }
  // This looks at the raw bytes, so it has to come before they are unscrambled.
  if (content.compare(0, 2, "\xFF\xFE") == 0) ZUN_THROW_RUNTIME(name + " is unicode format, but should not be");
  // An empty file is no error and gives an empty document.
  if (content.empty()) return;
  // std::string keeps a zero byte after the content, so the buffer is a NUL-terminated text.
  if (scrambled) unscrambleText(content.data());
  // A null flag pointer, the default, means that nothing is to be left out.
  if (leaveOut.second) {
    // What stays parses as it did in the whole text, so the tree is the whole one's but for those.
    const auto [first, second] = elementsWithinChild(content, leaveOut.first);
    *leaveOut.second = first < second;
    if (first < second) content.erase(first, second - first);
  }
  try {
    parseBuffer(content.c_str(), content.size(), strict);
  } catch (const XmlParsingError& error) {
    // Just parse errors carry a line of the file, so they alone are rewritten; others pass
    // unchanged.
    throw withEscapedLine(error);
  }
}

void XmlDocument::saveFile(const std::string& name, bool scrambled) {
  // The name is remembered even if the save fails, and a later save() goes to the same file.
  fileName_ = name;
  save(scrambled);
}

void XmlDocument::save(bool scrambled) {
  if (fileName_.empty()) ZUN_THROW_RUNTIME("missing filename");
  // The whole text is made in memory first, so trouble while writing out the tree does not touch
  // the file.
  std::string text = toString();
  if (scrambled) scrambleString(text);
  saveText(fileName_, text);
}

void XmlDocument::saveText(const std::string& name, const std::string& text) {
  if (name.empty()) ZUN_THROW_RUNTIME("missing filename");
  // Logs and records are rewritten whole: a reader sees the old document or the new one, never half,
  // and a full disk does not pass for a saved document. Any failure of that replacement is reported as
  // the failed open it usually is; the system's text says what went wrong.
  if (!platform::writeFileAtomic(name, text, 0600)) {  // read and write for the owner only
    // The code is taken before the message is built, so that no call in between can replace it.
    int code = platform::lastErrorCode();
    ZUN_THROW_RUNTIME(name + ": open failed, " + platform::errorText(code));
  }
}

}  // namespace xml
