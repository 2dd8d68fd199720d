/*
 * Holds a remote peripheral's side of a connection and turns its request operations into radio
 * calls. The CentralManager attaches the radio and moves the link through linkUp and linkDown.
 * Each request goes through onLink, which posts it to the main queue and runs it only while
 * connected. Each radio answer is matched against the link that was live when the request was
 * made, so an answer from an earlier connection is dropped. Discovery results rebuild the service
 * and characteristic lists, reusing objects by handle so that objects an owner holds appear again
 * in the new list.
 */
#include "platform/bluetooth/Peripheral.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>

namespace platform::bluetooth {

Peripheral::Peripheral(QUuid identifier, std::optional<QString> name)
    : identifier_(identifier), name_(std::move(name))
{
}

void Peripheral::attach(std::shared_ptr<Radio> radio) { radio_ = std::move(radio); }

void Peripheral::linkUp(Radio::Token link)
{
    link_ = link;
    state_ = State::connected;
}

void Peripheral::linkDown()
{
    // What was discovered belongs to the connection that ended.
    services_.reset();
    // radio_ stays attached, so the same object can connect again.
    link_.reset();
    state_ = State::disconnected;
}

void Peripheral::onLink(std::function<void(Peripheral&, Radio&, Radio::Token)> request)
{
    // Callable from any thread: only the weak reference crosses; the link is
    // looked at on the main thread, where it changes.
    std::weak_ptr<Peripheral> weak = weak_from_this();
    // Posting even from the main thread keeps requests in call order, and means no delegate call
    // happens inside the request call itself.
    platform::dispatch::DispatchQueue::main().async([weak, request = std::move(request)] {
        auto self = weak.lock();
        // A request is dropped silently, with no delegate call, when the peripheral was released,
        // was never attached or is not connected.
        if (!self || !self->radio_ || !self->link_ || self->state_ != State::connected) return;
        request(*self, *self->radio_, *self->link_);
    });
}

namespace {

bool wanted(const std::optional<std::vector<BluetoothUUID>>& filter, const BluetoothUUID& uuid)
{
    // No filter means every type is wanted; an empty filter list wants none.
    return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

} // namespace

void Peripheral::discoverServices(std::optional<std::vector<BluetoothUUID>> serviceUUIDs)
{
    onLink([filter = std::move(serviceUUIDs)](Peripheral& self, Radio& radio, Radio::Token link) {
        // The answer holds only a weak reference, so a pending discovery does not keep the
        // peripheral alive.
        std::weak_ptr<Peripheral> weak = self.weak_from_this();
        radio.discoverServices(link, [weak, filter, link](std::vector<GattService> found,
                                                          std::optional<BluetoothError> error) {
            auto p = weak.lock();
            // An answer for an earlier link, after a disconnect or a reconnection, is dropped
            // without a delegate call.
            if (!p || p->link_ != link) return;
            if (error) {
                // A failed discovery clears the earlier result, so services() is none when the
                // delegate hears the error.
                p->services_.reset();
            } else {
                Services services;
                for (const GattService& s : found) {
                    if (!wanted(filter, s.uuid)) continue;
                    // Keep the object of a service found before, as its owner may hold it.
                    auto known = p->services_ ? std::find_if(p->services_->begin(), p->services_->end(),
                                                             [&](const auto& k) { return k->handle_ == s.handle; })
                                              : Services::iterator{};
                    // Objects are matched by handle. Handles belong to one link, and linkDown
                    // clears services_, so reuse spans only the discoveries of one connection.
                    if (p->services_ && known != p->services_->end()) {
                        services.push_back(*known);
                    } else {
                        auto service = std::make_shared<Service>(s.uuid, s.primary);
                        service->handle_ = s.handle;
                        services.push_back(std::move(service));
                    }
                }
                // Services not found this time, or filtered out, leave the list; their objects
                // live on only where someone else holds them.
                p->services_ = std::move(services);
            }
            if (p->delegate_) p->delegate_->peripheralDidDiscoverServices(*p, error);
        });
    });
}

void Peripheral::discoverCharacteristics(std::optional<std::vector<BluetoothUUID>> characteristicUUIDs,
                                         std::shared_ptr<Service> service)
{
    // A null service is ignored, with no delegate call.
    if (!service) return;
    onLink([filter = std::move(characteristicUUIDs), service](Peripheral& self, Radio& radio, Radio::Token link) {
        // Only a service of this peripheral's current discovery has a handle on this link.
        if (!self.services_ || std::find(self.services_->begin(), self.services_->end(), service) == self.services_->end())
            return;
        std::weak_ptr<Peripheral> weak = self.weak_from_this();
        radio.discoverCharacteristics(
            link, service->handle_,
            [weak, filter, service, link](std::vector<GattCharacteristic> found, std::optional<BluetoothError> error) {
                auto p = weak.lock();
                // As for services, an answer belonging to an earlier link is dropped.
                if (!p || p->link_ != link) return;
                // On error the service keeps the characteristics from its previous discovery,
                // unlike a failed service discovery, which clears the list.
                if (!error) {
                    Service::Characteristics list;
                    for (const GattCharacteristic& c : found) {
                        if (!wanted(filter, c.uuid)) continue;
                        std::shared_ptr<Characteristic> kept;
                        if (service->characteristics_)
                            for (const auto& k : *service->characteristics_)
                                if (k->handle_ == c.handle) kept = k;
                        if (!kept) {
                            kept = std::make_shared<Characteristic>(c.uuid, c.properties);
                            kept->handle_ = c.handle;
                        }
                        list.push_back(std::move(kept));
                    }
                    service->characteristics_ = std::move(list);
                }
                if (p->delegate_) p->delegate_->peripheralDidDiscoverCharacteristics(*p, *service, error);
            });
    });
}

void Peripheral::readRSSI()
{
    onLink([](Peripheral& self, Radio& radio, Radio::Token link) {
        std::weak_ptr<Peripheral> weak = self.weak_from_this();
        radio.readRSSI(link, [weak, link](int rssi, std::optional<BluetoothError> error) {
            auto p = weak.lock();
            if (!p || p->link_ != link) return;
            // The rssi value is passed on as the radio gave it, even when error is set.
            if (p->delegate_) p->delegate_->peripheralDidReadRSSI(*p, rssi, error);
        });
    });
}

void Peripheral::writeValue(QByteArray value, std::shared_ptr<Characteristic> characteristic, WriteType type)
{
    if (!characteristic) return;
    onLink([value = std::move(value), characteristic, type](Peripheral& self, Radio& radio, Radio::Token link) {
        // A handle of 0 also covers a MutableCharacteristic built locally. The write is dropped
        // with no delegate call, and the check runs on the main queue, not at call time.
        if (characteristic->handle_ == 0) return; // not one of a peripheral's
        std::weak_ptr<Peripheral> weak = self.weak_from_this();
        const bool withResponse = type == WriteType::withResponse;
        radio.writeCharacteristic(link, characteristic->handle_, value, withResponse,
                                  [weak, characteristic, link](std::optional<BluetoothError> error) {
                                      auto p = weak.lock();
                                      if (!p || p->link_ != link) return;
                                      if (p->delegate_) p->delegate_->peripheralDidWriteValue(*p, *characteristic, error);
                                  });
    });
}

} // namespace platform::bluetooth
