// Data behind a lock: reached only through `state::lock`, which holds the lock for as long as the
// access lives. A holder that failed (threw) released the lock on its way out, and the data stays
// usable in whatever state it was left.
#pragma once

#include <mutex>
#include <utility>

template <class T> class Guarded;

namespace state {

// Access to the data behind a lock, for as long as this object lives.
template <class T> class Locked {
public:
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

// Takes the lock of the data and gives access to it. A holder that failed (threw) released the
// lock on its way out, and the data stays usable in whatever state it was left.
template <class T> Locked<T> lock(Guarded<T>& guarded);
template <class T> Locked<const T> lock(const Guarded<T>& guarded);

// Takes a lock that guards no data (the change lock).
inline std::unique_lock<std::mutex> lock(std::mutex& mutex) {
    return std::unique_lock<std::mutex>(mutex);
}

} // namespace state

// Data that is only reached through its lock (`state::lock`).
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

private:
    template <class U> friend state::Locked<U> state::lock(Guarded<U>&);
    template <class U> friend state::Locked<const U> state::lock(const Guarded<U>&);

    mutable std::mutex mutex_;
    T value_{};
};

template <class T> state::Locked<T> state::lock(Guarded<T>& guarded) {
    return {guarded.mutex_, guarded.value_};
}

template <class T> state::Locked<const T> state::lock(const Guarded<T>& guarded) {
    return {guarded.mutex_, guarded.value_};
}
