// The captions and descriptions of devices, tests and test parameters. Tests and parameters share one
// keyed table of messages, rendered anew at every lookup so a change of language shows at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>

#include "tc/thermal/base/usermessage.h"

class DiscoveredDevice;
class UserMessageStringifier;

class DescriptorManagerHelper : private boost::noncopyable {
 public:
  // Not owned; it must outlive the table.
  explicit DescriptorManagerHelper(UserMessageStringifier* stringifier) : stringifier_(stringifier) {}
  virtual ~DescriptorManagerHelper() = default;
  // The key itself when it has no caption; "" when it has no description.
  virtual std::string getCaption(const std::string& key) const;
  virtual std::string getDescription(const std::string& key) const;
  // A key registered before keeps its first caption and its first description.
  virtual void addDescriptor(const std::string& key, const UserMessage& caption, const UserMessage& description);
  virtual void addDescriptor(const std::string& key, const UserMessage& caption);

 private:
  UserMessageStringifier* stringifier_;
  std::map<std::string, UserMessage> captions_;
  std::map<std::string, UserMessage> descriptions_;
};

class DeviceDescriptorManager : private boost::noncopyable {
 public:
  virtual ~DeviceDescriptorManager() = default;
  virtual std::string getCaption(const DiscoveredDevice& device) const = 0;
  virtual std::string getDescription(const DiscoveredDevice& device) const = 0;
  // Where a drive sits; "" for every other device.
  virtual std::string getLocation(const DiscoveredDevice& device) const = 0;
};

class TestDescriptorManager : private boost::noncopyable {
 public:
  virtual ~TestDescriptorManager() = default;
  virtual std::string getCaption(const std::string& testName) const = 0;
  virtual std::string getDescription(const std::string& testName) const = 0;
};

class TestParameterDescriptorManager : private boost::noncopyable {
 public:
  virtual ~TestParameterDescriptorManager() = default;
  virtual std::string getCaption(const std::string& parameterName) const = 0;
  virtual std::string getDescription(const std::string& parameterName) const = 0;
};

// A name and its caption; the caption carries its argument, if any.
struct CaptionRow {
  std::string name;
  UserMessage caption;
};
const std::vector<CaptionRow>& testCaptionRows();
const std::vector<CaptionRow>& testParameterCaptionRows();

// Both register their rows' captions in the table they are given (not owned) and read them back from it.
class TestDescriptorManagerImpl : public TestDescriptorManager {
 public:
  explicit TestDescriptorManagerImpl(DescriptorManagerHelper* table);
  std::string getCaption(const std::string& testName) const override { return table_->getCaption(testName); }
  std::string getDescription(const std::string& testName) const override { return table_->getDescription(testName); }

 private:
  DescriptorManagerHelper* table_;
};

class TestParameterDescriptorManagerImpl : public TestParameterDescriptorManager {
 public:
  explicit TestParameterDescriptorManagerImpl(DescriptorManagerHelper* table);
  std::string getCaption(const std::string& parameterName) const override { return table_->getCaption(parameterName); }
  std::string getDescription(const std::string& parameterName) const override {
    return table_->getDescription(parameterName);
  }

 private:
  DescriptorManagerHelper* table_;
};
