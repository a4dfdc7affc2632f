// Discovery of the machine's power and cooling devices for the id command: one search per kind in a fixed
// order (management controller, temperature sensors, fans and their group, power slots and their group,
// power microcontroller, identification LED, health LED, discovery service interface), each search's
// status handed to the facade before its kind's devices enter the repository.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/discovery/discoveryalgorithm.h"

class DiscoveryRepository;

namespace thermalbench {

class ThermalbenchDeviceReporter;
class ThermalbenchDiscoveryOperations;

class ThermalbenchDiscoveryAlgorithm : public DiscoveryAlgorithm {
 public:
  ThermalbenchDiscoveryAlgorithm(boost::shared_ptr<ThermalbenchDiscoveryOperations> discoveryOperations,
                                 boost::shared_ptr<ThermalbenchDeviceReporter> deviceReporter,
                                 boost::shared_ptr<DiscoveryRepository> discoveryRepository);
  // A device that cannot be reported or stored (a second sensor of one number) is skipped with its
  // event and the rest of the run goes on; only a cancel leaves.
  void run(UI_Facade& facade) override;

 private:
  boost::shared_ptr<ThermalbenchDiscoveryOperations> discoveryOperations_;
  boost::shared_ptr<ThermalbenchDeviceReporter> deviceReporter_;
  boost::shared_ptr<DiscoveryRepository> discoveryRepository_;
};

}  // namespace thermalbench
