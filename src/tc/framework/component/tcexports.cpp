#include "tc/framework/component/tcexports.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/process/statedamage.h"
#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "tc/framework/component/testcomponent.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinehardware.h"
#include "vm/iml/datarepository.h"

namespace {

// Returned texts, freed last-in first-out by the matching call. A cancelTest may run on a second
// thread while runTest runs, so the lists are guarded.
std::mutex resultsMutex;
// Each text is kept as it was made, not copied: an answer runs to tens of megabytes.
std::vector<std::unique_ptr<std::string>> commandResults;
std::vector<std::unique_ptr<std::string>> callbackResults;
// Why the last Initialize left no component (a state file that could not be restored).
std::string initializeFailure;

const char* keepResult(std::vector<std::unique_ptr<std::string>>& list, std::string text) {
    auto kept = std::make_unique<std::string>(std::move(text));
    const char* bytes = kept->c_str();
    std::lock_guard<std::mutex> lock(resultsMutex);
    list.push_back(std::move(kept));
    return bytes;
}

void freeLast(std::vector<std::unique_ptr<std::string>>& list) {
    std::unique_ptr<std::string> last;
    {
        std::lock_guard<std::mutex> lock(resultsMutex);
        if (list.empty()) return;
        last = std::move(list.back());
        list.pop_back();
    }
}

// Every entry installs this process's machine before anything below it can reach a device, whatever
// order the host calls them in: a run restored from the state file reaches its devices with no
// identification before it in this process. Once per process; a later call costs a flag test.
void installMachine() { vm::installMachineHardware(); }

std::string internalError(const std::string& message) {
    ZunError error("Pellix Diagnostics internal error", message, "");
    error.applyErrorTable("frontEnd", "frontEnd");
    return error.toString();
}

// Runs fn; whatever it throws becomes an error document (or is only logged when there is no result).
template <class Fn>
std::string guarded(Fn fn) {
    try {
        return fn();
    } catch (const ZunError& error) {
        return error.toString();
    } catch (const std::exception& exception) {
        return internalError(exception.what());
    } catch (...) {
        return internalError("unknown exception");
    }
}

// A cancelTest runs on a second thread while the runTest it cancels goes on: the machine-state items
// that run could not read are its verdict's to name, not the cancel's to forget or take.
bool isCancelCommand(const std::string& command) {
    try {
        return compareStringsNoCase(XmlObject(command).getName(), "cancelTest", 0) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Where the state file named in the initialisation text lies. The host names it with its whole path; a
// relative name is the write directory's (saved there; restored from there, else from beside the
// programs, where an installation may ship one), never the working directory's.
std::string stateFilePath(const std::string& name, bool restoring) {
    if (name.front() == platform::pathSeparator) return name;
    if (platform::hasParentStep(name))
        throw std::runtime_error("The component's state file " + name + " lies outside the write directory");
    return restoring ? writtenOrShippedFile(name) : joinPath(platform::currentWriteDirectory(), name);
}

void destroyComponent() {
    TestComponent* component = currentTestComponent;
    currentTestComponent = nullptr;
    if (!component) return;
    try {
        component->Uninitialize();
    } catch (const std::exception& exception) {
        debugPrint("Uninitialize of the component failed: %s\n", exception.what());
    } catch (...) {
        debugPrint("Uninitialize of the component failed\n");
    }
    delete component;
}

}  // namespace

std::string uninitializedComponentError() {
    return ZunError("Uninitialized Test Component", initializeFailure, "").toString();
}

ZUN_TC_EXPORT void InitializeTCTranslator(const char* language) {
    try {
        installMachine();
        if (!language) return;
        initLocalization(language);
        for (const char* catalog : {"sdl", "dranex", "vmosi"}) loadMessageCatalog(catalog);
    } catch (const std::exception& exception) {
        debugPrint("InitializeTCTranslator: %s\n", exception.what());
    } catch (...) {
    }
}

ZUN_TC_EXPORT void Uninitialize(const char* initXml) {
    if (!currentTestComponent) return;
    if (initXml) {
        try {
            XmlObject init{std::string(initXml)};
            std::string fileName = init.getAttribute("persistentFilename", "");
            if (!fileName.empty()) {
                fileName = stateFilePath(fileName, false);
                optstream out(fileName);
                out.writeObjectPointer(currentTestComponent);
                if (!out.close()) debugPrint("Uninitialize: cannot write the state file %s\n", fileName.c_str());
            }
        } catch (const std::exception& exception) {
            debugPrint("Uninitialize: the state was not saved: %s\n", exception.what());
        } catch (...) {
            debugPrint("Uninitialize: the state was not saved\n");
        }
    }
    destroyComponent();
}

ZUN_TC_EXPORT void Initialize(const char* initXml) {
    Uninitialize(nullptr);
    initializeFailure.clear();
    std::string text = initXml ? initXml : "";
    TestComponent* component = nullptr;
    try {
        installMachine();
        XmlObject init(text);
        std::string fileName = init.getAttribute("persistentFilename", "");
        if (!fileName.empty()) fileName = stateFilePath(fileName, true);
        // A state file that is there is read or refused by its name: one taken for missing would run
        // the command on a component that found no devices.
        if (!fileName.empty() && platform::entryExists(fileName)) {
            std::string bytes;
            if (!platform::readFile(fileName, bytes, platform::ownFileReadLimits()))
                throw std::runtime_error("The component's state file " + fileName +
                                         " cannot be read: " + platform::readRefusalText());
            try {
                iptstream in(std::move(bytes), iptstream::memory);
                in.readPersistentPointer(component);
                in.close();
                if (!component) throw std::runtime_error("Indexed object pointer NULL");
            } catch (const std::exception& damage) {
                // Nothing half-read stays: the component owns whatever it read so far.
                delete component;
                component = nullptr;
                throw std::runtime_error("The component's state file " + fileName + " is damaged: " + damage.what());
            } catch (...) {
                delete component;
                component = nullptr;
                throw;
            }
        } else {
            component = createTestComponent(text);
        }
        if (init.getAttribute("debugEnabled", "") == "1") setDebugOutputEnabled(true);
        component->SetName(init.getAttribute("component", ""));
        currentTestComponent = component;
        component->Initialize();
    } catch (const std::exception& exception) {
        initializeFailure = exception.what();
        debugPrint("Initialize failed: %s\n", exception.what());
        if (currentTestComponent)
            destroyComponent();
        else
            delete component;
    } catch (...) {
        initializeFailure = "unknown exception";
        if (currentTestComponent)
            destroyComponent();
        else
            delete component;
    }
}

ZUN_TC_EXPORT unsigned char IsInitialized() { return currentTestComponent ? 1 : 0; }

ZUN_TC_EXPORT const char* ExecuteXMLCommand(const char* command) {
    std::string result = guarded([&] {
        installMachine();
        TestComponent* component = currentTestComponent;
        if (!component) return uninitializedComponentError();
        const std::string text = command ? command : "";
        if (isCancelCommand(text)) return component->ExecuteXMLCommand(text);
        forgetStateDamage();
        return withStateDamageNamed(component->ExecuteXMLCommand(text));
    });
    return keepResult(commandResults, std::move(result));
}

ZUN_TC_EXPORT void FreeLastExecuteXMLCommandResult() { freeLast(commandResults); }

ZUN_TC_EXPORT const char* SetCallback(TestComponentCallback callback) {
    std::string result = guarded([&] {
        installMachine();
        TestComponent* component = currentTestComponent;
        if (!component) return uninitializedComponentError();
        component->SetCallback(callback);
        XmlObject output;
        output.setName("diagOutput");
        output.setAttribute("type", "setCallback");
        output.setStringAttribute("status", getLocalizedString("Success"));
        return output.toString();
    });
    return keepResult(callbackResults, std::move(result));
}

ZUN_TC_EXPORT void FreeLastSetCallbackResult() { freeLast(callbackResults); }

ZUN_TC_EXPORT TestComponentRepositoryProvider SetDataRepositoryProvider(TestComponentRepositoryProvider provider) {
    SetRepositoryProvider(provider);
    return provider;
}

ZUN_TC_EXPORT void CreateTestComponentFailureLogFile(std::string& componentName) {
    try {
        if (!dvmIsFactory() || !dvmIsDiagsCD()) return;
        if (componentName.find(".so") == std::string::npos) return;
        // The name comes from the command: it must stay a file name. The marker goes where every
        // written file goes, not into the working directory (the programs' own).
        if (componentName.find('/') != std::string::npos) return;
        std::string fileName = joinPath(getWriteDirectory(), componentName + ".failure.version");
        if (isReadableFile(fileName)) return;
        platform::writeFileAtomic(fileName, std::string(diagVersionElement) + "\n");
    } catch (...) {
        debugPrint("CreateTestComponentFailureLogFile failed\n");
    }
}
