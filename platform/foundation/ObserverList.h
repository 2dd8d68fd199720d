#pragma once
// Callbacks registered under a token, told of an event in the order they
// were added. Not synchronised: the owner guards it with its own lock, takes
// a snapshot under that lock and calls the snapshot outside it, so an
// observer may add or remove observers while being told.
#include <QtGlobal>

#include <functional>
#include <map>
#include <vector>

namespace platform {

template <typename... Args>
class ObserverList {
public:
    using Token = quint64;
    using Observer = std::function<void(Args...)>;

    // Tokens start at 1; 0 never names an observer.
    Token add(Observer observer)
    {
        const Token token = next_++;
        observers_.emplace(token, std::move(observer));
        return token;
    }
    void remove(Token token) { observers_.erase(token); }
    bool empty() const { return observers_.empty(); }

    std::vector<Observer> snapshot() const
    {
        std::vector<Observer> copy;
        copy.reserve(observers_.size());
        for (const auto& entry : observers_) copy.push_back(entry.second);
        return copy;
    }

    // Tells every observer present when the call starts.
    void notify(Args... args) const
    {
        for (const auto& observer : snapshot()) observer(args...);
    }

private:
    std::map<Token, Observer> observers_;
    Token next_ = 1;
};

} // namespace platform
