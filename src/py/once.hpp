#pragma once
// A value created once per process, on first need, by code that holds the
// interpreter lock and may itself release it (an import does).
//
// A thread that finds another thread busy creating the value waits for it
// with the interpreter lock released, so the creator can take the lock back
// and finish. A failed creation keeps nothing, and a later call tries again.
// The value lives until the process ends and is never destroyed: destroying
// Python objects after the interpreter has finalised would crash at exit.
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "py/error.hpp"

namespace kelvane::py {

template <class T>
class ProcessOnce {
public:
    ProcessOnce() noexcept {}
    ~ProcessOnce() {}  // deliberately leaves value_ alive (see above)
    ProcessOnce(const ProcessOnce&) = delete;
    ProcessOnce& operator=(const ProcessOnce&) = delete;

    template <class Make>
    const T& get(Make&& make) {
        if (ready_.load(std::memory_order_acquire)) return value_;
        if (creator_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            throw_broken_invariant("a one-time initialisation re-entered itself");
        const std::unique_lock<std::mutex> lock = acquire_without_deadlock();
        if (!ready_.load(std::memory_order_relaxed)) create(std::forward<Make>(make));
        return value_;
    }

    // The value, if it was created; lets failure paths avoid creating it.
    [[nodiscard]] const T* if_ready() const noexcept {
        return ready_.load(std::memory_order_acquire) ? &value_ : nullptr;
    }

private:
    std::unique_lock<std::mutex> acquire_without_deadlock() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) return lock;
        // The creator may need the interpreter lock to finish: never block
        // on the mutex while holding it.
        PyThreadState* const saved = PyEval_SaveThread();
        lock.lock();
        PyEval_RestoreThread(saved);
        return lock;
    }

    template <class Make>
    void create(Make&& make) {
        creator_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        struct ClearCreator {
            std::atomic<std::thread::id>& creator;
            ~ClearCreator() { creator.store(std::thread::id(), std::memory_order_relaxed); }
        } const clear_creator{creator_};
        new (&value_) T(make());
        ready_.store(true, std::memory_order_release);
    }

    std::mutex mutex_;
    std::atomic<bool> ready_{false};
    std::atomic<std::thread::id> creator_{};
    union {
        T value_;
    };
};

}  // namespace kelvane::py
