// The card on the BlueZ backend: a host app's card with background running
// built in, against the project's bluetoothd stand-in on a private bus, and
// a door reader that takes the card's blocks by connection. The card asks
// for its write pairs back to back, as it does on the phone.
#include "MobileCardCore.h"

#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/dispatch/RealScheduler.h"
#include "support/BluezStandIn.h"
#include "support/HostCard.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::bluetooth::bluez::BluezRadio;
using testsupport::BluezStandIn;

namespace {

const QString readerService = QStringLiteral("564f4c4d-4552-414d-6f62-696c65303030");
const QString block1 = QStringLiteral("564f4c4d-4552-414d-6f62-696c65303031");
const QString block2 = QStringLiteral("564f4c4d-4552-414d-6f62-696c65303032");

// Runs the bus and the virtual clock together until `done`: the clock moves
// a millisecond for each millisecond of real time, so the card's delays keep
// their proportion to bluetoothd's answers.
bool runUntil(platform::dispatch::VirtualScheduler& scheduler, const std::function<bool()>& done)
{
    struct Ticker {
        platform::dispatch::VirtualScheduler& scheduler;
        bool armed = false;
    };
    static platform::dispatch::RealScheduler real;
    auto ticker = std::make_shared<Ticker>(Ticker{scheduler});
    return testsupport::waitUntil([&] {
        if (!ticker->armed) {
            ticker->armed = true;
            real.postMain(
                [weak = std::weak_ptr<Ticker>(ticker)] {
                    if (auto t = weak.lock()) {
                        t->armed = false;
                        t->scheduler.advanceBy(1ms);
                    }
                },
                1ms);
        }
        scheduler.runUntilIdle();
        return done();
    });
}

TEST(BluezCard, EveryWriteOfTheCardReachesTheReaderAndBlueZRefusesNone)
{
    if (const QString missing = BluezStandIn::missingTools(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    QVariantMap info = testsupport::TestEnvironment::sandboxInfo();
    info.insert(QStringLiteral("MobileCard Background Mode Activate"), true);
    testsupport::TestEnvironment env(info);
    auto& scheduler = env.scheduler();
    BluezStandIn bluez;
    bluez.start();
    auto radio = BluezRadio::open(bluez.connection());
    ASSERT_TRUE(radio);
    auto card = testsupport::makeHostCard(radio);
    auto& core = vlmmcard::MobileCardCore::of(*card);
    scheduler.runUntilIdle();
    ASSERT_TRUE(card->setData(QStringLiteral("1234567890123456"), QStringLiteral("0123456789ABCDEF")));
    card->setProximityLevel(vlmmcard::MobileCard::Proximity::middle);

    // A door reader whose table BlueZ read on an earlier visit.
    const QString reader = bluez.python(QStringLiteral(R"py(
path = add_device('AA:BB:CC:00:00:01')
svc = test().AddGattService(path, dbus.UInt16(0x10), sys.argv[2])
for handle, uuid in [(0x11, sys.argv[3]), (0x12, sys.argv[4])]:
    test().AddGattCharacteristic(svc, dbus.UInt16(handle), uuid, dbus.Array(['write'], signature='s'))
print(path)
)py"),
                                        {readerService, block1, block2});
    ASSERT_TRUE(core.startScan());
    ASSERT_TRUE(runUntil(scheduler, [&] { return bluez.calls(QStringLiteral("/org/bluez/hci0"),
                                                             QStringLiteral("StartDiscovery"), QStringLiteral("1")).size() == 1; }));
    bluez.python(QStringLiteral("update(sys.argv[2], {'UUIDs': dbus.Array([sys.argv[3]], signature='s'), 'RSSI': dbus.Int16(-50)})"),
                 {reader, readerService});

    // The card counts 21 acknowledged pairs, cancels, and the link ends.
    ASSERT_TRUE(runUntil(scheduler, [&] { return core.sendCount > 20 && !core.connectCheckFlag; }))
        << "pairs acknowledged: " << core.sendCount;
    EXPECT_EQ(core.sendCount, 21);
    for (const QString& characteristic : {QStringLiteral("char0011"), QStringLiteral("char0012")}) {
        const QStringList written =
            bluez.python(QStringLiteral("print(' '.join(test().Written(sys.argv[2])))"),
                         {reader + QStringLiteral("/service0010/") + characteristic})
                .split(u' ');
        // Every acknowledged write arrived; the ones still queued at the
        // cancel went with the link (one may have been on its way).
        EXPECT_GE(written.size(), 21) << characteristic.toStdString();
        EXPECT_LE(written.size(), 22) << characteristic.toStdString();
        EXPECT_EQ(written.front().size(), 32) << characteristic.toStdString();
        EXPECT_EQ(written.count(written.front()), written.size()) << "one connection, one value";
    }
    EXPECT_TRUE(bluez.refusals().isEmpty()) << bluez.refusals().join(u'\n').toStdString();
    card.reset();
    radio.reset();
}

} // namespace
