#pragma once

// A value that two threads share and only a lock hands out: whoever holds
// the handle holds the mutex, so nothing reaches the value unguarded.

#include <mutex>
#include <utility>

namespace chromule::platform::wayland {

template <typename T> class Guarded {
public:
    class Handle {
    public:
        T* operator->() const { return &value_; }
        T& operator*() const { return value_; }

    private:
        friend class Guarded;
        Handle(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    template <typename... Args> explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    [[nodiscard]] Handle Lock() { return Handle(mutex_, value_); }

private:
    std::mutex mutex_;
    T value_;
};

} // namespace chromule::platform::wayland
