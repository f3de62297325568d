// The synchronous-call queue and the thread class built on it.
// No call ever waits forever: a call queued while no GUI thread serves it is run when one does.
#include "platform/Thread.h"

#include <chrono>
#include <deque>
#include <exception>

namespace q {

namespace {

// Lets worker threads run steps in one chosen GUI thread. Synchronize queues a pointer to a call
// on its own stack and sleeps; CheckSynchronize takes it out, runs it unlocked, stores any
// exception and sets Done under the queue's lock, which lets the caller go on. Start launches Run,
// which calls Execute and then passes OnTerminate through the same queue, so a GUI thread waiting
// for a worker has to keep serving calls.
struct TSyncCall {
    std::function<void()> Method;
    std::exception_ptr Error;
    bool Done = false;
};

struct TSyncQueue {
    std::mutex Lock;
    std::condition_variable Arrived;
    std::condition_variable Completed;
    std::deque<TSyncCall*> Calls;
    std::function<void()> Wake;
    std::thread::id Main = std::this_thread::get_id();
    bool MainSet = false;
};

TSyncQueue& Queue() {
    static TSyncQueue Q;
    return Q;
}

}  // namespace

void SetMainThread() {
    std::lock_guard<std::mutex> G(Queue().Lock);
    Queue().Main = std::this_thread::get_id();
    Queue().MainSet = true;
}

// Takes the queue's lock, which is not recursive, so code already holding it must not call this.
// The first caller claims the role when none is set.
bool IsMainThread() {
    TSyncQueue& Q = Queue();
    std::lock_guard<std::mutex> G(Q.Lock);
    if (!Q.MainSet) {
        Q.Main = std::this_thread::get_id();
        Q.MainSet = true;
    }
    return Q.Main == std::this_thread::get_id();
}

void SetWakeMainThread(std::function<void()> Hook) {
    std::lock_guard<std::mutex> G(Queue().Lock);
    Queue().Wake = std::move(Hook);
}

bool CheckSynchronize(int TimeoutMs) {
    TSyncQueue& Q = Queue();
    std::unique_lock<std::mutex> L(Q.Lock);
    if (Q.Calls.empty() && TimeoutMs > 0)
        Q.Arrived.wait_for(L, std::chrono::milliseconds(TimeoutMs), [&] { return !Q.Calls.empty(); });
    bool Ran = false;
    while (!Q.Calls.empty()) {
        TSyncCall* Call = Q.Calls.front();
        Q.Calls.pop_front();
        // Method runs without the lock, so it may call IsMainThread or serve the queue itself
        // without deadlock.
        L.unlock();
        try {
            Call->Method();
        } catch (...) {
            Call->Error = std::current_exception();
        }
        L.lock();
        // Once Synchronize sees Done it returns and its stack storage ends, so Call must not be
        // touched after the lock is next released.
        Call->Done = true;
        Q.Completed.notify_all();
        Ran = true;
    }
    return Ran;
}

void TThread::Synchronize(const std::function<void()>& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    TSyncQueue& Q = Queue();
    TSyncCall Call{Method, nullptr, false};
    std::function<void()> Wake;
    {
        std::unique_lock<std::mutex> L(Q.Lock);
        Q.Calls.push_back(&Call);
        Wake = Q.Wake;
        Q.Arrived.notify_all();
    }
    // The hook is a copy called outside the lock, so it may use the queue. If the call finishes
    // before the wait below, the predicate sees Done at once.
    if (Wake) Wake();
    std::unique_lock<std::mutex> L(Q.Lock);
    Q.Completed.wait(L, [&] { return Call.Done; });
    if (Call.Error) std::rethrow_exception(Call.Error);
}

void TEvent::SetEvent() {
    std::lock_guard<std::mutex> G(FLock);
    FSignalled = true;
    if (FManualReset) FCond.notify_all();
    else FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> G(FLock);
    FSignalled = false;
}

bool TEvent::WaitFor(int TimeoutMs) {
    std::unique_lock<std::mutex> L(FLock);
    const bool Got = TimeoutMs < 0 ? (FCond.wait(L, [&] { return FSignalled; }), true)
                                   : FCond.wait_for(L, std::chrono::milliseconds(TimeoutMs), [&] { return FSignalled; });
    // The signal is consumed under the lock, so two SetEvent calls before a wait release only one
    // waiter.
    if (Got && !FManualReset) FSignalled = false;
    return Got;
}

TThread::TThread(bool CreateSuspended) {
    IsMainThread();  // the creating thread becomes the GUI thread when none was named
    if (!CreateSuspended) Start();
}

TThread::~TThread() {
    if (FThread.joinable()) {
        // Run may delete the object from its own thread, and a thread cannot join itself.
        if (FThread.get_id() == std::this_thread::get_id()) FThread.detach();
        else FThread.join();
    }
}

void TThread::Start() {
    if (FStarted.exchange(true)) return;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // An error escaping Execute ends the thread; the painter keeps its own copy.
    }
    FFinished = true;
    // Read before the handler runs, so a change made there has no effect.
    const bool FreeSelf = FreeOnTerminate;
    if (OnTerminate) {
        try {
            Synchronize([this] { OnTerminate(this); });
        } catch (...) {
        }
    }
    // No member may be used after the delete; otherwise FExited comes last, telling WaitFor that
    // no more calls will be queued.
    if (FreeSelf) delete this;
    else FExited = true;
}

void TThread::WaitFor() {
    if (!FStarted || !FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return;
    // The thread may still need the GUI thread for its synchronous calls and its termination handler.
    if (IsMainThread())
        while (!FExited) CheckSynchronize(2);
    FThread.join();
}

}  // namespace q
