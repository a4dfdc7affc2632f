// The component's one entry object behind its exported C functions, and the host callback it hands on.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>

// The host's callback: the XML text of one element in, the host's answer (or null) out. The component never
// frees the answer.
typedef const char* (*TC_Callback)(const char*);

class TC_Adapter : private boost::noncopyable {
 public:
  virtual ~TC_Adapter() = default;
  virtual void initializeTranslator(const std::string& language) = 0;
  virtual void initialize(const std::string& configuration) = 0;
  virtual void uninitialize(const std::string& configuration) = 0;
  virtual bool isInitialized() = 0;
  // The result stays valid until it is freed, however many commands run after it.
  virtual const std::string& executeXML_Command(const std::string& command) = 0;
  virtual void freeLastExecuteXML_CommandResult() = 0;
  virtual void setCallback(TC_Callback callback) = 0;
};
