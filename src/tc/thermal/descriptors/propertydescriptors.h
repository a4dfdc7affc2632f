// Display data of a property name: its caption in the current language, its description and two marks,
// technical detail and hexadecimal data.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/base/usermessage.h"

class UserMessageStringifier;

class PropertyDescriptorManager : private boost::noncopyable {
 public:
  virtual ~PropertyDescriptorManager() = default;
  virtual std::string getCaption(const PropertyName& name) const = 0;
  virtual std::string getDescription(const PropertyName& name) const = 0;
  virtual bool isTechDetail(const PropertyName& name) const = 0;
  virtual bool isHexData(const PropertyName& name) const = 0;
};

enum PropertyFlag { TECH_DETAIL = 0, HEX_DATA = 1 };

struct PropertyDescriptor {
  PropertyDescriptor(const std::set<int>& flagSet, const UserMessage& captionMessage)
      : flags(flagSet), caption(captionMessage) {}
  PropertyDescriptor(const std::set<int>& flagSet, const UserMessage& captionMessage,
                     const UserMessage& descriptionMessage)
      : flags(flagSet), caption(captionMessage), description(new UserMessage(descriptionMessage)) {}
  std::set<int> flags;
  UserMessage caption;
  boost::shared_ptr<UserMessage> description;
};

// One row the manager is filled with: a name of the vocabulary, its caption key and its marks.
struct PropertyDescriptorRow {
  enum Marks { noFlags, techDetail, techDetailHexData };
  const PropertyName* name;
  std::uint64_t captionKey;
  Marks marks;
};
const std::vector<PropertyDescriptorRow>& propertyDescriptorRows();

class PropertyDescriptorManagerImpl : public PropertyDescriptorManager {
 public:
  // Not owned; it must outlive the manager.
  explicit PropertyDescriptorManagerImpl(UserMessageStringifier* stringifier);
  // A name without a row is its own caption (formatted when it holds an index) and has no marks; an
  // indexed name finds its family's row, whose caption takes the index as its argument.
  std::string getCaption(const PropertyName& name) const override;
  std::string getDescription(const PropertyName& name) const override;
  bool isTechDetail(const PropertyName& name) const override;
  bool isHexData(const PropertyName& name) const override;

 private:
  // The index takes no part: a family's members all find the family's row.
  struct ByText {
    bool operator()(const PropertyName& a, const PropertyName& b) const { return a.getName() < b.getName(); }
  };
  typedef std::map<PropertyName, PropertyDescriptor, ByText> Table;
  bool hasFlag(const PropertyName& name, int flag) const;

  UserMessageStringifier* stringifier_;
  Table table_;
};
