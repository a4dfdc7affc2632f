// The suite's shared configuration, diagconfig.xml: factory mode and a test component's debug level.
#pragma once

#include <cstdint>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class TextFileAccessor;
class XML_Element;

class DiagConfigFileReader : private boost::noncopyable {
 public:
  explicit DiagConfigFileReader(const boost::shared_ptr<TextFileAccessor>& file);
  virtual ~DiagConfigFileReader() = default;
  // Reads the file once; a failed read is tried again by the next call.
  virtual void parseFile();
  virtual bool isFactoryMode();
  // 1 to 3 as the first "tc" of that name says; 0 for anything else.
  virtual std::uint16_t getDebugLevel(std::string componentName);

 private:
  boost::shared_ptr<TextFileAccessor> file_;
  bool parsed_ = false;
  bool factoryMode_ = false;
  boost::shared_ptr<XML_Element> root_;
};
