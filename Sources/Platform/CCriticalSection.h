#pragma once

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#include <pthread.h>
#endif

namespace tmb {

// A re-entrant lock with the semantics of a Win32 critical section: the owning
// thread may enter it again, and tryEnter never waits. The spin count of the
// original interface is accepted and ignored (the mutex spins on its own).
class CCriticalSection {
public:
    explicit CCriticalSection(int spinCount = 4000) { (void)spinCount; }
#if defined(__SANITIZE_THREAD__)
    // std::recursive_mutex never destroys its system mutex, and pooled memory
    // is reused at once: tell the thread sanitizer that this lock is gone, so
    // that a lock built later at the same address counts as a new one.
    ~CCriticalSection() { pthread_mutex_destroy(mutex.native_handle()); }
#endif
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void enter() { mutex.lock(); }
    bool tryEnter() { return mutex.try_lock(); }
    void leave() { mutex.unlock(); }

    // BasicLockable, so std::lock_guard and std::scoped_lock work.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex mutex;
};

// Holds a critical section for the lifetime of the guard.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSection& cs) : section(cs) { section.enter(); }
    ~CCriticalSectionLock() { section.leave(); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
    CCriticalSection& section;
};

} // namespace tmb
