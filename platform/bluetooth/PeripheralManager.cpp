/*
 * Runs the peripheral role. One advertising set, made with the manager and destroyed with it,
 * carries both the advertisement and the published GATT services. The state follower feeds
 * onState, which forgets the services when the adapter leaves poweredOn. Advertising and adding
 * services report their outcome through the optional outcome delegate on a later main-queue turn,
 * bound to a weak self reference so that a report for a destroyed manager is dropped. Every change
 * to the service list republishes the whole list.
 */
#include "platform/bluetooth/PeripheralManager.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform::bluetooth {

PeripheralManager::PeripheralManager(std::shared_ptr<Radio> radio)
    : radio_(std::move(radio)),
      set_(radio_->createAdvertisingSet()),
      follower_(radio_, [this](ManagerState state) { onState(state); })
{
}

PeripheralManager::~PeripheralManager()
{
    // Invalidated first, so outcome reports still queued find no manager.
    weakSelf_.invalidate();
    radio_->destroyAdvertisingSet(set_);
}

void PeripheralManager::later(std::function<void(PeripheralManager&)> call)
{
    // Outcomes always arrive on a later turn, never inside startAdvertising or add, and not at all
    // once the manager is gone.
    platform::dispatch::DispatchQueue::main().async(weakSelf_.bind(std::move(call)));
}

void PeripheralManager::onState(ManagerState state)
{
    // Below poweredOn the adapter has dropped the advertisement and the GATT
    // database; the owner must add its services again.
    if (state != ManagerState::poweredOn) services_.clear();
    if (delegate_) delegate_->peripheralManagerDidUpdateState(*this);
}

void PeripheralManager::setDelegate(PeripheralManagerDelegate* delegate)
{
    delegate_ = delegate;
    // Outcomes go only to a delegate that also implements PeripheralManagerOutcomeDelegate. For
    // any other delegate outcomes_ is null and no outcome is reported.
    outcomes_ = dynamic_cast<PeripheralManagerOutcomeDelegate*>(delegate);
}

bool PeripheralManager::isAdvertising() const { return radio_->isAdvertising(set_); }

void PeripheralManager::startAdvertising(const QString& localName, const std::vector<BluetoothUUID>& serviceUUIDs)
{
    advertised_.localName = localName;
    // The content is stored even if start refuses, and start always advertises what is stored
    // here.
    advertised_.serviceUUIDs.assign(serviceUUIDs.begin(), serviceUUIDs.end());
    start();
}

void PeripheralManager::startAdvertising(const QString& localName, const BluetoothUUID& serviceUUID)
{
    advertised_.localName = localName;
    advertised_.serviceUUIDs.assign(1, serviceUUID);
    start();
}

void PeripheralManager::start()
{
    std::optional<BluetoothError> error;
    // The checks run in order (power, then an advertisement already running, then the radio's own
    // refusal), and only the first that applies is reported.
    if (state() != ManagerState::poweredOn) {
        error = BluetoothError{BluetoothError::Code::notPoweredOn,
                               QStringLiteral("Advertising needs the adapter powered on")};
    } else if (isAdvertising()) {
        error = BluetoothError{BluetoothError::Code::alreadyAdvertising, QStringLiteral("Already advertising")};
    } else if (!radio_->startAdvertising(set_, advertised_)) {
        error = BluetoothError{BluetoothError::Code::notPoweredOn, QStringLiteral("The adapter refused to advertise")};
    }
    // With no outcome delegate, the result, refusal or success, is not reported anywhere.
    if (!outcomes_) return;
    later([error](PeripheralManager& self) {
        if (self.outcomes_) self.outcomes_->peripheralManagerDidStartAdvertising(self, error);
    });
}

void PeripheralManager::stopAdvertising() { radio_->stopAdvertising(set_); }

void PeripheralManager::add(std::shared_ptr<MutableService> service)
{
    std::optional<BluetoothError> error;
    // A null service or one with the empty UUID is refused before power is checked.
    if (!service || service->uuid().isEmpty()) {
        error = BluetoothError{BluetoothError::Code::invalidParameters, QStringLiteral("A service needs a type")};
    } else if (state() != ManagerState::poweredOn) {
        error = BluetoothError{BluetoothError::Code::notPoweredOn,
                               QStringLiteral("Services can only be added while powered on")};
    } else {
        // Services accumulate, and the same object added twice appears twice.
        services_.push_back(service);
        publish();
    }
    // A null service has nothing to pass to the delegate, so it gets no outcome report.
    if (!service || !outcomes_) return;
    later([service, error](PeripheralManager& self) {
        if (self.outcomes_) self.outcomes_->peripheralManagerDidAddService(self, *service, error);
    });
}

void PeripheralManager::removeAllServices()
{
    services_.clear();
    // Publishing an empty list takes every service off the advertising set.
    publish();
}

void PeripheralManager::publish()
{
    // The radio gets the whole current list each time, not just the change.
    radio_->setPublishedServices(set_, {services_.begin(), services_.end()});
}

} // namespace platform::bluetooth
