#include "platform/bluetooth/CentralManager.h"

namespace platform::bluetooth {

CentralManager::CentralManager(std::shared_ptr<Radio> radio)
    : radio_(std::move(radio)), follower_(radio_, [this](ManagerState) {
          if (delegate_) delegate_->centralManagerDidUpdateState(*this);
      })
{
}

} // namespace platform::bluetooth
