#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tc/framework/run/thread.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/framework/utilities/stringtokenizer.h"

namespace {

TEST(RandomNumberTest, SequenceDependsOnlyOnTheReducedSeed) {
    cRandomNumber zero(0), wrapped(1760), five(5), fiveWrapped(1765), other(6);
    EXPECT_EQ(zero.GetSeed(), 0u);
    EXPECT_EQ(wrapped.GetSeed(), 0u);
    const uint32_t* start = randomStartTable();
    EXPECT_EQ(zero.Next32(), start[23] + start[54]);
    wrapped.Next32();
    bool differs = false;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(zero.Next32(), wrapped.Next32());
        uint32_t a = five.Next32();
        EXPECT_EQ(a, fiveWrapped.Next32());
        differs |= a != other.Next32();
    }
    EXPECT_TRUE(differs);
}

TEST(RandomNumberTest, RangesIncludeTheirLimit) {
    cRandomNumber generator(77);
    EXPECT_EQ(generator.NextInRange(0), 0u);
    bool seen[6] = {};
    for (int i = 0; i < 2000; ++i) {
        uint32_t value = generator.NextInRange(5);
        ASSERT_LE(value, 5u);
        seen[value] = true;
        ASSERT_LE(generator.NextInRange64(1000000000000ULL), 1000000000000ULL);
    }
    for (bool s : seen) EXPECT_TRUE(s);
}

TEST(StringTokenizerTest, RemembersTheLastDelimiterOfEachGap) {
    StringTokenizer tokens("+12+3*-4", "+-*");
    EXPECT_EQ(tokens.NextToken(), "12");
    EXPECT_EQ(tokens.LastDelimiter(), '+');
    EXPECT_EQ(tokens.Remainder(), "3*-4");
    EXPECT_EQ(tokens.NextToken(), "3");
    EXPECT_EQ(tokens.LastDelimiter(), '-');
    EXPECT_EQ(tokens.NextToken(), "4");
    EXPECT_EQ(tokens.LastDelimiter(), 0);
    EXPECT_FALSE(tokens.HasMoreTokens());
}

class CountingThread : public Thread {
public:
    explicit CountingThread(bool fail) : fail_(fail) {}
    ~CountingThread() override { WaitForEnd(); }
    void Run() override {
        while (!release) std::this_thread::yield();
        if (fail_) throw std::runtime_error("body failed");
        ++runs;
    }
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};

private:
    bool fail_;
};

TEST(ThreadTest, RunsOnceMarksDoneAndSurvivesAFailingBody) {
    CountingThread never(false);
    never.Stop();  // never started: nothing happens
    EXPECT_EQ(never.GetManager(), nullptr);

    CountingThread good(false);
    good.Start();
    ASSERT_NE(good.GetManager(), nullptr);
    EXPECT_FALSE(good.GetManager()->Begin(0));  // already started
    EXPECT_FALSE(good.GetManager()->End());     // still running: not killed
    good.release = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!good.IsDone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(good.IsDone());
    EXPECT_EQ(good.runs.load(), 1);

    CountingThread bad(true);
    bad.Start();
    bad.release = true;
    while (bad.GetManager()->GetState() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(bad.GetManager()->GetState(), 0);
    EXPECT_FALSE(bad.IsDone());
}

// A long body that polls the stop request: Stop and the owner's end both return once it has stopped.
// The body gives up by itself after 20 s, so a request that never arrives fails the test, not the run.
class PollingThread : public Thread {
public:
    ~PollingThread() override { WaitForEnd(); }
    void Run() override {
        started = true;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!StopRequested() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stoppedEarly = StopRequested();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> stoppedEarly{false};
};

TEST(ThreadTest, ALongBodyStopsOnRequest) {
    const auto waitStarted = [](PollingThread& thread) {
        while (!thread.started) std::this_thread::yield();
    };
    const auto begin = std::chrono::steady_clock::now();
    PollingThread stopped;
    stopped.Start();
    waitStarted(stopped);
    stopped.Stop();
    EXPECT_TRUE(stopped.IsDone());  // Stop waits for the body
    EXPECT_TRUE(stopped.stoppedEarly);
    // A new start runs again, not stopped by the old request.
    stopped.started = false;
    stopped.Start();
    waitStarted(stopped);
    EXPECT_FALSE(stopped.StopRequested());
    stopped.Stop();

    auto owned = std::make_unique<PollingThread>();
    owned->Start();
    waitStarted(*owned);
    owned.reset();  // the owner going away asks the body to stop
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

}  // namespace
