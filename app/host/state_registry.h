// The state registry: the application state is registered once, during setup, and every
// handler and command borrows it from here for the length of one call. The shell knows nothing
// of the state's type; lookups are by type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace host {

class StateRegistry {
public:
    // Registers the state of type T. Returns false, and keeps the first, when a T is already
    // registered.
    template <class T> bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The registered T, or null before it is registered. The returned pointer keeps the state
    // alive while the caller holds it; callers hold it no longer than their own call.
    template <class T> std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // Drops every state (at the end of the run, after the exit event).
    void clear() {
        std::lock_guard lock(mutex_);
        states_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

} // namespace host
