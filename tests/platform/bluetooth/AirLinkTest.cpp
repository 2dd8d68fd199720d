// Two simulated airs of one test process joined through a local socket, as
// the app's and a door reader's processes are in the demo.
#include "platform/bluetooth/sim/AirLink.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/Log.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

using namespace platform::bluetooth;

namespace {

// Each test gets two separate airs, one device on each, and a link for each air. The reader's link
// listens in SetUp, and the phone's link joins only when a test calls join(). The phone's link
// sits in a unique_ptr so that a test can destroy it to make the phone leave.
class AirLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // The socket lives in a fresh temporary directory, so each test listens on a path of its
        // own.
        ASSERT_TRUE(readerLink.listen(socketName(), &error)) << error.toStdString();
        EXPECT_EQ(readerLink.serverPath(), socketName());
    }

    void join()
    {
        phoneLink->connectTo(socketName());
        // Joining completes asynchronously, so the wait holds until each end counts the other as
        // its one peer.
        ASSERT_TRUE(testsupport::waitUntil([&] { return phoneLink->peerCount() == 1 && readerLink.peerCount() == 1; }));
    }

    QString socketName() const { return dir.filePath(QStringLiteral("air")); }

    // Scans on `device` until `count` reports arrived.
    std::vector<ScanReport> hear(sim::SimulatedRadio& device, size_t count)
    {
        std::vector<ScanReport> heard;
        // stopScan below takes the token as given, so the scan must have started on a powered
        // device.
        const auto scan = device.startScan({{}, true}, [&](const ScanReport& r) { heard.push_back(r); });
        EXPECT_TRUE(testsupport::waitUntil([&] { return heard.size() >= count; }));
        device.stopScan(*scan);
        return heard;
    }

    static bool waitForOnAir(const sim::Air& air, size_t count)
    {
        // The count must match exactly, which lets a test wait for the air to empty as well as to
        // fill.
        return testsupport::waitUntil([&] { return air.onAir().size() == count; });
    }

    // Members are destroyed in reverse order: the phone's link goes first, then the reader's, then
    // the devices and airs, and the directory last.
    QTemporaryDir dir;
    std::shared_ptr<sim::Air> phoneAir = sim::Air::create();
    std::shared_ptr<sim::Air> readerAir = sim::Air::create();
    std::shared_ptr<sim::SimulatedRadio> phone = phoneAir->addDevice(QStringLiteral("phone"));
    std::shared_ptr<sim::SimulatedRadio> reader = readerAir->addDevice(QStringLiteral("reader"));
    sim::AirLink readerLink{readerAir};
    std::unique_ptr<sim::AirLink> phoneLink = std::make_unique<sim::AirLink>(phoneAir);

    const BluetoothUUID card = BluetoothUUID::parse(u"0C22384E-5A0C-2238-0020-240517134509");
};

} // namespace

TEST_F(AirLinkTest, AdvertisementsCrossWithTheirOctetsAndLeaveWithTheirSource)
{
    join();
    const auto set = phone->createAdvertisingSet();
    ASSERT_TRUE(phone->startAdvertising(set, {QStringLiteral("Mivo1"), {card}}));
    const auto heard = hear(*reader, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].advertisingData, (AdvertisementData{QStringLiteral("Mivo1"), {card}}.encode()));
    // The reader's air holds one mirror device for the phone, named after it. Reports of the
    // phone's advertising carry that mirror's identifier as their peer.
    const auto mirrors = readerLink.mirrorDevices();
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(mirrors[0]->name(), QStringLiteral("phone"));
    EXPECT_EQ(heard[0].peer, mirrors[0]->identifier());

    // A shortened name read back and encoded again would come out as a
    // complete one: the octets cross untouched.
    const QByteArray shortened = QByteArray::fromHex("020106") + QByteArray::fromHex("03084d69");
    ASSERT_TRUE(phone->startAdvertisingOctets(set, shortened));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto onAir = readerAir->onAir();
        return onAir.size() == 1 && onAir[0].payload == shortened;
    }));
    EXPECT_EQ(readerAir->onAir()[0].data.localName, QStringLiteral("Mi"));

    // Stopping takes the transmission off the reader's air but leaves its mirror device in place.
    phone->stopAdvertising(set);
    EXPECT_TRUE(waitForOnAir(*readerAir, 0));
    EXPECT_EQ(readerLink.mirrorDevices().size(), 1u) << "one mirror per remote device";
}

TEST_F(AirLinkTest, ALateJoinerHearsWhatIsOnAirBothWaysWithoutEchoes)
{
    const auto phoneSet = phone->createAdvertisingSet();
    ASSERT_TRUE(phone->startAdvertising(phoneSet, {QStringLiteral("Mivo2"), {card}}));
    const auto readerSet = reader->createAdvertisingSet();
    ASSERT_TRUE(reader->startAdvertising(readerSet, {QStringLiteral("door"), {}}));
    // Both advertisements were started before the link existed, yet joining carries each one
    // across.
    join();

    // Each air then holds two transmissions: its own device's and the one mirrored from the other
    // side.
    ASSERT_TRUE(waitForOnAir(*readerAir, 2));
    ASSERT_TRUE(waitForOnAir(*phoneAir, 2));
    const auto onAirNamed = [](const sim::Air& air, const QString& name) {
        return testsupport::waitUntil([&] {
            for (const auto& t : air.onAir())
                if (t.data.localName == name) return true;
            return false;
        });
    };
    // Restarting the same set under a new name replaces the phone's transmission rather than
    // adding one.
    ASSERT_TRUE(phone->startAdvertising(phoneSet, {QStringLiteral("Mivo1"), {card}}));
    ASSERT_TRUE(onAirNamed(*readerAir, QStringLiteral("Mivo1")));
    // The socket keeps order: an echo of Mivo1, were there one, would reach
    // the phone's air before the reader's next advertisement does.
    ASSERT_TRUE(reader->startAdvertising(readerSet, {QStringLiteral("door 2"), {}}));
    ASSERT_TRUE(onAirNamed(*phoneAir, QStringLiteral("door 2")));
    // There are still two on each side: no restart added a transmission and nothing came back as
    // an echo.
    EXPECT_EQ(phoneAir->onAir().size(), 2u);
    EXPECT_EQ(readerAir->onAir().size(), 2u);
    EXPECT_EQ(phoneAir->devices().size(), 2u) << "the phone's air mirrors the reader only";
    EXPECT_EQ(phoneLink->mirrorDevices().front()->name(), QStringLiteral("reader"));
}

TEST_F(AirLinkTest, APeerThatLeavesOrSpeaksNonsenseTakesItsAdvertisementsOffTheAir)
{
    join();
    const auto set = phone->createAdvertisingSet();
    ASSERT_TRUE(phone->startAdvertising(set, {QStringLiteral("Mivo1"), {card}}));
    ASSERT_TRUE(waitForOnAir(*readerAir, 1));
    ASSERT_EQ(readerLink.mirrorDevices().size(), 1u);
    // Destroying the phone's link closes its socket, and the reader drops that peer's
    // transmissions and mirror devices.
    phoneLink.reset();
    EXPECT_TRUE(waitForOnAir(*readerAir, 0));
    EXPECT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 0; }));
    EXPECT_TRUE(readerLink.mirrorDevices().empty());
    EXPECT_EQ(readerAir->devices().size(), 1u) << "only the reader itself stays on its air";

    platform::LogCapture log;
    QLocalSocket intruder;
    intruder.connectToServer(socketName());
    ASSERT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 1; }));
    // Frames go out with a two-octet big-endian length ahead of the body, here three.
    intruder.write(QByteArray::fromHex("0003") + "Sxx"); // a start too short to hold a serial
    EXPECT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 0; }));
    // The malformed frame costs the sender its connection and leaves a log line.
    EXPECT_TRUE(log.contains(QStringLiteral("malformed frame")));
}

TEST_F(AirLinkTest, APeerMayHoldOnlySoManyDevicesAndAdvertisementsOnTheAir)
{
    // A start frame of `device` (by number) under `serial`, as a peer sends it.
    auto start = [](int device, quint64 serial) {
        sim::AirLinkFrame f;
        f.kind = sim::AirLinkFrame::Kind::started;
        f.serial = serial;
        // The last of the sixteen octets carries the number, so each number gives a distinct
        // device identifier.
        f.device = QUuid::fromRfc4122(QByteArray(15, '\0') + char(device));
        f.name = QStringLiteral("peer");
        f.payload = AdvertisementData{QStringLiteral("x"), {}}.encode();
        const QByteArray body = *f.encode();
        // The body is prefixed with its length in two octets, high octet first, which is how the
        // link reads frames.
        return QByteArray(1, char(body.size() >> 8)) + char(body.size() & 0xFF) + body;
    };
    struct Case {
        const char* what;
        std::function<int(size_t)> device; // the device of the n-th advertisement
        size_t cap;
    };
    // In the first case every advertisement comes from a new device, so the device cap is reached.
    // In the second they alternate between devices 0 and 1, so only the count of advertisements
    // grows.
    for (const Case& c : {Case{"devices", [](size_t n) { return int(n); }, sim::AirLink::maxDevicesPerPeer},
                          Case{"advertisements", [](size_t n) { return int(n % 2); }, sim::AirLink::maxSetsPerPeer}}) {
        SCOPED_TRACE(c.what);
        // The log capture and the peer socket are made afresh each round, so the second case's
        // checks see only its own log lines and its own connection.
        platform::LogCapture log;
        QLocalSocket peer;
        peer.connectToServer(socketName());
        ASSERT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 1; }));
        // Each advertisement carries its own serial n, so none of them restarts another.
        for (size_t n = 0; n < c.cap; ++n) peer.write(start(c.device(n), n));
        // Up to the cap all is on the air; restarting one takes no more room.
        ASSERT_TRUE(waitForOnAir(*readerAir, c.cap));
        // Sending serial 0 of the first device again is a restart: nothing is logged and the count
        // stays at the cap.
        peer.write(start(c.device(0), 0));
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.lines().isEmpty() && readerAir->onAir().size() == c.cap; }));
        // One advertisement past the cap costs the peer its connection, and everything it put on
        // the reader's air goes with it.
        peer.write(start(c.device(c.cap), c.cap));
        EXPECT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == 0; }));
        EXPECT_TRUE(waitForOnAir(*readerAir, 0));
        EXPECT_TRUE(readerLink.mirrorDevices().empty());
        EXPECT_TRUE(log.contains(QStringLiteral("AirLink: a peer put more than %1 %2 on the air; dropping it")
                                     .arg(c.cap)
                                     .arg(QString::fromLatin1(c.what))));
    }
}

// Each peer stays within its own caps, but a process could open links
// without end and put as many devices on this air.
TEST_F(AirLinkTest, PeersBeyondTheCapAreRefusedAndOneThatLeavesFreesItsSlotAndItsFiles)
{
    // Counts this process's open file descriptors by listing /proc/self/fd, to show that closed
    // sockets really release them.
    const auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    };
    // The baseline is taken before any peer socket exists.
    const auto filesBefore = openFiles();
    platform::LogCapture log;
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    const auto open = [&] {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(socketName());
        return peers.back().get();
    };
    // These sockets fill every slot the link takes.
    for (size_t n = 0; n < sim::AirLink::maxPeers; ++n) open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == int(sim::AirLink::maxPeers); }));

    // Peers beyond are told so and closed, and the log says it once.
    std::vector<QLocalSocket*> refused;
    for (int n = 0; n < 3; ++n) refused.push_back(open());
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return std::all_of(refused.begin(), refused.end(),
                           [](QLocalSocket* s) { return s->state() == QLocalSocket::UnconnectedState; });
    }));
    // The refusal arrives as a length of one followed by the refusal kind, and then the connection
    // ends.
    for (QLocalSocket* s : refused) EXPECT_EQ(s->readAll(), QByteArray::fromHex("000152")) << "the refusal frame";
    // The phone's link is the fourth refused peer, and it logs the refusal from its own side.
    phoneLink->connectTo(socketName());
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("refused this process")); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return phoneLink->peerCount() == 0; }));
    EXPECT_TRUE(log.contains(QStringLiteral("AirLink: the simulated air at %1 refused this process: it holds as many "
                                            "peers as it takes")
                                 .arg(socketName())));
    // There are four refusals, yet the reader logs that the link is full only once.
    EXPECT_EQ(log.lines()
                  .filter(QStringLiteral("AirLink: refusing a peer: the link holds %1 peers, as many as it takes")
                              .arg(sim::AirLink::maxPeers))
                  .size(),
              1);
    EXPECT_EQ(readerLink.peerCount(), int(sim::AirLink::maxPeers));

    // One that leaves frees its slot for the next, which joins fully.
    peers.front()->disconnectFromServer();
    ASSERT_TRUE(testsupport::waitUntil([&] { return readerLink.peerCount() == int(sim::AirLink::maxPeers) - 1; }));
    // The four counts the three raw sockets plus the phone's link.
    EXPECT_TRUE(log.contains(
        QStringLiteral("AirLink: a peer left, so the link takes peers again; 4 were refused while it was full")));
    // The same link object connects again once a slot is free.
    phoneLink->connectTo(socketName());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return phoneLink->peerCount() == 1 && readerLink.peerCount() == int(sim::AirLink::maxPeers); }));
    const auto set = phone->createAdvertisingSet();
    ASSERT_TRUE(phone->startAdvertising(set, {QStringLiteral("Mivo1"), {card}}));
    EXPECT_TRUE(waitForOnAir(*readerAir, 1));

    // Every socket of the refused and the departed peers is closed and gone.
    peers.clear();
    phoneLink.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // The count must return to its starting figure and no QLocalSocket may remain a child of
        // the reader's link. Together these show that the refused and the departed sockets were
        // deleted, not just disconnected.
        return readerLink.peerCount() == 0 && openFiles() == filesBefore
            && readerLink.findChildren<QLocalSocket*>().isEmpty();
    })) << openFiles() << " files open, " << filesBefore << " before; "
        << readerLink.findChildren<QLocalSocket*>().size() << " sockets kept";
    // Only the reader itself stays, because every mirror left with its peer.
    EXPECT_EQ(readerAir->devices().size(), 1u);
}

TEST_F(AirLinkTest, NoListenerIsLoggedAndLeavesTheLinkAlone)
{
    platform::LogCapture log;
    // Nobody listens at this path inside the temporary directory.
    phoneLink->connectTo(dir.filePath(QStringLiteral("nobody")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("cannot join")); }));
    EXPECT_EQ(phoneLink->peerCount(), 0);
}

// A start frame's name must be well-formed UTF-8: a decoder that let other
// bytes through as replacement characters gave a frame that no longer
// encoded (three octets for each bad one, past the 255 the format allows).
TEST(AirLinkFrame, AStartDecodesOnlyWithAUtf8NameAndEncodesToTheSameBody)
{
    const QByteArray head = QByteArray::fromHex("53" "0000000000000007" "6d1fbf00000000000000000000000006");
    const QByteArray payload = QByteArray::fromHex("020106");
    // A start body is the fixed head of kind, serial and device octets, then the name and then the
    // payload. Each of those two is led by a one-octet length, so a name holds at most 255 octets.
    const auto body = [&](const QByteArray& name) {
        return head + char(name.size()) + name + char(payload.size()) + payload;
    };

    // A byte-order mark in the middle of the name must survive decoding and encoding again.
    const QByteArray korean = QStringLiteral("리더 \uFEFF").toUtf8();
    const auto frame = sim::AirLinkFrame::decode(body(korean));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->name, QStringLiteral("리더 \uFEFF"));
    EXPECT_EQ(frame->encode(), body(korean));
    const auto leadingMark = sim::AirLinkFrame::decode(body(QByteArray::fromHex("efbbbf41")));
    ASSERT_TRUE(leadingMark);
    EXPECT_EQ(leadingMark->encode(), body(QByteArray::fromHex("efbbbf41"))) << "a leading byte-order mark stays";

    for (const char* bad : {"87", "c080", "eda080", "e282", "f4908080"}) // stray, overlong, surrogate, cut, > U+10FFFF
        EXPECT_FALSE(sim::AirLinkFrame::decode(body(QByteArray::fromHex(bad)))) << bad;
    EXPECT_FALSE(sim::AirLinkFrame::decode(body(QByteArray(255, '\x87')))) << "what the fuzzer found";
}

TEST(AirLinkFrame, ARefusalIsItsKindAlone)
{
    // A refusal frame is its one kind octet with nothing after it.
    const auto refusal = sim::AirLinkFrame::decode("R");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, sim::AirLinkFrame::Kind::refused);
    EXPECT_EQ(refusal->encode(), QByteArray("R"));
    // Any octet that follows the kind makes the refusal malformed.
    for (const char* bad : {"5200", "520000000000000007"})
        EXPECT_FALSE(sim::AirLinkFrame::decode(QByteArray::fromHex(bad))) << bad;
}
