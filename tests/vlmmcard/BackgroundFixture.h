#pragma once
// A card in a host app with the background switch on, the phone's location
// service, and door readers on the same air: simulated peripherals that serve
// the reader service with a GATT table of the test's choosing.
#include "CardFixture.h"

#include "platform/bluetooth/sim/SimulatedBeacon.h"
#include "platform/bluetooth/sim/SimulatedPeripheral.h"

namespace cardtest {

namespace loc = platform::location;
using DeclaredService = bt::sim::SimulatedPeripheral::DeclaredService;

inline const bt::BluetoothUUID kReaderService = bt::BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303030");
inline const bt::BluetoothUUID kBlock1 = bt::BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303031");
inline const bt::BluetoothUUID kBlock2 = bt::BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303032");
constexpr bt::CharacteristicProperties kWrite = bt::CharacteristicProperty::write;

// The GATT table of a well-formed door reader.
inline std::vector<DeclaredService> readerTable() { return {{kReaderService, {{kBlock1, kWrite}, {kBlock2, kWrite}}}}; }

class BackgroundTest : public CardTest {
protected:
    BackgroundTest() { env.setInfo(testInfo({{QStringLiteral("MobileCard Background Mode Activate"), true}})); }

    // The card with the test card data, once the managers have reported.
    vlmmcard::MobileCardCore& makeBackgroundCard(bool suite = true, bool withData = true)
    {
        makeCard(suite);
        if (withData) card->setData(kUid, kMid, kWrappedKey);
        scheduler().runUntilIdle();
        return *core;
    }

    void authorize(loc::AuthorizationStatus status)
    {
        location->simulateAuthorizationChange(status);
        scheduler().runUntilIdle();
    }

    // A reader advertising the reader service at `rssi` from the phone.
    bt::sim::SimulatedPeripheral& addReader(int rssi = -60, const std::vector<DeclaredService>& table = readerTable())
    {
        auto& reader = *readers.emplace_back(
            std::make_unique<bt::sim::SimulatedPeripheral>(air, QStringLiteral("reader %1").arg(readers.size())));
        reader.setServices(table);
        EXPECT_TRUE(reader.startAdvertising({QStringLiteral("reader"), {kReaderService}}));
        air->setSignalStrength(phone->identifier(), reader.identifier(), rssi);
        return reader;
    }

    // A card with background running on, always-location authorisation.
    void startBackground(bool withData = true)
    {
        makeBackgroundCard(true, withData);
        authorize(loc::AuthorizationStatus::authorizedAlways);
        ASSERT_TRUE(card->startBackgroundRunning());
    }

    bool scanning() const { return core->centralManager.isScanning(); }
    // A connection between the phone and a reader is up.
    bool linked() const
    {
        const auto links = air->links();
        return std::any_of(links.begin(), links.end(), [](const auto& link) { return link.connected; });
    }
    void moveOutOfRange(const bt::sim::SimulatedPeripheral& reader)
    {
        air->setSignalStrength(phone->identifier(), reader.identifier(), bt::sim::Air::outOfRange);
    }
    std::optional<bool> bgMode() const
    {
        const QVariant value = core->ud->object(QStringLiteral("bg_mode"));
        return value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
    }
    // The learned values of a reader; empty when it has no entry.
    std::vector<qint64> history(const QUuid& reader) const
    {
        const QString key = reader.toString(QUuid::WithoutBraces).toUpper();
        for (const auto& entry : core->rssiHelper.rssArr)
            if (auto it = entry.find(key); it != entry.end()) return it->second;
        return {};
    }
    // Moves the clock in steps of `step` until `done` holds (at most `limit`);
    // how long that took, or none.
    std::optional<platform::dispatch::Duration> advanceUntil(const std::function<bool()>& done,
                                                            platform::dispatch::Duration limit = 10s,
                                                            platform::dispatch::Duration step = 1ms)
    {
        for (platform::dispatch::Duration waited{}; waited <= limit; waited += step) {
            scheduler().runUntilIdle(); // what is due now happens before the check
            if (done()) return waited;
            advance(step);
        }
        return std::nullopt;
    }

    // Whether the card stays off the air for `span` from now: at every 10 ms
    // no scan of the card, no link and no write into any reader. A loop that
    // comes back runs for a while between quiet spells, so one look at the
    // end would miss it.
    ::testing::AssertionResult staysQuiet(platform::dispatch::Duration span = 60s)
    {
        const auto writes = [&] {
            size_t n = 0;
            for (const auto& reader : readers) n += reader->writes().size();
            return n;
        };
        const size_t written = writes();
        for (platform::dispatch::Duration waited{}; waited < span;) {
            advance(10ms);
            waited += 10ms;
            const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
            if (scanning()) return ::testing::AssertionFailure() << "scanning " << at << " ms on";
            if (linked()) return ::testing::AssertionFailure() << "linked " << at << " ms on";
            if (writes() != written) return ::testing::AssertionFailure() << "written " << at << " ms on";
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<std::unique_ptr<bt::sim::SimulatedPeripheral>> readers;
};

} // namespace cardtest
