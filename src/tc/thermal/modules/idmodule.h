// The id command: discovery fills the repository afresh, the repository is saved for later test runs, and
// the idResult lists the devices followed by the run's events. A failing step becomes an event and the
// steps after it still run.
#pragma once

#include <string>

#include "tc/thermal/component/tcmodule.h"

class DeviceIdentifierGenerator;
class DiscoveryAlgorithm;
class DiscoveryRepositoryDataSource;
class DiscoveryRepositoryImpl;
class EventTable;
class FileSystemOperations;
class ID_ResultXMLifier;
class UserMessageStringifier;

class PellixTC_ID_Module : public PellixTC_Module {
 public:
  PellixTC_ID_Module(UserMessageStringifier& stringifier, EventTable& eventTable, DiscoveryAlgorithm& discoveryAlgorithm,
                     DiscoveryRepositoryImpl& discoveryRepository, DeviceIdentifierGenerator& identifierGenerator,
                     DiscoveryRepositoryDataSource& discoveryRepositoryDataSource, ID_ResultXMLifier& idResultXMLifier,
                     FileSystemOperations& fileSystemOperations)
      : stringifier_(stringifier),
        eventTable_(eventTable),
        discoveryAlgorithm_(discoveryAlgorithm),
        discoveryRepository_(discoveryRepository),
        identifierGenerator_(identifierGenerator),
        discoveryRepositoryDataSource_(discoveryRepositoryDataSource),
        idResultXMLifier_(idResultXMLifier),
        fileSystemOperations_(fileSystemOperations) {}
  // Errors of the command's parsing and exceptions that are no std::exception (a cancel) leave; the rest
  // are events of the result. The save file is a plain name in the write directory.
  std::string run(const std::string& command) override;
  void setCallback(TC_Callback callback) override { callback_ = callback; }

 private:
  UserMessageStringifier& stringifier_;
  EventTable& eventTable_;
  TC_Callback callback_ = nullptr;
  DiscoveryAlgorithm& discoveryAlgorithm_;
  DiscoveryRepositoryImpl& discoveryRepository_;
  DeviceIdentifierGenerator& identifierGenerator_;
  DiscoveryRepositoryDataSource& discoveryRepositoryDataSource_;
  ID_ResultXMLifier& idResultXMLifier_;
  FileSystemOperations& fileSystemOperations_;
};
