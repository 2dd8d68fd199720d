#include "vlmmcard/MobileCard.h"

#include "MobileCardCore.h"

namespace vlmmcard {

MobileCard& MobileCard::sharedInstance()
{
    // Never released: the card lives as long as the process.
    static MobileCard* const card = new MobileCard(Environment::standard());
    return *card;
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
