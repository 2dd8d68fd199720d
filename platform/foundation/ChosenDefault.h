#pragma once
// A shared service that the program (or a test) may choose at launch in place
// of the built-in one; read from any thread.
#include <memory>
#include <mutex>

namespace platform {

template <typename T>
class ChosenDefault {
public:
    void set(std::shared_ptr<T> value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // The chosen one, or null when none was chosen.
    std::shared_ptr<T> get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

} // namespace platform
