// The component's events: each event key's title, recommended repair and defect code, from
// test_components/thermalbench_Events.xml, checked against the checksum built in.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/optional.h"
#include "tc/thermal/base/usermessage.h"
#include "tc/thermal/err/eventstatus.h"
#include "tc/thermal/xml/xmlelement.h"

class TextFileAccessor;

// The elements of the list with exactly that name, in order.
XML_Element::ElementList selectElementsByName(const XML_Element::ElementList& elements, const std::string& name);

class ElementNameEquals {
 public:
  explicit ElementNameEquals(const std::string& name) : name_(name) {}
  bool operator()(const boost::shared_ptr<XML_Element>& element) const { return element->getName() == name_; }

 private:
  std::string name_;
};

class EventTable : private boost::noncopyable {
 public:
  virtual ~EventTable() = default;
  // Message 2 with the key for an event the file does not define.
  virtual UserMessage getTitle(const EventStatus& status) const = 0;
  // Failure and warning events only.
  virtual Optional<UserMessage> getRecommendedRepair(const EventStatus& status) const = 0;
  virtual std::string getDefectCode(const EventStatus& status) const = 0;
};

class EventTableImpl : public EventTable {
 public:
  // Loads at once: a missing, damaged or changed file leaves the constructor as its error.
  EventTableImpl(TextFileAccessor& file, std::uint32_t expectedChecksum);
  virtual void initialize();
  UserMessage getTitle(const EventStatus& status) const override;
  Optional<UserMessage> getRecommendedRepair(const EventStatus& status) const override;
  std::string getDefectCode(const EventStatus& status) const override;

 private:
  struct EventEntry {
    std::uint64_t title = 0;
    std::uint64_t repair = 0;
    std::string defectCode;
  };
  void handleEventXML_Element(const XML_Element& event);
  void handleEventChildrenXML_Elements(const XML_Element& event, std::uint64_t key, EventCategory category,
                                       EventEntry& entry) const;
  void checkInitialized(const char* operation) const;

  bool initialized_ = false;
  TextFileAccessor& file_;
  std::uint32_t expectedChecksum_;
  std::map<std::uint64_t, EventEntry> table_;
};
