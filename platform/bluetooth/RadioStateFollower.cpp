/*
 * Keeps a shared core holding the last reported state and the callback; the constructor and the
 * radio's observer both queue reports on the main queue through weak pointers, so a report queued
 * after the follower is destroyed finds no core and is dropped.
 */
#include "platform/bluetooth/RadioStateFollower.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform::bluetooth {

RadioStateFollower::RadioStateFollower(std::shared_ptr<Radio> radio, std::function<void(ManagerState)> onReport)
    : radio_(std::move(radio)), core_(std::make_shared<Core>())
{
    core_->onReport = std::move(onReport);
    std::weak_ptr<Core> weak = core_;
    observer_ = radio_->addStateObserver([weak](ManagerState state) {
        if (auto core = weak.lock()) post(core, state);
    });
    // Queues the current state as well, so the first report arrives even if the adapter never
    // changes.
    post(core_, radio_->state());
}

RadioStateFollower::~RadioStateFollower() { radio_->removeStateObserver(observer_); }

void RadioStateFollower::post(const std::shared_ptr<Core>& core, ManagerState state)
{
    std::weak_ptr<Core> weak = core;
    platform::dispatch::DispatchQueue::main().async([weak, state] {
        auto c = weak.lock();
        if (!c) return;
        // The first report always comes; later ones only for a change.
        if (c->reported && c->state.load() == state) return;
        c->reported = true;
        c->state.store(state);
        c->onReport(state);
    });
}

} // namespace platform::bluetooth
