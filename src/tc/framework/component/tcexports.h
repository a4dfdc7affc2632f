// The C interface every framework-based component library exports. The host loads the library,
// calls InitializeTCTranslator, Initialize and SetCallback, then ExecuteXMLCommand (each result freed
// with FreeLastExecuteXMLCommandResult), and last Uninitialize. Nothing thrown inside crosses it. Each
// export installs the process's simulated machine before anything else, in whatever order they come.
#pragma once

#include <string>

class DataRepository;

#define ZUN_TC_EXPORT extern "C" __attribute__((visibility("default")))

typedef char* (*TestComponentCallback)(const char* text);

ZUN_TC_EXPORT void InitializeTCTranslator(const char* language);
// Restores the component from the state file named by persistentFilename when it can be read, else
// makes a new one. A state file that cannot be decoded leaves no component. A relative name is looked
// up in the write directory, else beside the programs.
ZUN_TC_EXPORT void Initialize(const char* initXml);
// Saves the component to persistentFilename (when given; a relative name in the write directory) and
// deletes it.
ZUN_TC_EXPORT void Uninitialize(const char* initXml);
ZUN_TC_EXPORT unsigned char IsInitialized();
// The result stays valid until FreeLastExecuteXMLCommandResult releases it.
ZUN_TC_EXPORT const char* ExecuteXMLCommand(const char* command);
ZUN_TC_EXPORT void FreeLastExecuteXMLCommandResult();
// The callback's reply must come from ZunAlloc (malloc): the library releases it with ZunFree.
ZUN_TC_EXPORT const char* SetCallback(TestComponentCallback callback);
ZUN_TC_EXPORT void FreeLastSetCallbackResult();
// From now on every lookup of the shared data repository in this library asks the host's provider.
// Answers the provider it was given.
typedef DataRepository* (*TestComponentRepositoryProvider)();
ZUN_TC_EXPORT TestComponentRepositoryProvider SetDataRepositoryProvider(TestComponentRepositoryProvider provider);
// Writes the failure marker file (factory mode on the diagnostics disc only).
ZUN_TC_EXPORT void CreateTestComponentFailureLogFile(std::string& componentName);

// The error document of a command sent before Initialize (or after a failed restore).
std::string uninitializedComponentError();
