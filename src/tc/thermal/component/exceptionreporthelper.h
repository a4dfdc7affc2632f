// Writes a failed command as an "error" element: FAIL001 as a whole result, FAIL002 inside one.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

class XML_Element;

class PellixTC_ExceptionReportHelper : private boost::noncopyable {
 public:
  virtual ~PellixTC_ExceptionReportHelper() = default;
  virtual void appendExceptionReport(const std::string& where, const std::string& commandName,
                                     const std::string& message, XML_Element& parent);
  virtual boost::shared_ptr<XML_Element> createExceptionReport(const std::string& where, const std::string& commandName,
                                                               const std::string& message);
};
