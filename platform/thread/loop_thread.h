#pragma once
// A thread that repeats a run step until a stop request, and the synchronous call by which
// such a thread has a function run on the thread that created it (its owner).
//
// Every thread has its own queue of synchronous calls. A TLoopThread belongs to the thread
// that constructs it: its Synchronize queues the call on that thread's queue, and the call
// runs only when the owner runs its queued calls (threadqueue::RunQueuedCalls or
// WaitAndRunQueuedCalls, or TLoopThread::WaitFor). A thread that never does so never runs a
// call. The window's thread wires its queue into its event loop through SetWakeHook (the
// hook is called from the queuing thread and must only post a wake-up); tests and worker
// threads without an event loop call WaitAndRunQueuedCalls themselves.
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// The thread could not be created: "Erreur de création de thread : %s" with the system's text.
class EThread : public std::runtime_error {
 public:
  explicit EThread(const std::string& message) : std::runtime_error(message) {}
};

// A synchronous call whose owner thread has ended (or was ending when the call was made):
// the call never runs, and the thread that made it gets this error instead.
class EThreadOwnerGone : public std::runtime_error {
 public:
  explicit EThreadOwnerGone(const std::string& message) : std::runtime_error(message) {}
};

namespace threadqueue {
// All of these act on the calling thread's own queue.
//
// Called (from the queuing thread) after a call has been queued. Empty by default.
void SetWakeHook(std::function<void()> hook);
// Runs every queued call on the calling thread; returns how many ran.
int RunQueuedCalls();
// Blocks until a call is queued or `timeoutMs` passes (negative: no limit), then runs the
// queued calls. Returns how many ran.
int WaitAndRunQueuedCalls(int timeoutMs);
// For `milliseconds`, runs queued calls as they come and nothing else, then returns (never
// earlier, however many calls ran). Returns how many ran.
int RunQueuedCallsFor(int milliseconds);
}  // namespace threadqueue

namespace mainthread {
// Marks the calling thread as the window's (main) thread: the first caller wins.
void Register();
bool IsCurrent();
}  // namespace mainthread

namespace threadqueue {
struct Queue;
}

class TLoopThread {
 public:
  // The calling thread becomes the owner: it runs this thread's synchronous calls.
  TLoopThread();
  // Requests a stop and waits (running queued calls) when still running. A derived class must
  // do the same in its own destructor: once it is gone, RunStep may no longer be called.
  virtual ~TLoopThread();
  TLoopThread(const TLoopThread&) = delete;
  TLoopThread& operator=(const TLoopThread&) = delete;

  // Starts the thread. A derived class calls it at the end of its constructor, so the first
  // run step sees a fully built object. Raises EThread when the system gives no thread.
  void Start();
  // The stop request: marks the thread stopped, interrupts nothing.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // True once the loop has ended (a stop request or a run step that raised).
  bool Finished() const { return finished_.load(); }
  // From the owner thread: returns once the thread has ended, running the owner's queued
  // calls meanwhile, then joins it. From another thread it only joins, so the owner must
  // still run its calls or have ended.
  void WaitFor();
  // For tests only: the error that ended the loop, if a run step raised (the program
  // drops it).
  std::exception_ptr EndingError() const;

 protected:
  // Repeated, with nothing in between, until a stop request; raising ends the loop.
  virtual void RunStep() = 0;
  // Runs `call` on the owner thread and blocks until it has run there; an exception it
  // raises is raised again here. Called on the owner itself, it just runs `call`. When the
  // owner has ended, raises EThreadOwnerGone and `call` never runs.
  void Synchronize(const std::function<void()>& call);

 private:
  void Loop();
  std::shared_ptr<threadqueue::Queue> owner_;  // none when built by a thread that was ending
  std::thread::id ownerId_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr endingError_;  // written by the thread before finished_ is set
};
