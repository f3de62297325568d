// Threads and the synchronous call: steps run in the GUI thread, errors come back, nothing waits forever.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Thread.h"

using namespace q;

namespace {

// Checks that calls passed to Synchronize run in the GUI thread, and that events wake their
// waiters or time out. TCounter sends five counting steps, then one that throws. The test's own
// thread plays the GUI thread and has these calls carried out while it sits in WaitFor. The fields
// are read after that wait, once the worker is done.
class TCounter : public TThread {
public:
    TCounter() : TThread(true) {}
    std::thread::id RanIn;
    int Steps = 0;
    std::string Error;

protected:
    void Execute() override {
        for (int I = 0; I < 5 && !Terminated(); ++I)
            Synchronize([this] {
                RanIn = std::this_thread::get_id();
                ++Steps;
            });
        try {
            Synchronize([] { throw std::runtime_error("boom"); });
        } catch (const std::exception& E) {
            Error = E.what();
        }
    }
};

}  // namespace

TEST(ThreadTest, SynchronousCallsRunInTheGuiThreadAndPassErrorsBack) {
    SetMainThread();
    TCounter T;
    bool Terminated = false;
    T.OnTerminate = [&](TThread*) { Terminated = true; };
    T.Start();
    T.WaitFor();
    EXPECT_EQ(T.Steps, 5);
    EXPECT_EQ(T.RanIn, std::this_thread::get_id());
    EXPECT_EQ(T.Error, "boom");
    EXPECT_TRUE(Terminated);
}

TEST(ThreadTest, EventsWakeWaitersAndTimeOut) {
    TEvent E;
    EXPECT_FALSE(E.WaitFor(1));
    std::thread Setter([&] { E.SetEvent(); });
    EXPECT_TRUE(E.WaitFor(-1));
    Setter.join();
    EXPECT_FALSE(E.WaitFor(0));  // auto-reset
    // Manual reset and set from the start: a successful wait does not clear it, so the second
    // succeeds too.
    TEvent Manual(true, true);
    EXPECT_TRUE(Manual.WaitFor(0));
    EXPECT_TRUE(Manual.WaitFor(0));
}
