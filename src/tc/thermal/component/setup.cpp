/*
 * Creates the component's objects from the bottom up, from file and device access through
 * discovery, descriptors and XML writers to the command modules and the adapter, and keeps the
 * finished graph in one file-wide pointer. Objects that must see the same state are given the same
 * instance, such as the discovery repository, the message stringifier and the device operations
 * factory. setupTC_Adapter replaces the installed graph, tcAdapter hands out its adapter together
 * with a share in the graph, and releaseDeviceConnections acts on the graph installed at that
 * moment.
 */
#include "tc/thermal/component/setup.h"

#include <ostream>

#include "tc/thermal/catalog/catalogmodule.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/catalog/thermalbenchtestcatalog.h"
#include "tc/thermal/component/pellixtcadapter.h"
#include "tc/thermal/devices/thermalbenchfactories.h"
#include "tc/thermal/debug/debuggerinitializer.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/descriptors/devicedescriptors.h"
#include "tc/thermal/descriptors/propertydescriptors.h"
#include "tc/thermal/discovery/devicereporter.h"
#include "tc/thermal/discovery/diagnosability.h"
#include "tc/thermal/discovery/discoveryoperations.h"
#include "tc/thermal/discovery/thermalbenchdiscoveryalgorithm.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/filereaderfactory.h"
#include "tc/thermal/files/filesystemoperations.h"
#include "tc/thermal/files/pciboardsreader.h"
#include "tc/thermal/files/usermessagecatalog.h"
#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/modules/idmodule.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/modules/runtest.h"
#include "tc/thermal/modules/simplemodules.h"
#include "tc/thermal/os/ioconnection.h"
#include "tc/thermal/os/pcioperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/repository/repositoryfile.h"
#include "tc/thermal/tests/testalgorithmfactory.h"
#include "tc/thermal/tests/thermalbenchtest.h"
#include "vm/hardware/machinehardware.h"

namespace {

// Each object is owned here; the constructors keep plain references to what they are given.
struct ComponentGraph {
  // Members are destroyed in the reverse of this order: the adapter first, then the debugger, then
  // the modules, so the adapter is gone before the modules it refers to. Keep a new module above
  // the adapter.
  boost::shared_ptr<FileSystemOperations> fileSystemOperations;
  boost::shared_ptr<IO_ConnectionOperations> ioConnectionOperations;
  boost::shared_ptr<XML_DiscoveryRepositoryDataSource> repositoryDataSource;
  boost::shared_ptr<DiscoveryRepositoryImpl> discoveryRepository;
  boost::shared_ptr<DiagConfigFileReader> diagConfig;
  boost::shared_ptr<TextFileAccessor> messagesFile;
  boost::shared_ptr<UserMessageStringifierImpl> stringifier;
  boost::shared_ptr<TextFileAccessor> eventsFile;
  boost::shared_ptr<EventTableImpl> eventTable;
  boost::shared_ptr<CommonTimeOperations> timeOperations;
  boost::shared_ptr<PCI_OperationsFactory> pciOperationsFactory;
  boost::shared_ptr<PCI_Operations> pciOperations;
  boost::shared_ptr<thermalbench::ThermalbenchDeviceOperationsFactory> deviceOperationsFactory;
  boost::shared_ptr<thermalbench::ThermalbenchDiscoveryOperations> discoveryOperations;
  boost::shared_ptr<thermalbench::DevicePropertyOperationsFactory> propertyOperationsFactory;
  boost::shared_ptr<thermalbench::ThermalbenchReportedPropertyListFactory> propertyListFactory;
  // Used by both the device reporter and the id module, which is why the graph holds it rather
  // than either of them.
  boost::shared_ptr<DeviceIdentifierGenerator> identifierGenerator;
  boost::shared_ptr<thermalbench::ThermalbenchDeviceReporter> deviceReporter;
  boost::shared_ptr<thermalbench::ThermalbenchDiscoveryAlgorithm> discoveryAlgorithm;
  boost::shared_ptr<thermalbench::TestAlgorithmFactory> testAlgorithmFactory;
  boost::shared_ptr<thermalbench::ThermalbenchTestBuilder> testBuilder;
  boost::shared_ptr<DescriptorManagerHelper> descriptorHelper;
  boost::shared_ptr<PCI_BoardsFileReader> boards;
  boost::shared_ptr<DeviceDescriptorManagerImpl> deviceDescriptors;
  boost::shared_ptr<PropertyDescriptorManagerImpl> propertyDescriptors;
  boost::shared_ptr<TestDescriptorManagerImpl> testDescriptors;
  boost::shared_ptr<TestParameterDescriptorManagerImpl> testParameterDescriptors;
  boost::shared_ptr<PellixTC_EventXMLifier> eventXMLifier;
  boost::shared_ptr<PellixTC_DeviceXMLifier> deviceXMLifier;
  boost::shared_ptr<TestCatalog> testCatalog;
  boost::shared_ptr<DeviceDiagnosabilityEvaluator> diagnosabilityEvaluator;
  boost::shared_ptr<PellixTC_TestXMLifier> testXMLifier;
  boost::shared_ptr<PellixTC_AssociationXMLifier> associationXMLifier;
  boost::shared_ptr<PellixTC_ID_ResultXMLifier> idResultXMLifier;
  boost::shared_ptr<PellixTC_TestResultXMLifier> testResultXMLifier;
  // The modules are held by their base type, since the adapter uses nothing beyond run and
  // setCallback.
  boost::shared_ptr<PellixTC_Module> idModule;
  boost::shared_ptr<PellixTC_Module> runTestModule;
  boost::shared_ptr<PellixTC_Module> catalogModule;
  boost::shared_ptr<PellixTC_Module> cancelTestModule;
  boost::shared_ptr<PellixTC_Module> runDiagnosisModule;
  boost::shared_ptr<PellixTC_Module> deviceActionModule;
  boost::shared_ptr<PellixTC_Module> getDiagVersionModule;
  boost::shared_ptr<PellixTC_Module> diagRunBeginModule;
  boost::shared_ptr<PellixTC_Module> diagRunEndModule;
  boost::shared_ptr<StandardDebuggerInitializer> debugger;
  boost::shared_ptr<TC_Adapter> adapter;
};

// Empty before the first successful set-up and after a failed one; otherwise it holds a graph that
// was built to its end.
boost::shared_ptr<ComponentGraph> installedGraph;

std::ostream& trace() { return dbg::traceStream(0); }

// The order of the statements matters: many constructors take a dereferenced member, and a member
// not yet set is an empty pointer. If a constructor throws, the local pointer destroys the partial
// graph, which nothing outside has seen.
boost::shared_ptr<ComponentGraph> buildGraph() {
  boost::shared_ptr<ComponentGraph> graph(new ComponentGraph);
  ComponentGraph& g = *graph;
  // This factory and the two below are needed only while building; the graph keeps what they
  // create, not the factories.
  FileReaderFactory fileReaders;
  trace() << "Loading Thermalbench setupTC_Adapter() ..." << std::endl;
  trace() << "creating fileSystemOperations ..." << std::endl;
  FileSystemOperationsFactory fileSystemFactory;
  g.fileSystemOperations = fileSystemFactory.createFileSystemOperations();
  trace() << "creating ioConnectionOperations ..." << std::endl;
  IO_ConnectionOperationsFactory ioConnectionFactory;
  g.ioConnectionOperations = ioConnectionFactory.createIO_ConnectionOperations();
  g.repositoryDataSource.reset(new XML_DiscoveryRepositoryDataSource);
  g.discoveryRepository.reset(new DiscoveryRepositoryImpl);
  g.diagConfig = fileReaders.createDiagConfigFileReader();
  // The path is relative, as is the one for the events file; the set-up test changes into the
  // program directory before it calls setupTC_Adapter.
  g.messagesFile.reset(new TextFileAccessor("test_components/thermalbench_UserMessages.xml"));
  // The only stringifier in the graph. The descriptor managers, XML writers, modules and adapter
  // all refer to it, so the adapter's setLanguage acts on the object they hold. A second instance
  // would not follow a change of language.
  g.stringifier.reset(new UserMessageStringifierImpl(*g.messagesFile, thermalbench_UserMessagesChecksum));
  g.eventsFile.reset(new TextFileAccessor("test_components/thermalbench_Events.xml"));
  g.eventTable.reset(new EventTableImpl(*g.eventsFile, thermalbench_EventsChecksum));
  g.timeOperations.reset(new CommonTimeOperations);
  g.pciOperationsFactory.reset(new PCI_OperationsFactory);
  g.pciOperations = g.pciOperationsFactory->createPCI_Operations();
  // The one place the machine's device and property operations come from.
  g.deviceOperationsFactory.reset(new thermalbench::ThermalbenchDeviceOperationsFactory);
  // Discovery, the property operations and the test algorithms all receive the same device
  // operations factory. That is why closing the connections of this one object is enough for
  // releaseDeviceConnections.
  g.discoveryOperations.reset(new thermalbench::ThermalbenchDiscoveryOperations(g.deviceOperationsFactory));
  g.propertyOperationsFactory.reset(new thermalbench::ThermalbenchDevicePropertyOperationsFactory(g.deviceOperationsFactory));
  g.propertyListFactory.reset(new thermalbench::ThermalbenchReportedPropertyListFactory(g.diagConfig));
  // The id command resets the counters of this one generator before each discovery.
  g.identifierGenerator.reset(new DeviceIdentifierGenerator);
  // Takes the same generator that the id module receives further down. With a generator of its
  // own, the reporter would not notice the module's reset.
  g.deviceReporter.reset(new thermalbench::ThermalbenchDeviceReporter(g.propertyOperationsFactory,
                                                                      g.propertyListFactory, g.identifierGenerator));
  // The repository passed here also goes to the device descriptors, the id result writer and the
  // id and runTest modules, so what one of them stores there is what the others read.
  g.discoveryAlgorithm.reset(
      new thermalbench::ThermalbenchDiscoveryAlgorithm(g.discoveryOperations, g.deviceReporter, g.discoveryRepository));
  trace() << "creating testAlgorithmFactory and testBuilder ..." << std::endl;
  g.testCatalog.reset(new thermalbench::ThermalbenchTestCatalog);
  // Plain pointers are passed here, which keep nothing alive: the graph has to hold all three
  // objects for as long as tests can be created.
  g.testAlgorithmFactory.reset(new thermalbench::TestAlgorithmFactory(
      g.deviceOperationsFactory.get(), g.timeOperations.get(), g.fileSystemOperations.get()));
  g.testBuilder.reset(new thermalbench::ThermalbenchTestBuilder(g.testAlgorithmFactory.get()));
  g.diagnosabilityEvaluator.reset(new thermalbench::ThermalbenchDeviceDiagnosabilityEvaluator);
  trace() << "creating testParameterDescriptorManager ..." << std::endl;
  g.descriptorHelper.reset(new DescriptorManagerHelper(g.stringifier.get()));
  g.boards = fileReaders.createPCI_BoardsFileReader();
  g.deviceDescriptors.reset(new DeviceDescriptorManagerImpl(g.stringifier.get(), g.discoveryRepository.get(), g.boards.get()));
  g.propertyDescriptors.reset(new PropertyDescriptorManagerImpl(g.stringifier.get()));
  g.testDescriptors.reset(new TestDescriptorManagerImpl(g.descriptorHelper.get()));
  g.testParameterDescriptors.reset(new TestParameterDescriptorManagerImpl(g.descriptorHelper.get()));
  trace() << "creating testResultXMLifier ..." << std::endl;
  g.eventXMLifier.reset(new PellixTC_EventXMLifier(*g.stringifier, *g.eventTable));
  // Needs the event writer and the diagnosability evaluator, so both are created above.
  g.deviceXMLifier.reset(new PellixTC_DeviceXMLifier(*g.deviceDescriptors, *g.propertyDescriptors, *g.eventXMLifier,
                                                     *g.diagnosabilityEvaluator));
  g.testXMLifier.reset(new PellixTC_TestXMLifier(*g.testDescriptors, *g.testParameterDescriptors));
  g.associationXMLifier.reset(new PellixTC_AssociationXMLifier(*g.deviceDescriptors, *g.propertyDescriptors));
  g.idResultXMLifier.reset(new PellixTC_ID_ResultXMLifier(*g.discoveryRepository, *g.testCatalog, *g.deviceXMLifier,
                                                          *g.testXMLifier, *g.associationXMLifier));
  g.testResultXMLifier.reset(new PellixTC_TestResultXMLifier(*g.stringifier, *g.eventTable, *g.eventXMLifier));
  trace() << "creating idModule ..." << std::endl;
  g.idModule.reset(new PellixTC_ID_Module(*g.stringifier, *g.eventTable, *g.discoveryAlgorithm, *g.discoveryRepository,
                                          *g.identifierGenerator, *g.repositoryDataSource, *g.idResultXMLifier,
                                          *g.fileSystemOperations));
  g.runTestModule.reset(new PellixTC_RunTestModule(*g.stringifier, *g.eventTable, *g.repositoryDataSource,
                                                   *g.testCatalog, *g.testBuilder, *g.testResultXMLifier,
                                                   *g.fileSystemOperations, *g.timeOperations, *g.deviceDescriptors,
                                                   *g.discoveryRepository));
  // The lambda copies a plain pointer on purpose. The graph owns the catalog module and the module
  // owns the lambda, so capturing the graph's shared pointer would close a cycle and the graph
  // would never be released.
  PellixTC_DeviceXMLifier* deviceXMLifier = g.deviceXMLifier.get();
  // The module receives device output as a function, so catalog entries are written by the same
  // device writer that the id result uses.
  g.catalogModule.reset(new PellixTC_CatalogModule(
      *g.testCatalog,
      [deviceXMLifier](const DiscoveredDevice& device, boost::shared_ptr<XML_Element> parent) {
        return deviceXMLifier->addDeviceToID_Result(device, parent);
      },
      *g.testXMLifier));
  g.cancelTestModule.reset(new PellixTC_CancelTestModule);
  // Four commands get a stub, each its own instance: runDiagnosis, deviceAction, diagRunBegin and
  // diagRunEnd. The adapter therefore finds a route for them instead of answering "Unrecognized
  // command".
  g.runDiagnosisModule.reset(new PellixTC_StubModule);
  g.deviceActionModule.reset(new PellixTC_StubModule);
  g.getDiagVersionModule.reset(new PellixTC_GetDiagVersionModule);
  g.diagRunBeginModule.reset(new PellixTC_StubModule);
  g.diagRunEndModule.reset(new PellixTC_StubModule);
  // Only constructed here; the adapter's initialize starts it, and only when the configured debug
  // level is not 0.
  g.debugger.reset(new StandardDebuggerInitializer);
  trace() << "creating tcAdapter ..." << std::endl;
  // Filled by position, and all nine members have the same type: two swapped entries would still
  // compile but send commands to the wrong module. The order has to follow the declaration of
  // PellixTC_Modules.
  const PellixTC_Modules modules{*g.catalogModule,        *g.idModule,           *g.runTestModule,
                                 *g.cancelTestModule,     *g.runDiagnosisModule, *g.deviceActionModule,
                                 *g.getDiagVersionModule, *g.diagRunBeginModule, *g.diagRunEndModule};
  // The adapter copies the struct, which copies the references and not the modules, so the local
  // may go out of scope.
  g.adapter.reset(new PellixTC_Adapter(*g.stringifier, modules, *g.debugger, *g.diagConfig));
  return graph;
}

}  // namespace

void setupTC_Adapter() {
  // The simulated machine stands in for the host's devices; without it the firmware and health interfaces
  // answer nothing.
  vm::installMachineHardware();
  // Declared outside the try block because it is still needed after it: the swap below leaves the
  // previous graph in it.
  boost::shared_ptr<ComponentGraph> graph;
  try {
    graph = buildGraph();
  } catch (...) {
    // The previous graph is still installed at this point. It is dropped before the exception goes
    // on, so tcAdapter returns empty afterwards; a copy that a caller already holds keeps its own
    // graph alive.
    installedGraph.reset();
    throw;
  }
  // Installs the new graph first; the old one, now in the local, is released when the function
  // returns, so installedGraph is not empty in between. Swapping cannot throw, so a finished graph
  // is not lost here.
  installedGraph.swap(graph);
}

// Does nothing when no graph is installed. The graph itself stays, so the adapter can go on being
// used.
void releaseDeviceConnections() {
  if (installedGraph) installedGraph->deviceOperationsFactory->closeConnections();
}

boost::shared_ptr<TC_Adapter> tcAdapter() {
  // The caller's copy keeps the whole graph alive, not the adapter alone.
  if (!installedGraph) return boost::shared_ptr<TC_Adapter>();
  // The pointer refers to the adapter but counts as an owner of the graph. After a set-up the
  // graph has one owner, and after this call two. If set-up runs again while the caller keeps its
  // copy, the old graph drops to one owner and lives until that copy goes.
  return boost::shared_ptr<TC_Adapter>(installedGraph, installedGraph->adapter.get());
}
