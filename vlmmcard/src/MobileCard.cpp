/*
 * Forwards each public call of the card to its MobileCardCore. The process-wide card sits in a
 * heap slot that sharedInstance() fills on first use from the standard environment, under a mutex.
 */
#include "vlmmcard/MobileCard.h"

#include "MobileCardCore.h"

#include <mutex>

namespace vlmmcard {

namespace {

// Guards both the creation of the shared card and its removal.
std::mutex sharedMutex;

// Never released at exit: the card lives as long as the process.
std::unique_ptr<MobileCard>& sharedSlot()
{
    static auto* const slot = new std::unique_ptr<MobileCard>();
    return *slot;
}

} // namespace

MobileCard& MobileCard::sharedInstance()
{
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    // Under the lock, concurrent first calls create exactly one card.
    if (!slot) slot.reset(new MobileCard(Environment::standard()));
    return *slot;
}

void MobileCardCore::resetSharedInstance()
{
    std::unique_ptr<MobileCard> old;
    {
        std::lock_guard lock(sharedMutex);
        // The card is only moved out while the lock is held. It is destroyed when old leaves
        // scope, after the lock is released, so its teardown never runs under the mutex.
        old = std::move(sharedSlot());
    }
}

MobileCard::MobileCard(Environment environment) : core_(std::make_unique<MobileCardCore>(std::move(environment))) {}

MobileCard::~MobileCard() = default;

MobileCard::Proximity MobileCard::proximityLevel() const { return core_->proximityLevel(); }

void MobileCard::setProximityLevel(Proximity level) { core_->setProximityLevel(level); }

bool MobileCard::isAdvertising() const { return core_->isAdvertising(); }

bool MobileCard::setData(std::optional<QString> uid, std::optional<QString> mid, std::optional<QString> key)
{
    return core_->setData(uid, mid, key);
}

bool MobileCard::startAdvertising() { return core_->startAdvertising(); }

void MobileCard::stopAdvertising() { core_->stopAdvertising(); }

bool MobileCard::startBackgroundRunning() { return core_->startBackgroundRunning(); }

void MobileCard::stopBackgroundRunning() { core_->stopBackgroundRunning(); }

} // namespace vlmmcard
