// Lock rules the compiler checks: Clang's thread-safety analysis
// (-Wthread-safety) reads these annotations; other compilers see nothing.
//
// A field marked GUARDED_BY(mu_) is read or written only with mu_ held, a
// function marked REQUIRES(mu_) is called only with it held (the `…Locked`
// suffix says the same to a reader), and EXCLUDES(mu_) only without it. The
// build checks the annotated sources with Clang in a syntax-only pass (the
// test "platform.thread_safety_analysis"), whatever compiler builds them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    // Tells the analysis the lock is held where it cannot see it taken: in a
    // condition variable's predicate, which runs under the waiting lock.
    void assertHeld() const ASSERT_CAPABILITY(this) {}
    std::mutex& native() { return mu_; }

  private:
    std::mutex mu_;
};

// std::lock_guard for a Mutex.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    ~MutexLock() RELEASE() { mu_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mu_;
};

// std::unique_lock for a Mutex: let go and taken again, and waited with on a
// condition variable (whose predicate asserts the lock, see Mutex).
class SCOPED_CAPABILITY UniqueMutexLock {
  public:
    explicit UniqueMutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
    ~UniqueMutexLock() RELEASE() {}
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;
    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    template <class Predicate>
    void wait(std::condition_variable& cv, Predicate done) {
        cv.wait(lock_, done);
    }
    template <class Rep, class Period, class Predicate>
    bool waitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> limit,
                 Predicate done) {
        return cv.wait_for(lock_, limit, done);
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace platform
