// Threads with a synchronous call into the GUI thread: a worker hands a step to the queue and
// waits while the GUI thread runs it (from its event loop, or from a waiting loop in CheckSynchronize).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace q {

// The thread that serves synchronous calls; the first thread to use this file unless set.
void SetMainThread();
bool IsMainThread();

// Runs every queued synchronous call (in the GUI thread); waits up to TimeoutMs for one to arrive.
// Answers true when at least one call ran.
bool CheckSynchronize(int TimeoutMs = 0);
// Called (from any thread) when a call is queued, so a GUI event loop can wake up and serve it.
void SetWakeMainThread(std::function<void()> Hook);

// An event that a waiting thread sleeps on; auto-reset events clear when one waiter is released.
class TEvent {
public:
    explicit TEvent(bool ManualReset = false, bool InitialState = false)
        : FManualReset(ManualReset), FSignalled(InitialState) {}
    void SetEvent();
    void ResetEvent();
    // Answers true when signalled, false on timeout; a negative timeout waits without limit.
    bool WaitFor(int TimeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FManualReset;
    bool FSignalled;
};

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    // Created suspended when asked; Start (or Resume) runs Execute in a new thread.
    explicit TThread(bool CreateSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Resume() { Start(); }
    bool Suspended() const { return !FStarted; }
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Waits for the thread to end, serving synchronous calls meanwhile when called from the GUI thread.
    void WaitFor();

    TThreadPriority Priority = tpNormal;  // kept for callers; this platform schedules all threads alike
    // Set before Start: the object deletes itself after its thread ends and OnTerminate has run.
    bool FreeOnTerminate = false;
    // Runs in the GUI thread once Execute has ended.
    std::function<void(TThread*)> OnTerminate;

    // Runs Method in the GUI thread and waits for it; from the GUI thread itself it runs at once.
    // An exception raised by Method is raised again in the calling thread.
    static void Synchronize(const std::function<void()>& Method);

protected:
    virtual void Execute() = 0;

private:
    void Run();
    std::thread FThread;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FExited{false};
};

}  // namespace q
