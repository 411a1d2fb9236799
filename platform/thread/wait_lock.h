#pragma once
// The lock and the wake-up signal of the queues of synchronous calls, on each system's own
// primitives: std::mutex and std::condition_variable on POSIX; on Windows the system's slim
// reader/writer lock and condition variable, which wait on an address without the kernel
// objects that mingw-w64's POSIX-thread layer builds its condition variables on (under Wine
// each of those waits and wake-ups is a round trip to the wineserver).
//
// WaitLock meets BasicLockable, so std::lock_guard and std::unique_lock take it.
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

class WaitLock {
 public:
  WaitLock() = default;
  WaitLock(const WaitLock&) = delete;
  WaitLock& operator=(const WaitLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class WaitSignal;
#ifdef _WIN32
  void* native_ = nullptr;  // an SRWLOCK: one pointer, zero when free
#else
  std::mutex native_;
#endif
};

class WaitSignal {
 public:
  WaitSignal() = default;
  WaitSignal(const WaitSignal&) = delete;
  WaitSignal& operator=(const WaitSignal&) = delete;
  // With `lock` held by the caller: releases it, waits until NotifyAll or `timeoutMs`
  // (negative: no limit), and takes it again. May also return without either (a spurious
  // wake-up): callers test their condition in a loop.
  void Wait(WaitLock& lock, int timeoutMs);
  void NotifyAll();

 private:
#ifdef _WIN32
  void* native_ = nullptr;  // a CONDITION_VARIABLE: one pointer, zero when unused
#else
  std::condition_variable native_;
#endif
};
