/*
 * Builds file readers by joining a fixed file name, an accessor made through the injected
 * operations factory, and the reader class for that format. Both constructors pass through Init,
 * which guarantees a non-null factory for the create methods. Where two names are given, the
 * choice between them is made while the reader is being created.
 */
#include "tc/thermal/files/filereaderfactory.h"

#include <vector>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/files/devicepropertiesreader.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/files/pciboardsreader.h"
#include "tc/thermal/files/pcivendorsreader.h"
#include "tc/thermal/files/sysconfreader.h"

FileReaderFactory::FileReaderFactory() { Init(boost::shared_ptr<FileSystemOperationsFactory>(new FileSystemOperationsFactory)); }

FileReaderFactory::FileReaderFactory(const boost::shared_ptr<FileSystemOperationsFactory>& operations) {
  Init(operations);
}

// The create methods dereference operations_ without testing it, so a null pointer has to be
// refused here, before it is stored.
void FileReaderFactory::Init(const boost::shared_ptr<FileSystemOperationsFactory>& operations) {
  if (!operations)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid FileSystemOperationsFactoryPtr pointer in FileReaderFactory ctor.");
  operations_ = operations;
}

boost::shared_ptr<DevicePropertiesAndTestsFileReader> FileReaderFactory::createDevicePropertiesAndTestsFileReader(
    const std::string& componentName) {
  // The order of the names is the preference: the .dat file is used only if the .xml file does not
  // exist at this moment. If neither exists an accessor still comes back, so the absence does not
  // show at this step.
  const boost::shared_ptr<TextFileAccessor> file = operations_->createFileSystemOperations()->createTextFileAccessor(
      std::vector<std::string>{"test_components/DevicePropertiesAndTestsList.xml",
                               "test_components/DevicePropertiesAndTestsList.dat"});
  // This is a virtual call, so a subclass that replaces the configuration reader also changes the
  // one used here.
  const boost::shared_ptr<DiagConfigFileReader> configuration = createDiagConfigFileReader();
  return boost::shared_ptr<DevicePropertiesAndTestsFileReader>(
      new DevicePropertiesAndTestsFileReader(file, configuration, componentName));
}

boost::shared_ptr<DiagConfigFileReader> FileReaderFactory::createDiagConfigFileReader() {
  // The operations object is a temporary that lives until the end of this statement; the reader is
  // handed only the accessor. With a single name no existence test is made during creation.
  return boost::shared_ptr<DiagConfigFileReader>(
      new DiagConfigFileReader(operations_->createFileSystemOperations()->createTextFileAccessor("diagconfig.xml")));
}

boost::shared_ptr<PCI_BoardsFileReader> FileReaderFactory::createPCI_BoardsFileReader() {
  return boost::shared_ptr<PCI_BoardsFileReader>(
      new PCI_BoardsFileReader(operations_->createFileSystemOperations()->createTextFileAccessor("allboards.xml")));
}

boost::shared_ptr<PCI_VendorFileReader> FileReaderFactory::createPCI_VendorFileReader() {
  return boost::shared_ptr<PCI_VendorFileReader>(
      new PCI_VendorFileReader(operations_->createFileSystemOperations()->createTextFileAccessor("pcivendors.txt")));
}

boost::shared_ptr<SysConfFileReader> FileReaderFactory::createSysConfFileReader() {
  return boost::shared_ptr<SysConfFileReader>(new SysConfFileReader(
      operations_->createFileSystemOperations()->createTextFileAccessor(std::vector<std::string>{"sysconf.xml", "sysconf.dat"})));
}
