#include "common/streams/ptstream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "testsupport.h"

namespace {

// ---- small streamable classes ----

// Heap instances the stream created; whatever is left after a test is freed by the test, since these
// classes own none of their pointers (a damaged stream can make any pointer point anywhere).
std::set<Persistent*>& heapObjects() {
  static std::set<Persistent*> objects;
  return objects;
}

void freeHeapObjects() {
  std::set<Persistent*> left = heapObjects();
  for (Persistent* object : left) delete object;
  heapObjects().clear();
}

int liveItems = 0;

struct Item : Persistent {
  Item() { ++liveItems; }
  Item(int32_t v, std::string n) : value(v), name(std::move(n)) { ++liveItems; }
  Item(const Item& other) : Persistent(other), value(other.value), name(other.name) { ++liveItems; }
  Item& operator=(const Item&) = default;
  ~Item() override {
    --liveItems;
    heapObjects().erase(this);
  }
  void Serialize(ptstream& stream, bool storing, int32_t) override {
    if (storing) {
      stream.output() << value << name;
    } else {
      stream.input() >> value >> name;
    }
  }
  void Assign(const Persistent& other) override {
    if (auto* item = dynamic_cast<const Item*>(&other); item && item != this) *this = *item;
  }
  const char* GetClassName() const override { return "StreamTestItem"; }
  Persistent* Clone() const override { return new Item(*this); }

  int32_t value = 0;
  std::string name;
};

struct Node : Persistent {
  Node() = default;
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  ~Node() override { heapObjects().erase(this); }
  void Serialize(ptstream& stream, bool storing, int32_t) override {
    if (storing) {
      optstream& out = stream.output();
      out << value;
      out.writeObjectPointer(link);
      out.writeValueVector(children);
      out.writeStringList(notes);
      out.writeObjectPointer(item);
    } else {
      iptstream& in = stream.input();
      in >> value;
      in.readObjectPointer(link);
      in.readValueVector(children);
      in.readStringList(notes);
      in.readObjectPointer(item);
    }
  }
  void Assign(const Persistent& other) override {
    if (auto* node = dynamic_cast<const Node*>(&other); node && node != this) *this = *node;
  }
  const char* GetClassName() const override { return "StreamTestNode"; }
  Persistent* Clone() const override { return new Node(*this); }

  int32_t value = 0;
  Node* link = nullptr;  // not owned
  std::vector<Node> children;
  std::vector<std::string> notes;
  Item* item = nullptr;  // not owned
};

int liveMixins = 0;

struct Base {
  virtual ~Base() = default;
  int32_t baseValue = 0;
};

// A by-proxy class beside an unrelated base, as a device mixin would be.
struct Mixin : Base, PersistentByProxy {
  Mixin() { ++liveMixins; }
  Mixin(const Mixin& other) : Base(other), PersistentByProxy(other), number(other.number) { ++liveMixins; }
  Mixin& operator=(const Mixin&) = default;
  ~Mixin() override { --liveMixins; }
  void Serialize(ptstream& stream, bool storing, int32_t) override {
    if (storing) {
      stream.output() << number;
    } else {
      stream.input() >> number;
    }
  }
  void Assign(const PersistentByProxy& other) override {
    if (auto* m = dynamic_cast<const Mixin*>(&other); m && m != this) *this = *m;
  }
  PersistentByProxy* Clone() const override { return new Mixin(*this); }
  const char* GetClassName() const override { return "StreamTestMixin"; }

  int32_t number = 0;
};

Persistent* createItem() {
  auto* item = new Item();
  heapObjects().insert(item);
  return item;
}

Persistent* createNode() {
  auto* node = new Node();
  heapObjects().insert(node);
  return node;
}

const bool registered = [] {
  registerPersistentClass("StreamTestItem", &createItem);
  registerPersistentClass("StreamTestNode", &createNode);
  return true;
}();
ZUN_REGISTER_PERSISTENT_BY_PROXY(Mixin);

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string text(const std::string& s) { return le32(static_cast<uint32_t>(s.size())) + s; }

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registered);
    liveItems = 0;
    liveMixins = 0;
  }
  void TearDown() override { freeHeapObjects(); }
};

// ---- byte layout ----

TEST_F(StreamTest, ValuesAndRecordsHaveTheirByteLayout) {
  optstream out;
  Item a(7, "ab");
  Item b(-1, "");
  out.writeObject(a);
  out.writeObject(a);
  out.writeObject(b);
  out.writeObjectPointer(nullptr);
  out.writeObjectPointer(&b);
  out.writeObjectPointer(&a);
  out.writeBool(true);
  out.writeInt16(0x0102);
  out.writeUInt64(0x0102030405060708ull);
  out.writeCString("xy");
  out.writeStringList(std::vector<std::string>{});

  const std::string expected = bytes({2}) + le32(0) + le32(0) + le32(7) + text("ab")           // a, index 0
                               + bytes({1}) + le32(0)                                          // a again
                               + bytes({2}) + le32(1) + le32(0) + le32(0xFFFFFFFF) + text("")  // b
                               + bytes({0})                                                    // null
                               + bytes({1}) + le32(1) + bytes({1}) + le32(0)  // known pointers
                               + bytes({1, 2, 1}) + le64(0x0102030405060708ull) + text("xy") + le64(0);
  EXPECT_EQ(out.buffer(), expected);
}

TEST_F(StreamTest, NewPointerRecordCarriesTheClassName) {
  optstream out;
  Item a(1, "x");
  out.writeObjectPointer(&a);
  EXPECT_EQ(out.buffer(), bytes({3}) + le32(0) + text("StreamTestItem") + le32(0) + le32(1) + text("x"));
}

// ---- identity ----

TEST_F(StreamTest, TwoPointersToOneObjectReadBackAsOneObject) {
  optstream out;
  Item a(5, "five");
  out.writeObjectPointer(&a);
  out.writeObjectPointer(&a);

  iptstream in(out.buffer(), iptstream::memory);
  Item* first = nullptr;
  Item* second = nullptr;
  in >> first >> second;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->value, 5);
  EXPECT_EQ(first->name, "five");
  EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(StreamTest, MemberMetAfterPointersTakesOverAndTheSeparateObjectIsFreed) {
  optstream out;
  Item a(9, "nine");
  out.writeObjectPointer(&a);
  out.writeObjectPointer(&a);
  out.writeObject(a);

  iptstream in(out.buffer(), iptstream::memory);
  Item* first = nullptr;
  Item* second = nullptr;
  in.readObjectPointer(first);
  in.readObjectPointer(second);
  EXPECT_EQ(liveItems, 2);  // a and the instance made for the pointer
  Item member;
  in.readObject(member);
  EXPECT_EQ(first, &member);
  EXPECT_EQ(second, &member);
  EXPECT_EQ(member.name, "nine");
  EXPECT_EQ(liveItems, 2);  // a and member: the separate instance is gone
}

TEST_F(StreamTest, PointerToAMemberAlreadyReadPointsAtTheMember) {
  optstream out;
  Item a(3, "m");
  out.writeObject(a);
  out.writeObjectPointer(&a);
  iptstream in(out.buffer(), iptstream::memory);
  Item member;
  Item* pointer = nullptr;
  in.readObject(member);
  in.readObjectPointer(pointer);
  EXPECT_EQ(pointer, &member);
}

// Written twice by value: the second holder copies the first and nothing is freed.
TEST_F(StreamTest, SecondByValueReferenceCopiesWithoutFreeing) {
  optstream out;
  Item a(4, "four");
  out.writeObject(a);
  out.writeObject(a);
  iptstream in(out.buffer(), iptstream::memory);
  Item first;
  Item second;
  in.readObject(first);
  in.readObject(second);
  EXPECT_EQ(second.name, "four");
  EXPECT_EQ(liveItems, 3);
}

TEST_F(StreamTest, TreeWithListsRoundTrips) {
  Item shared(11, "shared");
  Node root;
  root.value = 1;
  root.notes = {"n1", ""};
  root.item = &shared;
  root.children.resize(2);
  root.children[0].value = 2;
  root.children[0].item = &shared;
  root.children[1].value = 3;
  root.children[1].children.resize(1);
  root.children[1].children[0].value = 4;
  root.children[1].children[0].notes = {"deep"};

  optstream out;
  out.writeObject(root);

  iptstream in(out.buffer(), iptstream::memory);
  Node copy;
  copy.children.resize(1);  // already there: stays in front
  copy.children[0].value = 99;
  in.readObject(copy);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(copy.value, 1);
  EXPECT_EQ(copy.notes, root.notes);
  ASSERT_EQ(copy.children.size(), 3u);
  EXPECT_EQ(copy.children[0].value, 99);
  EXPECT_EQ(copy.children[1].value, 2);
  EXPECT_EQ(copy.children[2].children.at(0).notes, std::vector<std::string>{"deep"});
  ASSERT_NE(copy.item, nullptr);
  EXPECT_EQ(copy.item, copy.children[1].item);
  EXPECT_EQ(copy.item->name, "shared");
}

// ---- errors from malformed records ----

TEST_F(StreamTest, MalformedRecordsAreRefusedWithTheirMessages) {
  struct Case {
    const char* what;
    std::string data;
    bool asPointer;
    std::string message;
  };
  const Case cases[] = {
      {"unregistered class", bytes({3}) + le32(0) + text("NoSuchClass") + le32(0), true,
       "Attempting to stream unregistered class: NoSuchClass"},
      {"by-proxy class as a plain pointer", bytes({3}) + le32(0) + text("StreamTestMixin") + le32(0), true,
       "Attempting to stream unregistered class: StreamTestMixin"},
      {"tag 3 by value", bytes({3}) + le32(0) + text("StreamTestItem") + le32(0), false,
       "Invalid byte value"},
      {"tag 2 as pointer", bytes({2}) + le32(0) + le32(0), true, "Invalid byte value"},
      {"tag 0 by value", bytes({0}), false, "Invalid byte value"},
      {"unknown tag", bytes({7}), true, "Invalid byte value"},
      {"undefined index by value", bytes({1}) + le32(5), false, "Indexed object not found."},
      {"undefined index as pointer", bytes({1}) + le32(5), true, "Indexed object not found."},
      {"huge string length", bytes({2}) + le32(0) + le32(0) + le32(1) + le32(0xFFFFFFF0) + "abc", false,
       "Stream damaged: length larger than the data"},
      {"index defined twice",
       bytes({2}) + le32(0) + le32(0) + le32(0) + text("") + bytes({3}) + le32(0) + text("StreamTestItem"),
       false, "Stream damaged: object index defined twice"},
      {"empty stream", "", false, "Stream ends before its data"},
  };
  for (const Case& c : cases) {
    iptstream in(c.data, iptstream::memory);
    if (c.what == std::string("index defined twice")) {
      Item member;
      Item* pointer = nullptr;
      EXPECT_EQ(errorOf([&] {
                  in.readObject(member);
                  in.readObjectPointer(pointer);
                }),
                c.message)
          << c.what;
      continue;
    }
    Item member;
    Item* pointer = nullptr;
    EXPECT_EQ(errorOf([&] {
                if (c.asPointer) {
                  in.readObjectPointer(pointer);
                } else {
                  in.readObject(member);
                }
              }),
              c.message)
        << c.what;
  }
}

TEST_F(StreamTest, PointerOfAnotherClassIsRefused) {
  optstream out;
  Node node;
  out.writeObjectPointer(&node);
  out.writeObjectPointer(&node);
  iptstream in(out.buffer(), iptstream::memory);
  Item* item = nullptr;
  EXPECT_NE(errorOf([&] { in.readObjectPointer(item); }), "(no error)");
  EXPECT_EQ(item, nullptr);
}

// ---- damaged streams: refused, never a huge allocation, a loop or a crash ----

std::string sampleStream() {
  static Item shared(11, "shared item");
  Node root;
  root.value = 1;
  root.notes = {"alpha", "beta"};
  root.item = &shared;
  root.children.resize(3);
  root.children[0].item = &shared;
  root.children[1].notes = {"x"};
  root.children[2].children.resize(2);
  root.children[2].children[1].item = &shared;
  auto* linked = new Node();
  linked->value = 5;
  root.link = linked;
  root.children[1].link = linked;
  optstream out;
  out.writeObjectPointer(&root);
  delete linked;
  return out.buffer();
}

TEST_F(StreamTest, EveryTruncationIsRefused) {
  const std::string full = sampleStream();
  {
    iptstream in(full, iptstream::memory);
    Node* root = nullptr;
    in.readObjectPointer(root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->children.size(), 3u);
    EXPECT_EQ(in.remaining(), 0u);
  }
  freeHeapObjects();
  for (size_t length = 0; length < full.size(); ++length) {
    iptstream in(full.substr(0, length), iptstream::memory);
    Node* root = nullptr;
    EXPECT_THROW(in.readObjectPointer(root), std::runtime_error) << "length " << length;
    freeHeapObjects();
  }
}

TEST_F(StreamTest, CorruptedBytesAreReadOrRefusedButNeverCrash) {
  const std::string full = sampleStream();
  const unsigned char replacements[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
  int refused = 0;
  for (size_t position = 0; position < full.size(); ++position) {
    for (unsigned char replacement : replacements) {
      std::string damaged = full;
      if (static_cast<unsigned char>(damaged[position]) == replacement) continue;
      damaged[position] = static_cast<char>(replacement);
      iptstream in(damaged, iptstream::memory);
      Node* root = nullptr;
      try {
        in.readObjectPointer(root);
      } catch (const std::runtime_error&) {
        ++refused;
      }
      freeHeapObjects();
    }
  }
  EXPECT_GT(refused, 0);
}

TEST_F(StreamTest, HugeCountsAreRefusedAtOnce) {
  // A node whose child list claims 2^63 elements, then one whose note list claims 2^32.
  const std::string head = bytes({2}) + le32(0) + le32(0) + le32(1) + bytes({0});
  const std::string cases[] = {
      head + le64(1ull << 63) + bytes({2}),
      head + le64(0) + le64(1ull << 32) + text("a"),
  };
  for (const std::string& data : cases) {
    iptstream in(data, iptstream::memory);
    Node node;
    EXPECT_EQ(errorOf([&] { in.readObject(node); }), "Stream damaged: count larger than the data");
  }
}

TEST_F(StreamTest, NestingBeyondTheLimitIsRefused) {
  // Each node links to the next through a new pointer record: a chain deeper than any real tree.
  std::string data;
  const int depth = iptstream::maxNesting + 10;
  for (int i = 0; i < depth; ++i) data += bytes({3}) + le32(i) + text("StreamTestNode") + le32(0) + le32(i);
  iptstream in(data, iptstream::memory);
  Node* root = nullptr;
  EXPECT_EQ(errorOf([&] { in.readObjectPointer(root); }), "Stream damaged: objects nested too deeply");
}


// Five bytes name an object read before, and each such record copies it: a damaged stream that names
// one large object thousands of times would otherwise copy it thousands of times. Both roads that copy
// (a list held by value, owned pointers) are refused once the copies outgrow the stream.
TEST_F(StreamTest, NamingOneObjectOverAndOverIsRefusedBeforeItsCopiesPileUp) {
  const std::string large(64 * 1024, 'x');
  const std::string record = bytes({2}) + le32(0) + le32(0) + le32(7) + text(large);
  const uint64_t copies = 64;  // 4 MB of copies from a stream of 64 KB and 320 bytes more
  std::string references;
  for (uint64_t i = 0; i < copies; ++i) references += bytes({1}) + le32(0);
  const std::string refusal = "Stream damaged: objects named again more often than the stream can hold them";
  {
    iptstream in(record + le64(copies) + references, iptstream::memory);
    Item first;
    std::vector<Item> list;
    in.readObject(first);
    EXPECT_EQ(errorOf([&] { in.readValueVector(list); }), refusal);
    EXPECT_LT(list.size(), copies);
  }
  {
    iptstream in(record + references, iptstream::memory);
    Item first;
    in.readObject(first);
    std::vector<std::unique_ptr<Item>> owned;
    EXPECT_EQ(errorOf([&] {
                for (uint64_t i = 0; i < copies; ++i) {
                  Item* local = nullptr;
                  in.readOwnedPointer(local);
                  owned.emplace_back(local);
                }
              }),
              refusal);
    EXPECT_LT(owned.size(), copies);
  }
  // A few copies, as a writer that met an object twice makes them, still read.
  {
    iptstream in(record + le64(3) + bytes({1}) + le32(0) + bytes({1}) + le32(0) + bytes({1}) + le32(0),
                 iptstream::memory);
    Item first;
    std::vector<Item> list;
    in.readObject(first);
    in.readValueVector(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].name, large);
  }
}
// A list element is read into a scratch object that dies after it is copied: a later reference to it
// must not reach freed memory.
TEST_F(StreamTest, ReferenceToAScratchListElementIsRefused) {
  Node root;
  root.children.resize(1);
  root.children[0].value = 42;
  optstream out;
  out.writeObject(root);
  out.writeObjectPointer(&root.children[0]);  // tag 1 to the element's index
  iptstream in(out.buffer(), iptstream::memory);
  Node copy;
  in.readObject(copy);
  Node* element = nullptr;
  EXPECT_EQ(errorOf([&] { in.readObjectPointer(element); }), "Indexed object pointer NULL");
}

// A variable that was copied out of a scratch list element is not a recorded slot any more, so the
// object it holds must survive a later member that would otherwise replace it.
TEST_F(StreamTest, ObjectHeldByACopiedListElementIsNotFreed) {
  Item shared(8, "held");
  Node root;
  root.children.resize(1);
  root.children[0].item = &shared;
  optstream out;
  out.writeObject(root);
  out.writeObject(shared);
  iptstream in(out.buffer(), iptstream::memory);
  Node copy;
  in.readObject(copy);
  Item member;
  in.readObject(member);
  ASSERT_NE(copy.children.at(0).item, nullptr);
  EXPECT_EQ(copy.children[0].item->name, "held");  // still alive (ASan would catch a freed one)
  EXPECT_EQ(member.name, "held");
}

// A dropped pointer record (a stored member nobody keeps): what it made is freed with what was read
// inside it, and later records naming either are refused; an object it names from earlier stays with
// its holder, alive and still named.
TEST_F(StreamTest, ADroppedPointerFreesOnlyWhatItMade) {
  Item shared(6, "inside");
  Node dropped;
  dropped.children.resize(1);
  Item kept(7, "kept");
  optstream out;
  out.writeObjectPointer(&kept);
  out.writeObjectPointer(&dropped);
  out.writeObjectPointer(&kept);
  out.writeObjectPointer(&dropped);
  iptstream in(out.buffer(), iptstream::memory);
  Item* holder = nullptr;
  in.readObjectPointer(holder);
  ASSERT_NE(holder, nullptr);
  const int before = liveItems;
  in.readDroppedPointer();  // made: freed
  in.readDroppedPointer();  // named from earlier: left alone
  EXPECT_EQ(liveItems, before);
  EXPECT_EQ(heapObjects().size(), 1u) << "the dropped node was not freed";
  EXPECT_EQ(holder->name, "kept");
  Node* named = nullptr;
  EXPECT_EQ(errorOf([&] { in.readObjectPointer(named); }), "Indexed object pointer NULL");
  EXPECT_EQ(named, nullptr);
  // The holder is still the object's: a later record naming it reaches it.
  optstream again;
  again.writeObjectPointer(&kept);
  again.writeObjectPointer(&kept);
  again.writeObjectPointer(&kept);
  iptstream second(again.buffer(), iptstream::memory);
  Item* first = nullptr;
  Item* later = nullptr;
  second.readObjectPointer(first);
  second.readDroppedPointer();
  second.readObjectPointer(later);
  EXPECT_EQ(later, first);
  EXPECT_EQ(first->name, "kept");
}

// Reads into a variable that dies while the stream goes on (a local copied or handed on) are bracketed:
// a later record naming the local is refused, and an object made for a pointer local lives on with
// whoever took it, never freed nor replaced behind its back by a later member.
TEST_F(StreamTest, ReadsIntoAScratchVariableLeaveNothingPointingIntoIt) {
  Item a(5, "five");
  optstream out;
  out.writeObject(a);
  out.writeObjectPointer(&a);
  Item b(6, "six");
  out.writeObjectPointer(&b);
  out.writeObject(b);
  iptstream in(out.buffer(), iptstream::memory);
  Item copy;
  Item* handedOn = nullptr;
  {
    iptstream::ScratchElement scratch(in);
    Item local;
    in.readObject(local);
    copy = local;
  }
  Item* named = nullptr;
  EXPECT_EQ(errorOf([&] { in.readObjectPointer(named); }), "Indexed object pointer NULL");
  {
    iptstream::ScratchElement scratch(in);
    Item* local = nullptr;
    in.readObjectPointer(local);
    handedOn = local;
  }
  ASSERT_NE(handedOn, nullptr);
  Item member;
  in.readObject(member);
  EXPECT_EQ(member.name, "six");
  EXPECT_EQ(handedOn->name, "six");  // still alive (ASan would catch a freed one)
  EXPECT_EQ(liveItems, 5);           // a, b, copy, member and the handed-on one
  EXPECT_EQ(copy.name, "five");
}

// An owned pointer (its holder deletes what it gets) read into a local: a record naming an object read
// before gives a copy, so no object is owned twice, and a later member never frees what a holder owns.
TEST_F(StreamTest, AnOwnedPointerNamedAgainIsACopyAndStaysWithItsOwner) {
  Item a(3, "three");
  optstream out;
  out.writeObjectPointer(&a);
  out.writeObjectPointer(&a);
  out.writeObject(a);
  out.writeObjectPointer(nullptr);
  iptstream in(out.buffer(), iptstream::memory);
  std::unique_ptr<Item> first, second;
  {
    Item* local = nullptr;
    in.readOwnedPointer(local);
    first.reset(local);
  }
  {
    Item* local = nullptr;
    in.readOwnedPointer(local);
    second.reset(local);
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(second->name, "three");
  Item member;
  in.readObject(member);
  EXPECT_EQ(member.name, "three");
  EXPECT_EQ(first->name, "three");  // not freed behind its owner (ASan would catch it)
  EXPECT_EQ(liveItems, 4);          // a, the two owned ones, member
  Item* none = &a;
  in.readOwnedPointer(none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(StreamTest, BackReferenceAcceptsOnlyNullOrKnownObjects) {
  Item a(1, "a");
  optstream out;
  out.writeObject(a);
  out.writeObjectPointer(&a);
  out.writeObjectPointer(nullptr);
  Item b(2, "b");
  out.writeObjectPointer(&b);
  iptstream in(out.buffer(), iptstream::memory);
  Item member;
  Item* known = nullptr;
  Item* none = &member;
  Item* fresh = nullptr;
  in.readObject(member);
  in.readBackReference(known);
  in.readBackReference(none);
  EXPECT_EQ(known, &member);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(errorOf([&] { in.readBackReference(fresh); }), "Invalid byte value");
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(liveItems, 3);  // nothing was created for the refused record
}

TEST_F(StreamTest, CStringIsBoundedByTheCallersBuffer) {
  const std::string data = text("abcdef") + text("abcdef");
  iptstream in(data, iptstream::memory);
  char small[4];
  EXPECT_EQ(errorOf([&] { in.readCString(small, sizeof small); }),
            "Stream damaged: text longer than its buffer");
  iptstream again(data, iptstream::memory);
  char big[16];
  std::memset(big, 'z', sizeof big);
  EXPECT_EQ(again.readCString(big, sizeof big), 6u);
  EXPECT_EQ(std::string(big, 7), "abcdefz");  // no terminator added
}

// ---- by proxy ----

TEST_F(StreamTest, ProxiedObjectsKeepIdentityThroughTheirProxy) {
  Mixin a;
  a.number = 17;
  optstream out;
  out.writeProxiedPointer(&a);
  out.writeProxiedPointer(&a);
  out.writeProxiedObject(a);
  out.writeProxiedPointer(nullptr);
  EXPECT_EQ(out.buffer().substr(0, 1 + 4 + 4 + 15), bytes({3}) + le32(0) + text("StreamTestMixin"));

  iptstream in(out.buffer(), iptstream::memory);
  Mixin* first = nullptr;
  Mixin* second = nullptr;
  Mixin* none = &a;
  in.readProxiedPointer(first);
  in.readProxiedPointer(second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->number, 17);
  EXPECT_EQ(liveMixins, 2);
  Mixin member;
  in.readProxiedObject(member);
  EXPECT_EQ(first, &member);
  EXPECT_EQ(second, &member);
  EXPECT_EQ(member.number, 17);
  EXPECT_EQ(liveMixins, 2);  // the separate instance was freed
  in.readProxiedPointer(none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(StreamTest, ProxiedReferenceToAPlainObjectIsRefused) {
  Item item;
  optstream out;
  out.writeObject(item);
  out.writeObjectPointer(&item);
  iptstream in(out.buffer(), iptstream::memory);
  Item member;
  in.readObject(member);
  Mixin* pointer = nullptr;
  EXPECT_EQ(errorOf([&] { in.readProxiedPointer(pointer); }), "Indexed object pointer NULL");
}

TEST_F(StreamTest, ProxyWithoutOwnerIsRefused) {
  StreamProxy orphan;
  optstream out;
  out.writeObject(orphan);
  out.writeObjectPointer(&orphan);
  iptstream in(out.buffer(), iptstream::memory);
  StreamProxy member;
  in.readObject(member);
  Mixin* pointer = nullptr;
  EXPECT_EQ(errorOf([&] { in.readProxiedPointer(pointer); }), "PersistentByProxy proxyOwner is NULL");
}

TEST(StreamProxy, CloneHasNoOwnerAndAssignTakesTheOwner) {
  Mixin owner;
  ASSERT_NE(owner.proxy, nullptr);
  EXPECT_EQ(owner.proxy->proxyOwner, &owner);
  std::unique_ptr<Persistent> clone(owner.proxy->Clone());
  auto* cloned = dynamic_cast<StreamProxy*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->proxyOwner, nullptr);
  EXPECT_STREQ(cloned->GetClassName(), "StreamProxy");
  cloned->Assign(*owner.proxy);
  EXPECT_EQ(cloned->proxyOwner, &owner);
  Item other;
  cloned->Assign(other);
  EXPECT_EQ(cloned->proxyOwner, &owner);

  Mixin copy(owner);
  EXPECT_NE(copy.proxy, owner.proxy);
  EXPECT_EQ(copy.proxy->proxyOwner, &copy);
  copy = owner;
  EXPECT_EQ(copy.proxy->proxyOwner, &copy);
}

// ---- registry ----

struct RegistryProbe : Persistent {
  explicit RegistryProbe(int k = 0) : kind(k) {}
  void Serialize(ptstream&, bool, int32_t) override {}
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "StreamTestRegistryProbe"; }
  Persistent* Clone() const override { return new RegistryProbe(*this); }
  int kind;
};

Persistent* makeProbeOne() { return new RegistryProbe(1); }
Persistent* makeProbeTwo() { return new RegistryProbe(2); }

TEST(PersistentRegistry, RegistersByNameAndTheFirstEntryStays) {
  EXPECT_EQ(findPersistentClass("StreamTestRegistryProbe"), nullptr);
  registerPersistentClass("StreamTestRegistryProbe", &makeProbeOne);
  registerPersistentClass("StreamTestRegistryProbe", &makeProbeTwo);
  PersistentFactory factory = findPersistentClass("StreamTestRegistryProbe");
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<Persistent> made(factory());
  EXPECT_EQ(static_cast<RegistryProbe*>(made.get())->kind, 1);
  EXPECT_EQ(findPersistentClass("streamtestregistryprobe"), nullptr);  // names compare exactly

  PersistentClassEntry entry;
  ASSERT_TRUE(lookupPersistentClass("StreamTestMixin", entry));
  EXPECT_EQ(entry.factory, nullptr);
  ASSERT_NE(entry.byProxyFactory, nullptr);
  EXPECT_FALSE(lookupPersistentClass("NoSuchClass", entry));

  // Registered classes are read back through the registry.
  optstream out;
  RegistryProbe probe;
  out.writeObjectPointer(&probe);
  iptstream in(out.buffer(), iptstream::memory);
  RegistryProbe* read = nullptr;
  in.readObjectPointer(read);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->kind, 1);
  delete read;
}

// ---- what the stream creates, and what a failed read leaves ----

// An object made for a pointer record belongs to the stream until its record is complete: a read
// that fails inside it frees it and leaves the variable empty, however deep the failure lies.
TEST_F(StreamTest, AnObjectWhoseRecordFailsIsFreedAndTheVariableEmptied) {
  const std::string item = bytes({3}) + le32(0) + text("StreamTestItem") + le32(0) + le32(5);
  const struct {
    const char* what;
    std::string data;
    bool asNode;
  } cases[] = {
      {"the item's name is missing", item, false},
      {"its version is missing", bytes({3}) + le32(0) + text("StreamTestItem"), false},
      {"inside a node's item",
       bytes({3}) + le32(0) + text("StreamTestNode") + le32(0) + le32(1) + bytes({0}) + le64(0) + le64(0) + item,
       true},
  };
  for (const auto& c : cases) {
    iptstream in(c.data, iptstream::memory);
    Node* node = nullptr;
    Item* pointer = nullptr;
    if (c.asNode) {
      EXPECT_THROW(in.readObjectPointer(node), std::runtime_error) << c.what;
    } else {
      EXPECT_THROW(in.readObjectPointer(pointer), std::runtime_error) << c.what;
    }
    EXPECT_EQ(node, nullptr) << c.what;
    EXPECT_EQ(pointer, nullptr) << c.what;
    EXPECT_EQ(liveItems, 0) << c.what;
    EXPECT_TRUE(heapObjects().empty()) << c.what;
    freeHeapObjects();
  }
}

// A by-value record inside an object that refers to that object itself would copy a half-read object
// into a part of it, or free it while it is read.
TEST_F(StreamTest, AReferenceToAnObjectStillBeingReadIsRefused) {
  const std::string selfChild = bytes({3}) + le32(0) + text("StreamTestNode") + le32(0) + le32(1) + bytes({0}) +
                                le64(1) + bytes({1}) + le32(0) + le64(0) + bytes({0});
  iptstream in(selfChild, iptstream::memory);
  Node* node = nullptr;
  EXPECT_EQ(errorOf([&] { in.readObjectPointer(node); }),
            "Stream damaged: an object refers to itself while it is read");
  EXPECT_EQ(node, nullptr);
  EXPECT_TRUE(heapObjects().empty());
}

// Writing a pointer to a class the registry does not know would make a stream that can never be read.
TEST_F(StreamTest, WritingAnUnregisteredClassFailsTheStream) {
  struct Unregistered : Item {
    const char* GetClassName() const override { return "NeverRegistered"; }
  } unregistered;
  optstream out;
  EXPECT_EQ(errorOf([&] { out.writeObjectPointer(&unregistered); }),
            "Attempting to stream unregistered class: NeverRegistered");
  EXPECT_FALSE(out.good());
}

// ---- files ----

TEST(StreamFiles, WriteAndReadAFileAndFailWithoutOne) {
  const testsupport::TempDir temp("ptstream");
  const std::string& dir = temp.path;
  const std::string path = dir + "/state.bin";
  {
    optstream out(path);
    Item a(2, "two");
    out.writeObject(a);
    EXPECT_TRUE(out.close());
  }
  {
    iptstream in(path);
    EXPECT_TRUE(in.good());
    Item b;
    in.readObject(b);
    EXPECT_EQ(b.name, "two");
  }
  {
    iptstream in(dir + "/missing.bin");
    EXPECT_FALSE(in.good());
    EXPECT_THROW(in.readByte(), std::runtime_error);
  }
  {
    optstream out(dir + "/no/such/dir/state.bin");
    out.writeInt32(1);
    EXPECT_FALSE(out.close());
  }
}

// A save that fails half-way, however it fails, leaves the last good file as it was.
TEST(StreamFiles, AFailedSaveKeepsTheLastGoodFile) {
  struct Throwing : Item {
    void Serialize(ptstream& stream, bool storing, int32_t version) override {
      Item::Serialize(stream, storing, version);
      throw std::runtime_error("member failed");
    }
  };
  struct Unregistered : Item {
    const char* GetClassName() const override { return "NeverRegistered"; }
  };
  const testsupport::TempDir temp("ptstream");
  const std::string path = temp.file("state.bin");
  testsupport::writeTextFile(path, "last good");
  const std::vector<std::pair<const char*, std::function<void(optstream&)>>> failures = {
      {"a member throws", [](optstream& out) { out.writeObject(Throwing()); }},
      {"an unregistered class", [](optstream& out) {
         Unregistered object;
         out.writeObjectPointer(&object);
       }},
      {"the caller throws between records", [](optstream& out) {
         out.writeObject(Item(1, "one"));
         throw std::runtime_error("caller failed");
       }},
  };
  for (const auto& [what, write] : failures) {
    EXPECT_NE(testsupport::messageOf([&] {
                optstream out(path);
                write(out);
              }),
              "no exception")
        << what;
    EXPECT_EQ(testsupport::readTextFile(path), "last good") << what;
  }
  // Caught inside, the failure still keeps the file: close reports it.
  optstream out(path);
  EXPECT_THROW(out.writeObject(Throwing()), std::runtime_error);
  EXPECT_FALSE(out.close());
  EXPECT_EQ(testsupport::readTextFile(path), "last good");
}

}  // namespace

// ---- the configuration XML model in a stream ----

namespace xmlstream {

TEST(XmlObjectStream, ParsedElementHasItsDocumentedLayout) {
  XmlObject root("<a x='1'/>");
  optstream out;
  out.writeObject(root);
  const std::string expected = bytes({2}) + le32(0) + le32(0) + text("a") + text("") + bytes({0}) + le32(0) +
                               le64(1) + bytes({2}) + le32(1) + le32(0) + text("x") + text("1") + le64(0) +
                               le64(0) + le64(0);
  EXPECT_EQ(out.buffer(), expected);
}

TEST(XmlObjectStream, TreeRoundTripsWithParentLinks) {
  XmlObject root(
      "<?xml version='1.0' encoding='UTF-8'?><root a='1' b='two'><child n='1'>text<leaf/></child>"
      "<child n='2'><leaf deep='yes'><deeper/></leaf></child></root>");
  root.addProcessingInstruction("<?style sheet?>");
  optstream out;
  out.writeObject(root);

  iptstream in(out.buffer(), iptstream::memory);
  XmlObject copy;
  copy.setName("old");
  copy.setText("old text");
  copy.setRawAttribute("kept", "first");
  in.readObject(copy);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(copy.getName(), "root");
  ASSERT_EQ(copy.attributeList().size(), 3u);  // stored attributes after the one already there
  EXPECT_EQ(copy.attributeList()[0].name, "kept");
  EXPECT_EQ(copy.attributeList()[1].name, "a");
  copy.removeAttribute("kept");
  EXPECT_EQ(copy.toString(), root.toString());

  // Every node's parent is the node that holds it.
  std::function<void(const XmlObject&)> check = [&](const XmlObject& node) {
    for (const XmlObject& child : node.getChildren()) {
      EXPECT_EQ(child.getParent(), &node) << child.getName();
      EXPECT_EQ(child.getLevel(), node.getLevel() + 1) << child.getName();
      check(child);
    }
  };
  EXPECT_EQ(copy.getParent(), nullptr);
  check(copy);
}

// The parent link only refers back: a new object there would belong to nobody. A stored level is
// not trusted either (it sets the indentation of every line written).
TEST(XmlObjectStream, ParentLinkAndLevelComeFromTheTree) {
  const std::string node = text("a") + text("") + bytes({0}) + le32(0) + le64(0) + le64(0) + le64(0) + le64(0);
  {
    const std::string parentIsNew = bytes({2}) + le32(0) + le32(0) + text("child") + text("") + bytes({3}) +
                                    le32(1) + text("XmlObject") + le32(0) + node + le32(1) + le64(0) + le64(0) +
                                    le64(0) + le64(0);
    iptstream in(parentIsNew, iptstream::memory);
    XmlObject child;
    EXPECT_EQ(testsupport::messageOf([&] { in.readObject(child); }), "Invalid byte value");
  }
  {
    const std::string deepRoot = bytes({2}) + le32(0) + le32(0) + text("root") + text("") + bytes({0}) +
                                 le32(100000000) + le64(0) + le64(0) + le64(0) + le64(1) + bytes({2}) + le32(1) +
                                 le32(0) + node;
    iptstream in(deepRoot, iptstream::memory);
    XmlObject root;
    in.readObject(root);
    EXPECT_EQ(root.getLevel(), 0);
    ASSERT_EQ(root.getChildren().size(), 1u);
    EXPECT_EQ(root.getChildren()[0].getLevel(), 1);
    EXPECT_EQ(root.toString(), "<root>\n  <a/>\n</root>\n");
  }
  // A node streamed on its own carries no parent, not its whole document.
  XmlObject document("<r><c x='1'/></r>");
  optstream out;
  out.writeObject(document.getChildren()[0]);
  iptstream in(out.buffer(), iptstream::memory);
  XmlObject copy;
  in.readObject(copy);
  EXPECT_EQ(copy.getParent(), nullptr);
  EXPECT_EQ(copy.getAttribute("x", ""), "1");
}

// A node read through a pointer whose parent link names the node itself (a damaged file): the variable
// that link was read into dies with the read, so a later member naming the node must not make the
// stream write through it; the member takes a copy and the pointer keeps its own node, as a child's
// link already leaves it.
TEST(XmlObjectStream, AParentLinkLeavesNoVariableOfTheReadBehind) {
  const std::string selfParent = bytes({3}) + le32(0) + text("XmlObject") + le32(0) + text("n") + text("t") +
                                 bytes({1}) + le32(0) + le32(0) + le64(0) + le64(0) + le64(0) + le64(0);
  iptstream in(selfParent + bytes({1}) + le32(0), iptstream::memory);
  XmlObject* holder = nullptr;
  in.readObjectPointer(holder);
  ASSERT_NE(holder, nullptr);
  XmlObject member;
  in.readObject(member);
  EXPECT_EQ(member.getName(), "n");
  ASSERT_NE(holder, &member);
  EXPECT_EQ(holder->getName(), "n");
  EXPECT_EQ(holder->getParent(), nullptr);
  delete holder;
}

TEST(XmlObjectStream, RegisteredClassesReadBackThroughPointers) {
  XmlObject root("<a><b/></a>");
  XmlAttribute attribute("n", "v");
  optstream out;
  out.writeObjectPointer(&root);
  out.writeObjectPointer(&attribute);
  iptstream in(out.buffer(), iptstream::memory);
  XmlObject* node = nullptr;
  XmlAttribute* readAttribute = nullptr;
  in.readObjectPointer(node);
  in.readObjectPointer(readAttribute);
  std::unique_ptr<XmlObject> ownedNode(node);
  std::unique_ptr<XmlAttribute> ownedAttribute(readAttribute);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(readAttribute, nullptr);
  EXPECT_EQ(node->toString(), root.toString());
  EXPECT_EQ(readAttribute->value, "v");
}

}  // namespace xmlstream
