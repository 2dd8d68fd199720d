#pragma once
// Follows a radio's state on behalf of a manager, the way the phone's managers
// learn it: a new manager reports unknown until its first state report, which
// arrives on the main queue shortly after it is made; every later change of
// the adapter arrives the same way. A report is dropped once the follower is
// gone. Made, read and destroyed on the main thread.
#include "platform/bluetooth/Radio.h"

#include <atomic>
#include <functional>
#include <memory>

namespace platform::bluetooth {

class RadioStateFollower {
public:
    // `onReport` runs on the main queue after state() has taken the new value.
    RadioStateFollower(std::shared_ptr<Radio> radio, std::function<void(ManagerState)> onReport);
    ~RadioStateFollower();
    RadioStateFollower(const RadioStateFollower&) = delete;
    RadioStateFollower& operator=(const RadioStateFollower&) = delete;

    ManagerState state() const { return core_->state.load(); }

private:
    struct Core {
        std::atomic<ManagerState> state{ManagerState::unknown};
        bool reported = false;
        std::function<void(ManagerState)> onReport;
    };
    static void post(const std::shared_ptr<Core>& core, ManagerState state);

    std::shared_ptr<Radio> radio_;
    std::shared_ptr<Core> core_;
    Radio::Token observer_;
};

} // namespace platform::bluetooth
