// Threads of a component: a prompt shown beside a running test and long diagnostics run on a thread of
// their own. Thread is the base of such work; ThreadPhoManager starts the body on the platform.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class ThreadPhoManager {
public:
    using Entry = uint64_t (*)(uint64_t argument);

    // A manager for this platform, or null when it cannot be made.
    static ThreadPhoManager* Create(Entry entry);

    virtual ~ThreadPhoManager();
    // False while a thread of this manager is started or running.
    bool Begin(uint64_t argument);
    // Ends the thread; false when there is none or it cannot be ended.
    bool End();
    // Waits for the thread unless option bit 0 says not to.
    void Join();
    int32_t GetState() const { return state.load(); }
    bool HasOption(uint32_t bits) const { return (options & bits) != 0; }
    uint32_t SetOption(uint32_t bits, bool on);

protected:
    explicit ThreadPhoManager(Entry entry);
    virtual bool Start(uint64_t argument) = 0;
    virtual bool Terminate() = 0;
    virtual void Wait() = 0;
    virtual void OnExit(uint64_t result);
    // What the new thread runs.
    uint64_t ThreadBody();

    Entry entry;
    std::atomic<int32_t> state{0};  // 0 idle, 1 started, 2 body running
    uint64_t argument = 0;
    uint32_t options = 1;
};

// Named after the only manager the system was designed with; it runs on the C++ thread library.
class ThreadPhoManagerWindows : public ThreadPhoManager {
public:
    explicit ThreadPhoManagerWindows(Entry entry) : ThreadPhoManager(entry) {}
    // Waits for a thread that still runs: the thread uses this object until it ends.
    ~ThreadPhoManagerWindows() override;

protected:
    bool Start(uint64_t argument) override;
    // A thread cannot be ended from outside without skipping its clean-up; only one that has already
    // finished is "terminated" (joined). A running one is reported as not terminated.
    bool Terminate() override;
    void Wait() override;

private:
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    uint32_t threadId_ = 0;
};

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual void Run() = 0;
    // Asks a body that still runs to stop and waits for it (see ThreadPhoManagerWindows).
    virtual ~Thread();

    void Start();
    // Asks the body to stop (it polls StopRequested) and waits for it to return. A body that never
    // polls still runs to its end: a thread cannot be ended from outside without skipping its clean-up.
    void Stop();
    // Asks the body to stop without waiting; a new Start clears the request.
    void RequestStop() { stopRequested = true; }
    // What a long body polls between its steps.
    bool StopRequested() const { return stopRequested.load(); }
    // True once Run has returned normally.
    bool IsDone() const { return done.load(); }
    ThreadPhoManager* GetManager() const { return manager; }

protected:
    // Asks the body to stop and joins the thread; the derived class calls this first in its destructor
    // so the body never runs on a half-destroyed object.
    void WaitForEnd();

private:
    static uint64_t Entry(uint64_t thread);

    std::atomic<bool> done{false};
    std::atomic<bool> stopRequested{false};
    ThreadPhoManager* manager = nullptr;
};

uint32_t GetCurrentThreadIdentifier();
