#include "tc/storage/private/cdromaccesstest.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/ptstream.h"
#include "common/zunerror.h"
#include "tc/framework/device.h"
#include "tc/storage/private/accesstest.h"

namespace {

// The temporary access test is in no test list, so a cancel of the outer test would never reach it:
// while the inner run lasts, a cancel of the outer test is passed on.
class CancelRelay {
public:
    CancelRelay(const Test& outer, Test& inner) : watcher([this, &outer, &inner] { Watch(outer, inner); }) {}
    ~CancelRelay() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }

private:
    void Watch(const Test& outer, Test& inner) {
        std::unique_lock<std::mutex> lock(mutex);
        // The inner run clears its flag when it starts: the cancel is passed on again after that.
        while (!wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return done; }))
            if (outer.IsCanceled() && !inner.IsCanceled()) inner.Cancel();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread watcher;
};

}  // namespace

CdromAccessTest::CdromAccessTest() = default;

CdromAccessTest::CdromAccessTest(std::string testName, Device* device, std::string order, std::string mode,
                                 std::string testCaption, std::string testDescription)
    : RemovableMediaTest(testName, device),
      AccessTestName(testName),
      AccessOrderText(std::move(order)),
      AccessModeText(std::move(mode)) {
    caption = std::move(testCaption);
    description = std::move(testDescription);
    interactive = true;
    fieldTest = true;
    quick = complete = AccessModeText == "READ" && (AccessOrderText == "RANDOM" || AccessOrderText == "SEQUENTIAL");
}

CdromAccessTest::CdromAccessTest(const CdromAccessTest& other)
    : RemovableMediaTest(other),
      Unused(other.Unused),
      AccessTestName(other.AccessTestName),
      AccessOrderText(other.AccessOrderText),
      AccessModeText(other.AccessModeText) {}

void CdromAccessTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void CdromAccessTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    RemovableMediaTest::Serialize(stream, storing, version);
    for (std::string* text : {&Unused, &AccessOrderText, &AccessModeText}) {
        if (storing)
            stream.output().writeString(*text);
        else
            *text = stream.input().readString();
    }
}

namespace {

AccessTest innerTest(const CdromAccessTest& test) {
    return AccessTest(test.AccessTestName, test.GetDevice(), test.AccessOrderText, test.AccessModeText,
                      test.GetCaption(), test.GetDescription(), 2);
}

}  // namespace

std::string CdromAccessTest::ToXml() {
    XmlObject entry(Test::ToXml());
    AccessTest access = innerTest(*this);
    access.ResetParameters();
    XmlObject accessEntry(access.Test::ToXml());
    for (const XmlObject* parameter : accessEntry.selectNodes("parameter"))
        if (parameter->getAttribute("name") != "retries") entry.addChild(*parameter);
    return entry.toString();
}

bool CdromAccessTest::DoRun(XmlObject& command) {
    PrepareMedia();
    AccessTest access = innerTest(*this);
    XmlObject once(command);
    once.setAttribute("retries", "0");
    std::string resultText;
    {
        CancelRelay relay(*this, access);
        resultText = access.Run(once);
    }
    XmlObject result(resultText);
    PromptRemoveMedia();
    if (!result.saveToFile(joinPath(getWriteDirectory(), "result.xml")))
        debugPrint("CdromAccessTest: result.xml not written\n");
    std::string state = result.getAttribute("currentState");
    if (state == "failed") {
        const XmlObject* error = result.selectNode("error");
        if (!error) throw ZunError("Access test failed", "", "");
        throw ZunError(error->getAttribute("caption"), error->getText(), "");
    }
    // A blocked inner run tested nothing: another test holds the drive.
    if (state == "blocked") throw ZunError("Device is busy", GetDevice()->GetName(), "");
    return true;
}

ZUN_REGISTER_PERSISTENT(CdromAccessTest);
