// Preloaded into the ThreadSanitizer suite (scripts/tsan.sh). Qt's QMutex
// locks with atomics inside the uninstrumented Qt library, so TSan sees no
// ordering between two threads that hold the same QMutex in turn and reports
// every guarded access. These definitions take the place of the library's
// exported QMutex::lock/unlock/tryLock and QWaitCondition::wait, call the
// real ones, and announce the lock and unlock to TSan.
//
// They are seen only by calls that go through the exported symbol: our code
// and the other Qt libraries. QtCore calls its own QMutex directly, never
// through the symbol table, so the locks inside QtCore (the thread pool's
// queue, posted events, meta types, QThread's own state) stay invisible and
// hand-offs ordered by them are reported; scripts/sanitizers/tsan.supp names
// those reports.
//
// The names are the mangled C++ names, so the file needs no Qt headers; a
// process without Qt never calls them.
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

// QDeadlineTimer by value, as the library receives it (two 8-byte words).
struct DeadlineTimer {
    int64_t t1;
    uint32_t t2;
    int type;
};

template <class F>
F real(const char *name)
{
    void *f = dlvsym(RTLD_NEXT, name, "Qt_5");
    if (!f)
        f = dlsym(RTLD_NEXT, name);
    if (!f)
        std::abort();
    return reinterpret_cast<F>(f);
}

// A recursive QMutex may be taken again by its owner.
constexpr unsigned kFlags = __tsan_mutex_write_reentrant;

void announceUnlockForWait(void *mutex)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

void announceRelockAfterWait(void *mutex)
{
    __tsan_mutex_pre_lock(mutex, kFlags);
    __tsan_mutex_post_lock(mutex, kFlags, 0);
}

} // namespace

extern "C" {

// void QMutex::lock()
void _ZN6QMutex4lockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(self, kFlags);
    f(self);
    __tsan_mutex_post_lock(self, kFlags, 0);
}

// bool QMutex::tryLock(int timeout)
bool _ZN6QMutex7tryLockEi(void *self, int timeout)
{
    static auto f = real<bool (*)(void *, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(self, kFlags | __tsan_mutex_try_lock);
    const bool locked = f(self, timeout);
    __tsan_mutex_post_lock(self, kFlags | __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

// void QMutex::unlock()
void _ZN6QMutex6unlockEv(void *self)
{
    static auto f = real<void (*)(void *)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(self, 0);
    f(self);
    __tsan_mutex_post_unlock(self, 0);
}

// bool QWaitCondition::wait(QMutex *, QDeadlineTimer)
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(void *self, void *mutex, DeadlineTimer deadline)
{
    static auto f = real<bool (*)(void *, void *, DeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    announceUnlockForWait(mutex);
    const bool woken = f(self, mutex, deadline);
    announceRelockAfterWait(mutex);
    return woken;
}

// bool QWaitCondition::wait(QMutex *, unsigned long)
bool _ZN14QWaitCondition4waitEP6QMutexm(void *self, void *mutex, unsigned long ms)
{
    static auto f = real<bool (*)(void *, void *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    announceUnlockForWait(mutex);
    const bool woken = f(self, mutex, ms);
    announceRelockAfterWait(mutex);
    return woken;
}

} // extern "C"
