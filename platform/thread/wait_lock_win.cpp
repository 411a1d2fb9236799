/*
 * WaitLock and WaitSignal on Windows: a slim reader/writer lock and condition variable kept in the
 * one-pointer fields of wait_lock.h. Their zeroed starting value is a free lock and an unused
 * variable, so no setup call is needed.
 */
#include <windows.h>

#include "platform/thread/wait_lock.h"

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the system's lock and condition variable are one pointer each");

namespace {
// Treats the field's own storage as the system object, which the static_assert above allows.
PSRWLOCK Srw(void*& native) { return reinterpret_cast<PSRWLOCK>(&native); }
PCONDITION_VARIABLE Cv(void*& native) { return reinterpret_cast<PCONDITION_VARIABLE>(&native); }
}  // namespace

void WaitLock::lock() { ::AcquireSRWLockExclusive(Srw(native_)); }

void WaitLock::unlock() { ::ReleaseSRWLockExclusive(Srw(native_)); }

// Flag 0 waits in exclusive mode, which matches lock()'s exclusive acquire.
void WaitSignal::Wait(WaitLock& lock, int timeoutMs) {
  // A time-out is one of the returns the caller expects; nothing to report.
  ::SleepConditionVariableSRW(Cv(native_), Srw(lock.native_),
                              timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), 0);
}

void WaitSignal::NotifyAll() { ::WakeAllConditionVariable(Cv(native_)); }
