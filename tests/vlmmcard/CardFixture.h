#pragma once
// A private card on a private simulated air: a temporary home and bundle, the
// virtual clock at 2024-05-17 13:45:09 (UTC, the device's zone), the phone's
// simulated radio and location service, and the Simulate... verbs that drive
// them. The card is made
// by makeCard() so a test can shape the bundle first.
#include "MobileCardCore.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/location/sim/SimulatedLocationService.h"
#include "support/TestEnvironment.h"
#include "vlmmcard/Errors.h"

#include <gtest/gtest.h>

namespace platform::bluetooth {
inline void PrintTo(const BluetoothUUID& uuid, std::ostream* os) { *os << uuid.toString().toStdString(); }
} // namespace platform::bluetooth

namespace cardtest {

using namespace std::chrono_literals;
namespace bt = platform::bluetooth;

// Expects `call` to throw the card error `expected`.
template <class Call>
void expectCardError(Call&& call, vlmmcard::CardError::Case expected)
{
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const vlmmcard::CardError& e) {
        EXPECT_EQ(e, expected);
    }
}

// The test deployment's settings, chosen for the known-answer vectors.
inline const QString kWrapKey = QStringLiteral("CardTestWrapKey!");
constexpr int kMask = 0x3C;
inline const QString kMasterKey = QStringLiteral("000102030405060708090A0B0C0D0E0F"); // FIPS-197 AES-128 key
// kMasterKey wrapped under kWrapKey:
//   printf '%s' 000102030405060708090A0B0C0D0E0F |
//     openssl enc -aes-128-cbc -K "$(printf '%s' 'CardTestWrapKey!' | xxd -p)"
//       -iv 00000000000000000000000000000000 | base64 -w0
inline const QString kWrappedKey = QStringLiteral("8OjoPrquskiJNrSx3Whb3zDn2nfPp5bCKRUXGx9Pwvobv9rKrmNQJj1zhYgHZC1s");

inline const QString kUid = QStringLiteral("1234567890123456");
inline const QString kMid = QStringLiteral("0123456789abcdef");

// Info.plist of the test host app: wrap key and mask, plus `extra`.
inline QVariantMap testInfo(const QVariantMap& extra = {})
{
    QVariantMap info{{QStringLiteral("CardKeyWrapKey"), kWrapKey}, {QStringLiteral("CardDiversificationMask"), kMask}};
    for (auto it = extra.begin(); it != extra.end(); ++it) info.insert(it.key(), it.value());
    return info;
}

inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

class CardTest : public ::testing::Test {
protected:
    // A card on the phone radio; `suite` false plays a platform that refuses
    // the library's suite; without a `bundle` the card reads the main one.
    vlmmcard::MobileCardCore& makeCard(bool suite = true, std::shared_ptr<const platform::Bundle> bundle = nullptr)
    {
        vlmmcard::MobileCard::Environment e;
        e.radio = phone;
        e.suite = suite ? platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo")) : nullptr;
        e.standardDefaults = &platform::UserDefaults::standard();
        e.bundle = std::move(bundle);
        e.location = location;
        card = vlmmcard::MobileCardCore::makeCard(std::move(e));
        core = &vlmmcard::MobileCardCore::of(*card);
        return *core;
    }
    // A card whose radio has reported powered on and that holds the test
    // card data (key passed as the argument).
    vlmmcard::MobileCardCore& makeReadyCard()
    {
        makeCard();
        card->setData(kUid, kMid, kWrappedKey);
        scheduler().runUntilIdle();
        return *core;
    }

    platform::dispatch::VirtualScheduler& scheduler() { return env.scheduler(); }
    void advance(platform::dispatch::Duration d) { scheduler().advanceBy(d); }

    void SimulatePowerOff() { phone->simulatePowerOff(); }
    void SimulatePowerOn() { phone->simulatePowerOn(); }
    void SimulateAdapterState(bt::ManagerState state) { phone->simulateStateChange(state); }

    // Local names of the advertisements the phone put on the air, in order.
    QStringList advertisedNames() const
    {
        QStringList names;
        for (const auto& t : air->log()) names << t.data.localName.value_or(QString());
        return names;
    }

    testsupport::TestEnvironment env{testInfo()};
    std::shared_ptr<bt::sim::Air> air = bt::sim::Air::create();
    std::shared_ptr<bt::sim::SimulatedRadio> phone = air->addDevice(QStringLiteral("phone"));
    std::shared_ptr<platform::location::sim::SimulatedLocationService> location =
        platform::location::sim::SimulatedLocationService::create(air, phone);
    std::unique_ptr<vlmmcard::MobileCard> card;
    vlmmcard::MobileCardCore* core = nullptr;
};

} // namespace cardtest
