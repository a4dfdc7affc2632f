/*
 * Holds the class table against the registered classes and against how their objects behave.
 * allRows joins the three lists into rows of one shape, and stored turns an object into its stream
 * bytes, which serve as the measure of equality after a copy, an assignment or a reload. The last
 * test covers DeviceFactory, including an allocation that fails.
 */
#include "tc/sysman/classtable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>

#include "common/streams/ptstream.h"
#include "tc/framework/component/framework.h"
#include "tc/sysman/discovery/devicefactory.h"

namespace {

std::string stored(const Persistent& object) {
  optstream out;
  out.writeObjectPointer(&object);
  return out.buffer();
}

std::vector<SysManClassRow> allRows() {
  std::vector<SysManClassRow> rows(std::begin(sysmanDeviceClasses), std::end(sysmanDeviceClasses));
  rows.insert(rows.end(), std::begin(sysmanTestClasses), std::end(sysmanTestClasses));
  // These classes have no device class to compare. The null sends them past the Device checks, and
  // the lock flag is looked at only if the object turns out to be a test.
  for (const char* name : sysmanOtherClasses) rows.push_back({name, nullptr, false});
  return rows;
}

TEST(ClassTable, EveryClassOfTheTableIsRegisteredOnce) {
  std::set<std::string> names;
  for (const SysManClassRow& row : allRows()) {
    EXPECT_TRUE(names.insert(row.className).second) << row.className << " twice in the table";
    EXPECT_NE(findPersistentClass(row.className), nullptr) << row.className << " is not registered";
  }
}

// Every class that has landed answers its row, copies and assigns itself as the table says, and comes
// back from its stream byte for byte.
TEST(ClassTable, EveryRegisteredClassAnswersItsRowCopiesAndStreams) {
  int checked = 0;
  for (const SysManClassRow& row : allRows()) {
    PersistentFactory factory = findPersistentClass(row.className);
    // The test above already reports an unregistered name, so this one goes on with the rest.
    if (!factory) continue;
    ++checked;
    std::unique_ptr<Persistent> object(factory());
    ASSERT_NE(object, nullptr) << row.className;
    EXPECT_STREQ(object->GetClassName(), row.className);
    if (row.deviceClass) {
      auto* device = dynamic_cast<Device*>(object.get());
      ASSERT_NE(device, nullptr) << row.className;
      EXPECT_EQ(device->GetDeviceClass(), row.deviceClass) << row.className;
    } else if (auto* test = dynamic_cast<::Test*>(object.get())) {
      EXPECT_EQ(test->LocksDevice(), row.locksDevice) << row.className;
    }
    const std::string bytes = stored(*object);
    std::unique_ptr<Persistent> clone(object->Clone());
    ASSERT_NE(clone, nullptr) << row.className;
    EXPECT_EQ(typeid(*clone), typeid(*object)) << row.className;
    EXPECT_EQ(stored(*clone), bytes) << row.className;
    object->Assign(*object);
    EXPECT_EQ(stored(*object), bytes) << row.className << " assigned to itself";
    // An XmlObject is of another type than the row's object, so Assign must leave the target's
    // bytes unchanged.
    XmlObject other("<other a='1'/>");
    object->Assign(other);
    EXPECT_EQ(stored(*object), bytes) << row.className << " assigned from another class";
    iptstream in(bytes, iptstream::memory);
    Persistent* back = nullptr;
    in.readPersistentPointer(back);
    // Takes ownership before the assertions, so the object is freed even when one of them leaves
    // the test.
    std::unique_ptr<Persistent> owned(back);
    ASSERT_NE(back, nullptr) << row.className;
    EXPECT_EQ(typeid(*back), typeid(*object)) << row.className;
    EXPECT_EQ(stored(*back), bytes) << row.className;
  }
  EXPECT_GE(checked, 1) << "the component itself is always registered";
}

// A class whose storage can never be had.
struct Unallocatable {
  // Returning null from a noexcept operator new makes the new expression yield null without
  // running a constructor. Make has to turn that null into the error checked below.
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void*) noexcept {}
};

TEST(DeviceFactory, IsOneObjectAndReportsExhaustedMemory) {
  EXPECT_EQ(&DeviceFactory::Instance(), &DeviceFactory::Instance());
  try {
    DeviceFactory::Instance().Make<Unallocatable>();
    ADD_FAILURE() << "no error";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "Out of Memory");
    EXPECT_EQ(error.text, "");
    EXPECT_EQ(error.seed, "");
  }
  std::unique_ptr<SearchDevice> made(DeviceFactory::Instance().Make<SearchDevice>("IML"));
  EXPECT_EQ(made->GetName(), "IML");
}

}  // namespace
