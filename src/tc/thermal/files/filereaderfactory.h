// The one place that knows the names of the component's data files; every call makes new file-system
// operations, a new accessor and a new reader, which reads its file on its first query.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

class DevicePropertiesAndTestsFileReader;
class DiagConfigFileReader;
class FileSystemOperationsFactory;
class PCI_BoardsFileReader;
class PCI_VendorFileReader;
class SysConfFileReader;

class FileReaderFactory {
 public:
  FileReaderFactory();
  explicit FileReaderFactory(const boost::shared_ptr<FileSystemOperationsFactory>& operations);
  virtual ~FileReaderFactory() = default;
  virtual boost::shared_ptr<DevicePropertiesAndTestsFileReader> createDevicePropertiesAndTestsFileReader(
      const std::string& componentName);
  virtual boost::shared_ptr<DiagConfigFileReader> createDiagConfigFileReader();
  virtual boost::shared_ptr<PCI_BoardsFileReader> createPCI_BoardsFileReader();
  virtual boost::shared_ptr<PCI_VendorFileReader> createPCI_VendorFileReader();
  // sysconf.xml when it exists, else the scrambled sysconf.dat.
  virtual boost::shared_ptr<SysConfFileReader> createSysConfFileReader();

 private:
  void Init(const boost::shared_ptr<FileSystemOperationsFactory>& operations);
  boost::shared_ptr<FileSystemOperationsFactory> operations_;
};
