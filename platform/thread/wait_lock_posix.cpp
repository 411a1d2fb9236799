#include <chrono>

#include "platform/thread/wait_lock.h"

void WaitLock::lock() { native_.lock(); }

void WaitLock::unlock() { native_.unlock(); }

void WaitSignal::Wait(WaitLock& lock, int timeoutMs) {
  // The caller holds the lock: lent to the condition variable for the wait, and kept.
  std::unique_lock<std::mutex> held(lock.native_, std::adopt_lock);
  if (timeoutMs < 0) {
    native_.wait(held);
  } else {
    native_.wait_for(held, std::chrono::milliseconds(timeoutMs));
  }
  held.release();
}

void WaitSignal::NotifyAll() { native_.notify_all(); }
