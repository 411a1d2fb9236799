// The loop thread and the per-thread queues of synchronous calls.
//
// Every thread gets its own queue the first time it needs one. A worker thread puts a pending
// call on its owner's queue, calls that queue's wake hook so that an event loop comes round,
// and blocks until the owner has run the call. The owner runs its queued calls in
// RunQueuedCalls (from its event loop), in WaitAndRunQueuedCalls (loops that have no event
// loop of their own) and in WaitFor. When a thread ends, its queue is closed: calls still
// queued on it are released with EThreadOwnerGone, and later ones fail at once, so that no
// worker stays blocked for an owner that is gone.
#include "platform/thread/loop_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/thread/wait_lock.h"

namespace threadqueue {

struct PendingCall {
  const std::function<void()>* call = nullptr;
  bool done = false;
  bool ownerGone = false;  // released unrun because the owner ended
  std::exception_ptr error;
};

struct Queue {
  WaitLock mutex;      // guards everything below
  WaitSignal ownerCv;  // owner: a call was queued, or one of its threads ended
  WaitSignal doneCv;   // queuing threads: a call has run
  std::deque<PendingCall*> calls;
  std::function<void()> wakeHook;
  bool closed = false;  // the owner has ended
};

namespace {

const char* const kOwnerGone = "the thread that owns this call has ended";

// Releases every queued call with EThreadOwnerGone; later calls fail at once.
void Close(Queue& q) {
  {
    std::lock_guard<WaitLock> lock(q.mutex);
    q.closed = true;
    // Only marked here: the error is made by the queuing thread. This runs while the owner
    // thread ends, when its own exception machinery may already be gone (with mingw-w64 the
    // thread's exception globals go before its thread_local objects).
    for (PendingCall* pending : q.calls) {
      pending->ownerGone = true;
      pending->done = true;
    }
    q.calls.clear();
    q.wakeHook = nullptr;
  }
  q.doneCv.NotifyAll();
}

// The calling thread's queue, closed when the thread ends. It is held under a key of the
// POSIX thread layer, whose destructor runs at the thread's end, and not in a thread_local
// object: with mingw-w64 the storage of thread_local objects can be freed before their
// destructors have run, and a destructor writing into it corrupted the heap. Once closed, the
// key holds a mark, so the thread has no queue from then on (a loop thread released while
// the thread ends, say). The process's first thread runs no key destructor when the program
// exits: its queue stays open until the process is gone.
class OwnQueue {
 public:
  static const std::shared_ptr<Queue>* Get() {
    void* held = ::pthread_getspecific(Key());
    if (held == Ended()) return nullptr;
    if (!held) {
      held = new std::shared_ptr<Queue>(std::make_shared<Queue>());
      ::pthread_setspecific(Key(), held);
    }
    return static_cast<const std::shared_ptr<Queue>*>(held);
  }

 private:
  static pthread_key_t Key() {
    static const pthread_key_t key = [] {
      pthread_key_t made{};
      if (::pthread_key_create(&made, &End) != 0) throw std::runtime_error("no thread key");
      return made;
    }();
    return key;
  }
  static void* Ended() {
    static char mark;
    return &mark;
  }
  static void End(void* held) {
    if (held == Ended()) return;
    auto* queue = static_cast<std::shared_ptr<Queue>*>(held);
    Close(**queue);
    delete queue;
    ::pthread_setspecific(Key(), Ended());
  }
};

Queue* Current() {
  const auto* queue = OwnQueue::Get();
  return queue ? queue->get() : nullptr;
}

// Waits on the queue's owner until a call is queued or `ready()` holds (checked under the
// queue's lock), at most `timeoutMs` (negative: no limit).
template <class Ready>
void WaitForCallsOr(Queue& q, int timeoutMs, Ready ready) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::lock_guard<WaitLock> lock(q.mutex);
  while (q.calls.empty() && !ready()) {
    if (timeoutMs < 0) {
      q.ownerCv.Wait(q.mutex, -1);
      continue;
    }
    // Rounded up, so that the wait does not end just before the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    q.ownerCv.Wait(q.mutex, static_cast<int>(left.count()));
  }
}

// The window's thread, once registered.
struct MainThread {
  std::mutex mutex;
  bool registered = false;
  std::thread::id id;
};
MainThread& Main() {
  static MainThread* const main = new MainThread;  // never destroyed: read during exit too
  return *main;
}

}  // namespace

void SetWakeHook(std::function<void()> hook) {
  Queue* q = Current();
  if (!q) return;
  std::lock_guard<WaitLock> lock(q->mutex);
  q->wakeHook = std::move(hook);
}

int RunQueuedCalls() {
  Queue* q = Current();
  if (!q) return 0;
  int ran = 0;
  for (;;) {
    PendingCall* pending = nullptr;
    {
      std::lock_guard<WaitLock> lock(q->mutex);
      if (q->calls.empty()) break;
      pending = q->calls.front();
      q->calls.pop_front();
    }
    // Outside the lock: the call may itself run queued calls (a modal loop) or queue nothing.
    std::exception_ptr error;
    try {
      (*pending->call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      // Moved, not copied: once the caller is released this thread holds no reference to
      // the exception any more, so the caller alone frees it.
      std::lock_guard<WaitLock> lock(q->mutex);
      pending->error = std::move(error);
      pending->done = true;
    }
    q->doneCv.NotifyAll();
    ++ran;
  }
  return ran;
}

int WaitAndRunQueuedCalls(int timeoutMs) {
  Queue* q = Current();
  if (!q) return 0;
  WaitForCallsOr(*q, timeoutMs, [] { return false; });
  return RunQueuedCalls();
}

int RunQueuedCallsFor(int milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int ran = RunQueuedCalls();
  for (;;) {
    // Rounded up, so the last wait does not end just before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ran;
    ran += WaitAndRunQueuedCalls(static_cast<int>(left.count()));
  }
}

}  // namespace threadqueue

namespace mainthread {

void Register() {
  auto& m = threadqueue::Main();
  std::lock_guard<std::mutex> lock(m.mutex);
  if (!m.registered) {
    m.registered = true;
    m.id = std::this_thread::get_id();
  }
}

bool IsCurrent() {
  auto& m = threadqueue::Main();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.registered && m.id == std::this_thread::get_id();
}

}  // namespace mainthread

TLoopThread::TLoopThread() : ownerId_(std::this_thread::get_id()) {
  if (const auto* queue = threadqueue::OwnQueue::Get()) owner_ = *queue;
}

TLoopThread::~TLoopThread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TLoopThread::Start() {
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& e) {
    throw EThread("Erreur de création de thread : " + e.code().message());
  }
}

void TLoopThread::Loop() {
  try {
    while (!terminated_.load()) RunStep();
  } catch (...) {
    endingError_ = std::current_exception();  // dropped: nobody is told
  }
  if (!owner_) {
    finished_.store(true);
    return;
  }
  {
    // Under the owner's lock, so an owner inside WaitFor cannot miss the change.
    std::lock_guard<WaitLock> lock(owner_->mutex);
    finished_.store(true);
  }
  owner_->ownerCv.NotifyAll();
}

void TLoopThread::WaitFor() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;  // never join oneself
  if (owner_ && ownerId_ == std::this_thread::get_id()) {
    while (!finished_.load()) {
      threadqueue::WaitForCallsOr(*owner_, -1, [this] { return finished_.load(); });
      threadqueue::RunQueuedCalls();
    }
  }
  thread_.join();
}

std::exception_ptr TLoopThread::EndingError() const {
  return finished_.load() ? endingError_ : nullptr;
}

void TLoopThread::Synchronize(const std::function<void()>& call) {
  if (ownerId_ == std::this_thread::get_id()) {
    call();
    return;
  }
  if (!owner_) throw EThreadOwnerGone(threadqueue::kOwnerGone);
  threadqueue::Queue& q = *owner_;
  threadqueue::PendingCall pending;
  pending.call = &call;
  std::function<void()> hook;
  {
    std::lock_guard<WaitLock> lock(q.mutex);
    if (q.closed) throw EThreadOwnerGone(threadqueue::kOwnerGone);
    q.calls.push_back(&pending);
    hook = q.wakeHook;
  }
  q.ownerCv.NotifyAll();
  if (hook) hook();
  std::lock_guard<WaitLock> lock(q.mutex);
  while (!pending.done) q.doneCv.Wait(q.mutex, -1);
  if (pending.ownerGone) throw EThreadOwnerGone(threadqueue::kOwnerGone);
  if (pending.error) std::rethrow_exception(pending.error);
}
