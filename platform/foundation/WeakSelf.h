#pragma once
// Guards completions that may run after a non-QObject object is gone (posted
// main-queue work, radio observers, network callbacks). The object owns a
// WeakSelf, hands out WeakPtrs, and invalidates them first thing in its
// destructor; a completion checks its WeakPtr before touching the object.
// (QObject classes use a context object on their connections instead.)
//
//   class Manager {
//       void later(std::function<void(Manager&)> call) {
//           DispatchQueue::main().async(weakSelf_.bind(std::move(call)));
//       }
//       ~Manager() { weakSelf_.invalidate(); ... }
//       platform::WeakSelf<Manager> weakSelf_{this};
//   };
//
// A WeakPtr may be copied to and checked on any thread, but it only says
// the object is alive; using the object needs the thread that destroys it.
#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <typename T>
class WeakPtr {
public:
    WeakPtr() = default;

    // The object, or null once it is gone.
    T* get() const
    {
        auto cell = cell_.lock();
        return cell ? *cell : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }

private:
    template <typename>
    friend class WeakSelf;
    explicit WeakPtr(std::weak_ptr<T*> cell) : cell_(std::move(cell)) {}
    std::weak_ptr<T*> cell_;
};

template <typename T>
class WeakSelf {
public:
    explicit WeakSelf(T* self) : cell_(std::make_shared<T*>(self)) {}
    ~WeakSelf() { invalidate(); }
    WeakSelf(const WeakSelf&) = delete;
    WeakSelf& operator=(const WeakSelf&) = delete;

    WeakPtr<T> get() const { return WeakPtr<T>(cell_); }

    // Every WeakPtr handed out so far reads null from now on.
    void invalidate() { *cell_ = nullptr; }

    // A callable that runs `call(self, args...)` only while the object lives.
    template <typename F>
    auto bind(F call) const
    {
        return [weak = get(), call = std::move(call)](auto&&... args) mutable {
            if (T* self = weak.get()) call(*self, std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<T*> cell_;
};

} // namespace platform
