// Locking rules the compiler checks: clang's thread-safety attributes
// (-Wthread-safety, the "clang" preset) and a mutex they can name. Other
// compilers see plain code.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ORVAN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVAN_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define ORVAN_CAPABILITY(name) ORVAN_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define ORVAN_SCOPED_CAPABILITY ORVAN_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with `lock` held.
#define ORVAN_GUARDED_BY(lock) ORVAN_THREAD_ANNOTATION(guarded_by(lock))
// A function the caller must call with the locks held.
#define ORVAN_REQUIRES(...) ORVAN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function the caller must call without the locks (it takes them).
#define ORVAN_EXCLUDES(...) ORVAN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORVAN_ACQUIRE(...) ORVAN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVAN_RELEASE(...) ORVAN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis skips; say why beside it.
#define ORVAN_NO_THREAD_SAFETY_ANALYSIS ORVAN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace orvan {

// std::mutex as a capability the analysis knows.
class ORVAN_CAPABILITY("mutex") Mutex {
public:
    void lock() ORVAN_ACQUIRE() { mutex_.lock(); }
    void unlock() ORVAN_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds `mutex` for the scope (std::lock_guard for Mutex).
class ORVAN_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ORVAN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() ORVAN_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace orvan
