#include "tc/framework/run/thread.h"

#include <functional>
#include <new>
#include <system_error>

#include "common/text/debugoutput.h"

uint32_t GetCurrentThreadIdentifier() {
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

ThreadPhoManager::ThreadPhoManager(Entry e) : entry(e) {}
ThreadPhoManager::~ThreadPhoManager() = default;

ThreadPhoManager* ThreadPhoManager::Create(Entry entry) {
    debugPrint("ThreadPhoManager::Create() is creating a ThreadPhoManagerWindows.\n");
    return new (std::nothrow) ThreadPhoManagerWindows(entry);
}

bool ThreadPhoManager::Begin(uint64_t arg) {
    int32_t idle = 0;
    if (!state.compare_exchange_strong(idle, 1)) return false;
    return Start(arg);
}

bool ThreadPhoManager::End() {
    if (state.load() == 0) return false;
    if (!Terminate()) return false;
    state = 0;
    return true;
}

void ThreadPhoManager::Join() {
    if (state.load() != 0 && !HasOption(1)) {
        Wait();
        state = 0;
    }
}

uint32_t ThreadPhoManager::SetOption(uint32_t bits, bool on) {
    if (on)
        options |= bits;
    else
        options &= ~bits;
    return options;
}

void ThreadPhoManager::OnExit(uint64_t) {}

uint64_t ThreadPhoManager::ThreadBody() {
    if (!entry) return 0;
    state = 2;
    uint64_t result = 0;
    try {
        result = entry(argument);
    } catch (...) {
        result = 0;
    }
    state = 0;
    OnExit(result);
    return result;
}

ThreadPhoManagerWindows::~ThreadPhoManagerWindows() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

bool ThreadPhoManagerWindows::Start(uint64_t arg) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread left from an earlier start has ended (the state was 0); release it first.
    if (thread_.joinable()) thread_.join();
    argument = arg;
    finished_ = false;
    try {
        thread_ = std::thread([this] {
            ThreadBody();
            finished_ = true;
        });
    } catch (const std::system_error& error) {
        debugPrint("Unable to start new thread (err=%d)\n", error.code().value());
        return false;
    }
    threadId_ = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread_.get_id()));
    debugPrint("Started new thread (handle=%xh)\n", threadId_);
    return true;
}

bool ThreadPhoManagerWindows::Terminate() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return true;
    if (!finished_.load()) {
        debugPrint("ERROR: Thread %x: unable to terminate. (errcode = %d)\n", threadId_, 5);
        return false;
    }
    thread_.join();
    debugPrint("Thread %x terminated.\n", threadId_);
    return true;
}

void ThreadPhoManagerWindows::Wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    // A body that stops its own thread cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    debugPrint("Waiting for thread %x ...\n", threadId_);
    thread_.join();
    debugPrint("Done waiting for thread %x.\n", threadId_);
}

Thread::~Thread() {
    WaitForEnd();
    delete manager;
}

void Thread::WaitForEnd() {
    if (!manager) return;
    RequestStop();
    // Bit 0 only spares Join callers the wait; the owner going away must wait regardless.
    manager->SetOption(1, false);
    manager->Join();
}

uint64_t Thread::Entry(uint64_t argument) {
    Thread* thread = reinterpret_cast<Thread*>(argument);
    thread->Run();
    thread->done = true;
    return 0;
}

void Thread::Start() {
    if (!manager) manager = ThreadPhoManager::Create(&Thread::Entry);
    if (!manager) return;
    // A request left from the previous run must not stop this one (only while no body runs).
    if (manager->GetState() == 0) stopRequested = false;
    manager->Begin(reinterpret_cast<uint64_t>(this));
}

void Thread::Stop() {
    if (!manager) return;
    RequestStop();
    WaitForEnd();
    manager->End();
}
