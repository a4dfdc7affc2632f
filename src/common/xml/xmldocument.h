// The agent's own XML object model: documents, elements, comments, CDATA sections and processing
// instructions, the text parser that builds them, the writer that lays them out, document files and the
// small path language used to find things in a tree. All text is 8-bit and passes through unconverted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xml {

class XmlObject;
class XmlTagObject;
class XmlElement;
class XmlDocument;
class XmlParser;
class NodeArena;

// Deepest element nesting the parser accepts. Everything that walks a tree recurses, so this bounds the
// stack that a hostile text can make us use.
inline constexpr int maxElementDepth = 1024;

// What a node is, so that walks need no dynamic_cast.
enum class NodeKind { Element, Document, Comment, CData, ProcessingInstruction };

// An attribute name as the attributes hold it: once for all that carry it. The attributes one parse
// reads share one per name, copies share their original's, and the attributes the agent builds share
// one for each of the names it writes most. Counted, on the heap, so a name lasts as long as the last
// attribute that holds it, in whatever tree or document that attribute ends up.
struct SharedName {
  std::string text;
  std::atomic<std::uint64_t> refs;
};

class AttributeName {
 public:
  AttributeName() noexcept = default;
  explicit AttributeName(std::string text);
  AttributeName(const AttributeName& other) noexcept : entry_(other.entry_) { retain(entry_); }
  AttributeName(AttributeName&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
  AttributeName& operator=(const AttributeName& other) noexcept {
    retain(other.entry_);
    release(std::exchange(entry_, other.entry_));
    return *this;
  }
  AttributeName& operator=(AttributeName&& other) noexcept {
    if (this != &other) release(std::exchange(entry_, std::exchange(other.entry_, nullptr)));
    return *this;
  }
  ~AttributeName() { release(entry_); }

  const std::string& str() const noexcept { return entry_ ? entry_->text : none(); }
  operator const std::string&() const noexcept { return str(); }

  friend bool operator==(const AttributeName& a, const AttributeName& b) noexcept {
    return a.entry_ == b.entry_ || a.str() == b.str();
  }
  friend bool operator==(const AttributeName& a, const std::string& b) noexcept { return a.str() == b; }
  friend bool operator==(const AttributeName& a, const char* b) { return a.str() == b; }

 private:
  friend class XmlDocument;
  friend class XmlAttribute;
  // Takes over a reference the caller holds.
  static AttributeName adopt(SharedName* entry) noexcept {
    AttributeName name;
    name.entry_ = entry;
    return name;
  }
  static void retain(SharedName* entry) noexcept {
    if (entry) entry->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(SharedName* entry) noexcept {
    if (entry && entry->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(entry);
  }
  static void destroy(SharedName* entry) noexcept;
  static const std::string& none() noexcept {
    static const std::string empty;
    return empty;
  }
  SharedName* entry_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const AttributeName& name);

class XmlAttribute {
 public:
  XmlAttribute() = default;
  XmlAttribute(std::string name, std::string value);
  XmlAttribute(AttributeName name, std::string value);
  // As the parser reads it: the name it keeps for the parse (a reference taken for this attribute) and
  // the raw value (references not yet resolved, if it may hold any) where it stands in the text, built
  // in place for the owner.
  struct FromText {};
  XmlAttribute(FromText, SharedName* name, const char* rawValue, std::size_t valueLength, bool mayHoldReference,
               XmlTagObject* owner);
  // A copy is not held by any node until a node takes it.
  XmlAttribute(const XmlAttribute& other);
  XmlAttribute& operator=(const XmlAttribute& other);
  // Moves keep the owner, so a node's attribute list may grow without losing its links.
  XmlAttribute(XmlAttribute&& other) noexcept = default;
  XmlAttribute& operator=(XmlAttribute&& other) noexcept = default;
  ~XmlAttribute();

  // A blank, the name, "=" and the escaped value in double quotes.
  void write(std::ostream& out) const;

  // Names are shared, so only ever read; a new name is a new attribute.
  const std::string& getName() const { return name.str(); }
  std::string& getValue() { return value; }
  const std::string& getValue() const { return value; }
  void setValue(const std::string& text) { value = text; }
  XmlTagObject* getOwner() const { return owner; }

  std::string getPrefix() const;
  std::string getNamespaceUri() const;

  AttributeName name;
  std::string value;

 private:
  friend class XmlTagObject;
  friend class XmlDocument;
  XmlTagObject* owner = nullptr;
};

// The child and attribute lists of a parsed tree lie in its node blocks with its elements, lists built
// any other way on the heap; a word in front of each list tells them apart.
void* allocateNodeStorage(std::size_t bytes);
void freeNodeStorage(void* storage) noexcept;

// The child and attribute lists: a vector's operations in one pointer, as most elements have no children
// and a few attributes. The count and the room stand in front of the items, in node storage. Iterators
// are plain pointers; like a vector's, they stay valid until the list grows or loses items before them.
template <typename T>
class CompactList {
  static_assert(alignof(T) <= 8 && std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>);

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  CompactList() noexcept = default;
  CompactList(const CompactList& other) { assign(other.begin(), other.end()); }
  CompactList(CompactList&& other) noexcept : items_(std::exchange(other.items_, nullptr)) {}
  template <typename It>
  CompactList(It first, It last) {
    assign(first, last);
  }
  CompactList& operator=(const CompactList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  CompactList& operator=(CompactList&& other) noexcept {
    CompactList(std::move(other)).swap(*this);
    return *this;
  }
  ~CompactList() { freeItems(); }

  iterator begin() noexcept { return items_; }
  iterator end() noexcept { return items_ + size(); }
  const_iterator begin() const noexcept { return items_; }
  const_iterator end() const noexcept { return items_ + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  size_type size() const noexcept { return items_ ? header()->size : 0; }
  size_type capacity() const noexcept { return items_ ? header()->capacity : 0; }
  bool empty() const noexcept { return size() == 0; }
  T* data() noexcept { return items_; }
  const T* data() const noexcept { return items_; }

  T& operator[](size_type i) noexcept { return items_[i]; }
  const T& operator[](size_type i) const noexcept { return items_[i]; }
  T& at(size_type i) { return i < size() ? items_[i] : outOfRange(); }
  const T& at(size_type i) const { return i < size() ? items_[i] : outOfRange(); }
  T& front() noexcept { return items_[0]; }
  const T& front() const noexcept { return items_[0]; }
  T& back() noexcept { return items_[size() - 1]; }
  const T& back() const noexcept { return items_[size() - 1]; }

  // Room for exactly this many items.
  void reserve(size_type count) {
    if (count > capacity()) moveTo(count);
  }

  void clear() noexcept {
    if (!items_) return;
    destroy(items_, items_ + size());
    header()->size = 0;
  }

  void swap(CompactList& other) noexcept { std::swap(items_, other.items_); }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (items_) {
      Header* h = header();
      if (h->size < h->capacity) {
        T* item = ::new (static_cast<void*>(items_ + h->size)) T(std::forward<Args>(args)...);
        ++h->size;
        return *item;
      }
    }
    const size_type count = size();
    // The new item is made first: the arguments may be items of this list.
    T* fresh = allocateItems(grownCapacity(count + 1));
    try {
      ::new (static_cast<void*>(fresh + count)) T(std::forward<Args>(args)...);
    } catch (...) {
      freeNodeStorage(headerOf(fresh));
      throw;
    }
    takeItems(fresh, count);
    header()->size = static_cast<std::uint32_t>(count + 1);
    return items_[count];
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() noexcept {
    items_[size() - 1].~T();
    --header()->size;
  }

  iterator insert(const_iterator position, const T& item) { return insertOne(position, T(item)); }
  iterator insert(const_iterator position, T&& item) { return insertOne(position, std::move(item)); }
  template <typename It>
  iterator insert(const_iterator position, It first, It last) {
    const size_type index = static_cast<size_type>(position - begin());
    // Copied aside first: the range may lie in this list, and a failing copy must leave it as it was.
    CompactList added(first, last);
    const size_type count = added.size();
    if (count == 0) return begin() + index;
    reserveFor(size() + count);
    openGap(index, count);
    relocate(added.items_, count, items_ + index);
    added.header()->size = 0;
    header()->size += static_cast<std::uint32_t>(count);
    return begin() + index;
  }

  iterator erase(const_iterator position) noexcept { return erase(position, position + 1); }
  iterator erase(const_iterator first, const_iterator last) noexcept {
    const size_type from = static_cast<size_type>(first - begin());
    const size_type to = static_cast<size_type>(last - begin());
    if (from == to) return begin() + from;
    const size_type count = size();
    destroy(items_ + from, items_ + to);
    relocate(items_ + to, count - to, items_ + from);
    header()->size = static_cast<std::uint32_t>(count - (to - from));
    return begin() + from;
  }

  // As for a vector, the range lies outside this list. A list that must grow for it gets exactly its
  // room, so lists built in one go carry no spare slots.
  template <typename It>
  void assign(It first, It last) {
    clear();
    if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      const auto count = static_cast<size_type>(std::distance(first, last));
      reserve(count);
      if (count == 0) return;
      if constexpr (std::is_trivially_copyable_v<T> && std::is_pointer_v<It> &&
                    std::is_same_v<std::remove_cv_t<std::remove_pointer_t<It>>, T>) {
        std::memcpy(static_cast<void*>(items_), first, count * sizeof(T));
        header()->size = static_cast<std::uint32_t>(count);
        return;
      }
      // Counted one by one: a copy that fails leaves the items made before it.
      T* place = items_;
      Header* h = header();
      for (; first != last; ++first) {
        ::new (static_cast<void*>(place++)) T(*first);
        ++h->size;
      }
    } else {
      for (; first != last; ++first) emplace_back(*first);
    }
  }

 private:
  struct Header {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static_assert(sizeof(Header) == 8);

  Header* header() const noexcept { return headerOf(items_); }
  static Header* headerOf(T* items) noexcept { return reinterpret_cast<Header*>(items) - 1; }

  [[noreturn]] static T& outOfRange() { throw std::out_of_range("CompactList::at"); }

  // Growing one at a time doubles the room, as a vector does.
  size_type grownCapacity(size_type needed) const noexcept { return std::max(needed, 2 * capacity()); }

  static T* allocateItems(size_type capacity) { return allocateItems(capacity, allocateNodeStorage); }
  template <typename Allocate>
  static T* allocateItems(size_type capacity, Allocate&& allocate) {
    if (capacity > UINT32_MAX) throw std::length_error("CompactList");
    auto* header = static_cast<Header*>(allocate(sizeof(Header) + capacity * sizeof(T)));
    header->size = 0;
    header->capacity = static_cast<std::uint32_t>(capacity);
    return reinterpret_cast<T*>(header + 1);
  }

  // Moves the items to storage of the given room.
  void moveTo(size_type capacity) { takeItems(allocateItems(capacity), size()); }

  // The items move to the fresh storage and the old storage goes.
  void takeItems(T* fresh, size_type count) noexcept {
    if (items_) {
      relocate(items_, count, fresh);
      freeNodeStorage(header());
    }
    items_ = fresh;
    header()->size = static_cast<std::uint32_t>(count);
  }

  void reserveFor(size_type needed) {
    if (needed > capacity()) moveTo(grownCapacity(needed));
  }

  // Moves the items from `index` on `count` places up into the room behind them.
  void openGap(size_type index, size_type count) noexcept {
    const size_type total = size();
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void*>(items_ + index + count), items_ + index, (total - index) * sizeof(T));
    } else {
      for (size_type i = total; i > index; --i) {
        ::new (static_cast<void*>(items_ + i - 1 + count)) T(std::move(items_[i - 1]));
        items_[i - 1].~T();
      }
    }
  }

  iterator insertOne(const_iterator position, T&& item) {
    const size_type index = static_cast<size_type>(position - begin());
    reserveFor(size() + 1);
    openGap(index, 1);
    ::new (static_cast<void*>(items_ + index)) T(std::move(item));
    ++header()->size;
    return begin() + index;
  }

  // Moves `count` items to uninitialised (or overlapping lower) storage.
  static void relocate(T* from, size_type count, T* to) noexcept {
    if (count == 0) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void*>(to), from, count * sizeof(T));
    } else {
      for (size_type i = 0; i < count; ++i) {
        ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
        from[i].~T();
      }
    }
  }

  static void destroy(T* first, T* last) noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (; first != last; ++first) first->~T();
  }

  void freeItems() noexcept {
    if (!items_) return;
    destroy(items_, items_ + size());
    freeNodeStorage(header());
    items_ = nullptr;
  }

  // The parser reserves room in its own node blocks (`Storage` hands out what allocateNodeStorage does)
  // and fills it in place.
  template <typename Storage>
  void reserveIn(size_type count, Storage& storage) {
    if (count > capacity())
      takeItems(allocateItems(count, [&storage](std::size_t bytes) { return storage.allocateStorage(bytes); }), size());
  }
  friend class XmlDocument;
  T* items_ = nullptr;
};

using NodeList = CompactList<XmlObject*>;
using ChildIterator = NodeList::iterator;
using ConstChildIterator = NodeList::const_iterator;
using AttributeList = CompactList<XmlAttribute>;
using AttributeIterator = AttributeList::iterator;
using ConstAttributeIterator = AttributeList::const_iterator;
using ElementList = std::vector<XmlElement*>;

class XmlObject {
 public:
  // A deep copy without parent.
  virtual XmlObject* clone() const = 0;
  virtual ~XmlObject();
  // Drops the parent link; subclasses also empty their content.
  virtual void clear();
  // Writes the node as indented text.
  virtual void write(std::ostream& out) const = 0;
  virtual bool isEmpty() const = 0;

  NodeKind kind() const { return static_cast<NodeKind>(kind_); }
  // Elements and documents.
  bool isElement() const { return kind() == NodeKind::Element || kind() == NodeKind::Document; }
  XmlElement* asElement();
  const XmlElement* asElement() const;

  XmlElement* getParent() const { return parent_; }
  // The topmost ancestor; for a node without parent the node itself when it is an element, else none.
  XmlElement* getRootElement();
  const XmlElement* getRootElement() const;
  XmlDocument* getDocument();
  const XmlDocument* getDocument() const;
  // Number of ancestors.
  int getDepth() const;

  // Appends the node's text to a string at the given depth; `write` and `toString` use it.
  void writeTo(std::string& out) const;

 protected:
  explicit XmlObject(NodeKind kind) : kind_(static_cast<std::uint8_t>(kind)) {}
  XmlObject(const XmlObject& other) : kind_(other.kind_) {}
  XmlObject& operator=(const XmlObject&) {
    parent_ = nullptr;
    return *this;
  }

  // The writer: `depth` is the indentation level.
  virtual void writeAt(std::string& out, int depth) const = 0;
  // Indentation for this node at the given depth (none for the first child of a parent with text).
  void writeIndent(std::string& out, int depth) const;

 private:
  friend class XmlElement;
  friend class XmlDocument;
  friend class NodeArena;
  std::uint8_t kind_;
  // Flags, never copied: holdsSelection marks an element whose selection (see selectFirst) lies beside it.
  std::uint8_t flags_ = 0;
  static constexpr std::uint8_t holdsSelection = 1;
  // Where the node lies in its document's node block (0: on its own on the heap); a copy never shares it.
  std::uint32_t arenaOffset_ = 0;
  XmlElement* parent_ = nullptr;
};

// A node with a name and attributes.
class XmlTagObject : public XmlObject {
 public:
  XmlTagObject* clone() const override = 0;
  ~XmlTagObject() override;
  void clear() override;
  bool isEmpty() const override;
  // Makes this node the owner of every attribute.
  virtual void relink();

  std::string& getName() { return name_; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // Adds the attribute, or replaces the value of an existing one in its place.
  AttributeIterator setAttribute(const std::string& name, const std::string& value);
  AttributeIterator setStringAttribute(const std::string& name, const std::string& value);
  // "1" or "0".
  AttributeIterator setBoolAttribute(const std::string& name, bool value);
  // Base 8, 10 or 16 (lower-case digits, no prefix; a negative value gets a minus sign).
  AttributeIterator setIntAttribute(const std::string& name, long long value, int base = 10);

  // The value, or the default when there is no such attribute (an empty value is a value).
  std::string getAttribute(const std::string& name, const std::string& defaultValue = std::string()) const;
  // Pointer to the value, or null; for code that must not copy.
  const std::string* findAttributeValue(const std::string& name) const;
  bool hasAttribute(const std::string& name) const;
  AttributeIterator findAttribute(const std::string& name);
  ConstAttributeIterator findAttribute(const std::string& name) const;
  // Removes the attribute and returns the following position (the end when there was none).
  AttributeIterator removeAttribute(const std::string& name);
  void removeAllAttributes() { attributes_.clear(); }

  AttributeIterator attributeBegin() { return attributes_.begin(); }
  AttributeIterator attributeEnd() { return attributes_.end(); }
  ConstAttributeIterator attributeBegin() const { return attributes_.begin(); }
  ConstAttributeIterator attributeEnd() const { return attributes_.end(); }
  std::size_t attributeCount() const { return attributes_.size(); }
  const AttributeList& getAttributes() const { return attributes_; }

  // Namespaces, by the "xmlns" attributes of this node and its ancestors.
  std::string getPrefix() const;
  std::string lookupNamespaceUri(const std::string& prefix) const;
  std::string getDefaultNamespaceUri() const;
  std::string getNamespaceUri() const;
  std::string lookupPrefix(const std::string& uri) const;

 protected:
  XmlTagObject(NodeKind kind, std::string name);
  XmlTagObject(NodeKind kind, const char* name, std::size_t length) : XmlObject(kind), name_(name, length) {}
  XmlTagObject(const XmlTagObject& other);
  XmlTagObject& operator=(const XmlTagObject& other);
  void copyTagFrom(const XmlTagObject& other);
  void relinkAttributes();
  // " name=\"value\"" for every attribute.
  void writeAttributes(std::string& out) const;

 protected:
  friend class XmlDocument;
  std::string name_;
  AttributeList attributes_;
};

class XmlProcessingInstruction : public XmlTagObject {
 public:
  explicit XmlProcessingInstruction(std::string name = std::string());
  XmlProcessingInstruction(const XmlProcessingInstruction& other) = default;
  XmlProcessingInstruction& operator=(const XmlProcessingInstruction& other) = default;
  XmlProcessingInstruction* clone() const override;
  ~XmlProcessingInstruction() override;
  void write(std::ostream& out) const override;

 protected:
  void writeAt(std::string& out, int depth) const override;
};

class XmlComment : public XmlObject {
 public:
  explicit XmlComment(std::string text = std::string());
  XmlComment(const XmlComment& other);
  XmlComment& operator=(const XmlComment& other);
  XmlComment* clone() const override;
  ~XmlComment() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }

 protected:
  void writeAt(std::string& out, int depth) const override;

 private:
  std::string text_;
};

class XmlCDATA : public XmlObject {
 public:
  explicit XmlCDATA(std::string text = std::string());
  XmlCDATA(const XmlCDATA& other);
  XmlCDATA& operator=(const XmlCDATA& other);
  XmlCDATA* clone() const override;
  ~XmlCDATA() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }

 protected:
  void writeAt(std::string& out, int depth) const override;

 private:
  std::string text_;
};

class XmlElement : public XmlTagObject {
 public:
  XmlElement();
  explicit XmlElement(std::string name, std::string text = std::string());
  // Deep copy without parent and with an empty selection.
  XmlElement(const XmlElement& other);
  // Replaces name, attributes, text and children by a deep copy; drops the parent link.
  XmlElement& operator=(const XmlElement& other);
  // Take name, attributes, text and children of the other element, which is left empty (a large
  // document changes hands without a copy); no parent, and an element whatever the other was.
  XmlElement(XmlElement&& other);
  XmlElement& operator=(XmlElement&& other);
  XmlElement* clone() const override;
  ~XmlElement() override;
  // Parsed elements lie in their document's node blocks; one deleted on its own gives its place back to
  // the block, and the block goes when the last of its nodes does.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* p, std::size_t size) noexcept;
  static void operator delete(void*, void*) noexcept {}
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;
  void relink() override;
  // Parse into a temporary document and take its root element.
  virtual void parseString(const std::string& text, bool strict = true);
  virtual void parseText(const char* text, bool strict = true);

  std::string& getText() { return text_; }
  const std::string& getText() const { return text_; }
  void setText(const std::string& text) { text_ = text; }

  ChildIterator childBegin() { return children_.begin(); }
  ChildIterator childEnd() { return children_.end(); }
  ConstChildIterator childBegin() const { return children_.begin(); }
  ConstChildIterator childEnd() const { return children_.end(); }
  std::size_t childCount() const { return children_.size(); }
  const NodeList& getChildren() const { return children_; }
  // The element children only, in order.
  ElementList childElements() const;

  // Inserts a clone of the node before the position; returns the clone's position.
  ChildIterator insertChild(ChildIterator position, const XmlObject& node);
  ChildIterator appendChild(const XmlObject& node);
  // Appends a deep copy and returns it.
  XmlElement* appendElement(const XmlElement& element);
  // Deletes the child and returns the following position.
  ChildIterator eraseChild(ChildIterator position);
  void removeAllChildren();
  // Deletes the given element object from wherever it stands below this element.
  bool removeDescendant(const XmlElement* element);
  // Hands every child to the caller (parents cleared); the element keeps none.
  NodeList detachChildren();
  // Takes ownership of a node that belongs to no tree and appends it.
  void adoptChild(XmlObject* node);

  // The element (a document: the whole document) as text.
  std::string toString() const;

  // Path queries.
  ElementList selectElements(const std::string& path, bool deep = false);
  XmlElement* selectFirst(const std::string& path);
  XmlElement* selectNext();
  std::string getValue(const std::string& path, const std::string& defaultValue = std::string());
  void removeElements(const std::string& path);
  bool matchesPredicate(const std::string& predicate);

 protected:
  XmlElement(NodeKind kind, std::string name);
  void writeAt(std::string& out, int depth) const override;
  // Appends clones of the other element's children and copies its text.
  void copyContentFrom(const XmlElement& other);
  // Moves name, attributes, text and children of the other element here (this loses its old content).
  void takeContentFrom(XmlElement& other);

 private:
  friend class XmlObject;
  friend class XmlDocument;
  friend class NodeArena;
  friend class PathEvaluator;
  // A parsed element, named where its name stands in the text.
  XmlElement(const char* name, std::size_t length) : XmlTagObject(NodeKind::Element, name, length) {}
  // What selectFirst found and where selectNext stands lies beside the tree, as few elements ever hold
  // a selection; this forgets the element's.
  void dropSelection() noexcept {
    if (flags_ & holdsSelection) forgetSelection();
  }
  void forgetSelection() noexcept;
  std::string text_;
  NodeList children_;
};

// Raised by the parser; what() is the message.
class XmlParsingError : public std::runtime_error {
 public:
  XmlParsingError(const std::string& message, int line, int column, std::string fileName,
                  std::string lineText);
  int line;
  int column;
  std::string fileName;
  std::string lineText;
};

// The same error with every byte of its line outside printable ASCII as "?", byte for byte, so the
// echo's window and its caret keep their places and a file's bytes never come back raw in a reply.
XmlParsingError withEscapedLine(const XmlParsingError& error);

// The parser's event interface. Texts are given by start and length, point into the parsed text and are
// valid only during the call.
class XmlEventHandler {
 public:
  virtual ~XmlEventHandler();
  virtual void declaration(XmlParser& parser) = 0;
  virtual void startDocument(XmlParser& parser) = 0;
  virtual void processingInstruction(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void comment(XmlParser& parser, const char* text, std::size_t length) = 0;
  virtual void cdata(XmlParser& parser, const char* text, std::size_t length) = 0;
  virtual void startElement(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void attribute(XmlParser& parser, const char* name, std::size_t nameLength, const char* rawValue,
                         std::size_t valueLength) = 0;
  virtual void text(XmlParser& parser, const char* rawText, std::size_t length) = 0;
  virtual void endElement(XmlParser& parser, const char* name, std::size_t length) = 0;
  virtual void endDocument(XmlParser& parser) = 0;
  // The parse stops after this; a handler normally throws.
  virtual void error(XmlParser& parser, const char* message) = 0;
};

// A single pass over NUL-terminated 8-bit text, reporting to a handler.
class XmlParser {
 public:
  explicit XmlParser(XmlEventHandler* handler = nullptr) : handler_(handler) {}
  void setHandler(XmlEventHandler* handler) { handler_ = handler; }
  void reset();
  void parse(const char* text, bool strict);
  // The same for a text whose length is known: `text[length]` is a NUL (as in a std::string). The text
  // still ends at its first NUL.
  void parse(const char* text, std::size_t length, bool strict);

  bool isStrict() const { return strict_; }
  // Text before the first tag is reported as "Missing left bracket character ('>')"; a parser that names
  // the bracket it missed, "('<')", asks for that once (reset keeps the choice).
  void nameMissingLeftBracket(bool on) { namesLeftBracket_ = on; }
  // Position of the current character, both counted from 1 (column in bytes); after a parse, where it
  // stopped if it left an element open.
  int getLine();
  int getColumn();
  // The current line from its start up to and including the current character.
  std::string getLineText();
  // Number of open elements; after a parse, those the text left open.
  std::size_t getOpenTagCount() const { return tagStack_.size(); }
  // After a parse: whether the text ended inside a comment or a CDATA section.
  bool endedInsideMarkup() const { return commentDepth_ > 0 || inCdata_; }
  // After a parse: what follows the root element besides blanks, comments and processing instructions
  // (a second root element, text), and where; empty when nothing does. The parse itself stops at the
  // root's end.
  struct Trailing {
    std::string what;
    int line = 0, column = 0;
    std::string lineText;
  };
  const Trailing& trailing() const { return trailing_; }
  // During an attribute event: whether its raw value may hold a reference ("&").
  bool valueMayHoldReference() const { return valueHoldsReference_; }
  const std::string& getInnermostOpenTag() const;

 private:
  // The scan, made for the document and for the whole-text check (their events called directly), and
  // once for any other handler.
  template <typename Handler>
  void run(Handler& handler);
  template <typename Handler>
  void step(Handler& handler);
  template <typename Handler>
  const char* readTag(Handler& handler, const char* p);
  template <typename Handler>
  const char* readAttributes(Handler& handler, const char* p);
  template <typename Handler>
  void endElement(Handler& handler);
  [[noreturn]] void fail(const char* message);
  void syncPosition();
  bool strictReferenceAt(const char* p) const;
  struct RecentName;
  void remember(RecentName& recent, const char* name, const char* nameEnd) const;

  XmlEventHandler* handler_;
  bool strict_ = true;
  bool namesLeftBracket_ = false;
  const char* start_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  const char* lineStart_ = nullptr;
  const char* synced_ = nullptr;  // line and lineStart are exact up to here
  const char* rootStart_ = nullptr;
  const char* endPosition_ = nullptr;
  const char* commentStart_ = nullptr;
  const char* cdataStart_ = nullptr;
  const char* pendingText_ = nullptr;
  bool declarationSeen_ = false;
  bool inCdata_ = false;
  bool valueHoldsReference_ = false;
  int commentDepth_ = 0;
  int line_ = 1;
  int finalColumn_ = 1;  // after the parse, when the text is gone
  std::string finalLineText_;  // the line finalColumn_ stands in
  Trailing trailing_;
  // Open tags as they stand in the text; the innermost is copied out when the parse ends with it open.
  std::vector<std::pair<const char*, std::size_t>> tagStack_;
  mutable std::string innermostOpenTag_;
  // Names as they stand in the text (their offset from its start), of 1 to 15 bytes (none: length 0):
  // the last tag's attribute names by place, and the last start tag's name at each depth. The next tag is
  // compared with them first. Offsets keep the parser small: a document of a kilobyte or more is a large
  // request, for which the allocator first sorts every small chunk the last tree gave back.
  struct RecentName {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  static constexpr std::size_t recentNames = 8;
  static constexpr std::size_t recentDepths = 16;
  RecentName recentNames_[recentNames];
  RecentName recentTags_[recentDepths];
};

class XmlDocument final : public XmlElement, public XmlEventHandler {
 public:
  XmlDocument();
  explicit XmlDocument(const std::string& fileName);
  explicit XmlDocument(const char* fileName);
  explicit XmlDocument(const XmlElement& root);
  // The root's content taken from the element, which is left empty.
  explicit XmlDocument(XmlElement&& root);
  XmlDocument(const XmlDocument& other);
  XmlDocument& operator=(const XmlDocument& other);
  XmlDocument& operator=(const XmlElement& root);
  XmlDocument* clone() const override;
  ~XmlDocument() override;
  void clear() override;
  void write(std::ostream& out) const override;
  bool isEmpty() const override;
  void parseString(const std::string& text, bool strict = true) override;
  void parseText(const char* text, bool strict = true) override;
  // As parseString and loadOwnFile, for input that must be one complete document (a command, a log
  // that the front end asks for): an element, comment or CDATA section still open at the end of the
  // text is a parsing error.
  void parseCompleteString(const std::string& text, bool strict = true);
  void loadCompleteOwnFile(const std::string& name, bool strict = false);
  // The same, but for the elements within the root's child `child` (see elementsWithinChild), which are
  // left out unread; true when there were some. A file that is not laid out so is read whole.
  bool loadCompleteOwnFileLeavingOut(const std::string& name, std::string_view child);
  // The element test on the root part alone.
  virtual bool isRootEmpty() const;

  std::string& getFileName() { return fileName_; }
  const std::string& getFileName() const { return fileName_; }
  void setFileName(const std::string& name) { fileName_ = name; }

  // "encoding" exactly "UTF-8" marks the document UTF-8 (isUtf8), any other encoding not.
  void setDeclarationAttribute(const std::string& name, const std::string& value);
  std::string getDeclarationAttribute(const std::string& name,
                                      const std::string& defaultValue = std::string()) const;
  const XmlProcessingInstruction& getDeclaration() const { return declaration_; }
  bool isUtf8() const { return utf8_; }

  // Comments, CDATA sections and processing instructions outside the root (clones are stored).
  void addTopLevelNode(const XmlObject& node);
  ChildIterator eraseTopLevelNode(ChildIterator position);
  ChildIterator topLevelBegin() { return topLevelNodes_.begin(); }
  ChildIterator topLevelEnd() { return topLevelNodes_.end(); }
  ConstChildIterator topLevelBegin() const { return topLevelNodes_.begin(); }
  ConstChildIterator topLevelEnd() const { return topLevelNodes_.end(); }

  // Files. Failures raise std::runtime_error with the source position in front; parse errors raise
  // XmlParsingError carrying the file name and the line with its unprintable bytes as "?" (the echo of
  // an error shows a short window of it). Only a regular file of at most 16 MB is read, and a link at
  // the file's name is refused, not followed: whoever can create a name in the write directory must
  // not choose what a log or a record reads.
  void load(bool scrambled = false, bool strict = false);
  void loadFile(const std::string& name, bool scrambled = false, bool strict = false);
  void loadFile(const char* name, bool scrambled = false, bool strict = false);
  // As loadFile, for a file the system wrote itself (a result, a survey, a record, a log): its limit is
  // the one sized to the machine (platform::ownFileLimit), a link is refused all the same.
  void loadOwnFile(const std::string& name, bool strict = false);
  void save(bool scrambled = false);
 private:
  // With `leaveOut`, the elements within the root's child of that name are left out (and it tells so).
  void loadWithin(std::size_t maxBytes, const char* setting, bool scrambled, bool strict,
                  std::pair<std::string_view, bool*> leaveOut = {});
  // `text[length]` is a NUL: the parser need not look for the end first.
  void parseBuffer(const char* text, std::size_t length, bool strict);

 public:
  void saveFile(const std::string& name, bool scrambled = false);
  // Saves a document's text (its toString) as saveFile does: one text written once for several files.
  static void saveText(const std::string& name, const std::string& text);

  // Parser events.
  void declaration(XmlParser& parser) override;
  void startDocument(XmlParser& parser) override;
  void processingInstruction(XmlParser& parser, const char* name, std::size_t length) override;
  void comment(XmlParser& parser, const char* text, std::size_t length) override;
  void cdata(XmlParser& parser, const char* text, std::size_t length) override;
  void startElement(XmlParser& parser, const char* name, std::size_t length) override;
  void attribute(XmlParser& parser, const char* name, std::size_t nameLength, const char* rawValue,
                 std::size_t valueLength) override;
  void text(XmlParser& parser, const char* rawText, std::size_t length) override;
  void endElement(XmlParser& parser, const char* name, std::size_t length) override;
  void endDocument(XmlParser& parser) override;
  void error(XmlParser& parser, const char* message) override;

 protected:
  void writeAt(std::string& out, int depth) const override;

 private:
  void copyDocumentFrom(const XmlDocument& other);
  void requireComplete();
  void clearTopLevelNodes();
  void placeNode(XmlObject* node);
  void addParsedAttribute(const char* name, std::size_t nameLength, const char* rawValue, std::size_t valueLength);
  bool startAttributeList();
  void growAttributeList();
  XmlAttribute* findRepeatedAttributeByIndex(const SharedName* entry);
  static constexpr std::size_t attributeListBytes(std::size_t room) {
    return sizeof(AttributeList::Header) + room * sizeof(XmlAttribute);
  }
  struct NameSlot;
  static bool slotHolds(const NameSlot& slot, const char* name, std::size_t length, std::uint64_t key);
  SharedName* internName(const char* name, std::size_t length, std::size_t position);
  SharedName* findName(const char* name, std::size_t length, std::uint64_t key, NameSlot*& recent);
  SharedName* addName(const char* name, std::size_t length, std::uint64_t key);
  void settleNames() noexcept;
  void flushAttributes();
  void resetReceiverIndex();
  XmlElement* newParsedElement(std::string name, std::string text);
  XmlElement* newParsedElement(const char* name, std::size_t length);
  NodeArena& arena();
  void closeOpenElement();
  void closeAllOpenElements();

  std::string fileName_;
  XmlProcessingInstruction declaration_{"xml"};
  bool utf8_ = false;
  NodeList topLevelNodes_;
  XmlParser parser_{this};
  // The open elements, each with where its children start among the pending ones.
  struct OpenElement {
    XmlElement* element;
    std::size_t firstChild;
  };
  std::vector<OpenElement> openElements_;
  XmlTagObject* receiver_ = nullptr;
  bool receiverIsDeclaration_ = false;
  // The receiver's attribute list while its tag is read, and its attributes' positions by name once it
  // holds many.
  static constexpr std::size_t firstAttributeRoom = 8;
  AttributeList* building_ = nullptr;
  XmlAttribute* buildItems_ = nullptr;
  std::size_t buildCount_ = 0;
  std::size_t buildRoom_ = 0;
  std::unordered_map<const SharedName*, std::size_t> receiverIndex_;
  // The children of every open element, gathered until the element closes.
  NodeList pendingChildren_;
  NodeArena* arena_ = nullptr;
  // The attribute names of the parse under way, one entry each (open addressing, empty between
  // parses). An entry holds a large reference until the parse ends and counts the attributes given its
  // name meanwhile, which are added in one go then: no atomic operation per attribute.
  struct NameSlot {
    SharedName* entry;
    std::uint64_t key;  // up to eight bytes: the bytes themselves; longer names: a hash of them all
    std::size_t length;
    std::size_t uses;
  };
  // The table of a document that has read no name yet: one empty slot, never written.
  static NameSlot noNames_;
  std::unique_ptr<NameSlot[]> nameTable_;
  NameSlot* nameSlots_ = &noNames_;
  std::size_t nameMask_ = 0;
  std::size_t namesHeld_ = 0;
  // The slot found for each of a tag's first attributes, tried first for the next tag's: tags of one
  // kind come in runs.
  static constexpr std::size_t recentNameCount = 8;
  NameSlot* recentNames_[recentNameCount] = {&noNames_, &noNames_, &noNames_, &noNames_,
                                             &noNames_, &noNames_, &noNames_, &noNames_};
};

// Escaping for attribute values and element text; bytes that are not UTF-8 become character references,
// whatever the document's declared encoding.
std::string escapeAttributeValue(const std::string& value);
std::string escapeText(const std::string& text);
// Appends the UTF-8 sequence or the character reference that starts at `bytes`; returns the bytes used.
// A sequence of a character that XML cannot carry (a surrogate, an overlong or too long form, U+FFFE,
// U+FFFF) becomes one "?" per byte.
std::size_t appendUtf8OrCharRef(std::string& out, const char* bytes);
// Appends the byte at `bytes` (and the rest of its UTF-8 sequence) unescaped but in a form XML 1.0 can
// carry: control bytes other than tab, line feed and carriage return become "?" (one per byte, so a
// caret under the text still lines up); a byte from 0x80 up that starts no whole sequence becomes its
// character reference. Returns the bytes used.
std::size_t appendCarriedCharacter(std::string& out, const char* bytes);
// Appends text where no reference can stand (a comment, a CDATA section): UTF-8 characters that XML can
// carry are copied, every other byte from 0x80 up and every control byte but tab, line feed and
// carriage return becomes "?".
void appendCarriedRawText(std::string& out, const std::string& text);
// References replaced: &lt; &gt; &amp; &apos; &quot; and decimal character references.
std::string decodeEntities(const std::string& text);
std::string decodeEntities(const char* text);

std::ostream& writeNode(std::ostream& out, const XmlObject& node);
std::ostream& operator<<(std::ostream& out, const XmlObject& node);
// Five lines: message, file, line and column, the line text and a caret.
std::ostream& printParsingError(std::ostream& out, const XmlParsingError& error);

// Parsed elements live in blocks that are kept for the next parse once their nodes are gone (up to a
// bound); this gives the kept ones back to the heap.
void releaseCachedNodeBlocks();

// True when the file starts with the little-endian UTF-16 byte-order mark.
bool isUnicodeFile(const std::string& path);

// The one way to put an outside value (a prompt id, a device or component name) into a path predicate:
// returns the quoted literal, with every character that could end the literal, the predicate or the step
// written as a reference, so the value can only ever be compared, e.g.
//   formatString("device[@deviceID=%s]", xml::quotePathValue(id).c_str())
std::string quotePathValue(const std::string& value);

// Whether the text holds "<!" or "<?" (a comment, CDATA section, declaration or processing
// instruction), found by the rare second character rather than by every tag.
bool holdsMarkupDeclaration(std::string_view text);

// Whether the text is laid out as the writer lays out a tree: every line a tag after its indentation, no
// comment, CDATA section or processing instruction, no text led by white space, no NUL. Parsed and
// written again, such a text gives itself back, but for its indentation.
bool isTagPerLineText(std::string_view text);

// Told by a reader of a long text, now and then, that it is done with the text before `upTo`.
using TextPassed = std::function<void(const char* upTo)>;
// How far a reader goes between two such words.
inline constexpr std::size_t textPassedStride = 2u << 20;

// Whether the text parses strictly to its end with every element closed, nothing built. A NUL must
// follow the text (a string's, a held view's): the parser's scans stop at one.
bool parsesStrictlyAndWhole(std::string_view text, const TextPassed& passed = {});

// Where the elements within the root's one child named `child` lie, when the text parses strictly and
// whole with nothing but blanks after the root's end tag: from the first one's "<" to the "<" of the
// child's end tag. None (first == second) when it does not parse so, holds no such child or several, the
// child holds anything but elements and the blanks between them, or a comment, CDATA section or
// processing instruction follows the child within the root.
std::pair<std::size_t, std::size_t> elementsWithinChild(std::string_view text, std::string_view child);

}  // namespace xml
