/*
 * Implements the door reader: scan reports and GATT writes both end in decide(), which checks a
 * card's two 16-byte blocks, and in record(), which logs, counts, keeps and reports each decision.
 * In advertisement mode onReport() parses each advertisement and holds a phone's "Mivo1" block in
 * pending_ (ordered by time heard, indexed by pendingByPhone_) until that phone's "Mivo2" block
 * arrives within pairWindow. In connection mode the nested Server forwards writes into written_,
 * one slot per connected central, until both blocks are present. Config::load turns a property
 * list into settings and refuses malformed values before the constructor joins the air.
 */
#include "sandbox/reader/DoorReader.h"

#include "sandbox/reader/ReaderCrypto.h"

#include "platform/bluetooth/sim/SimulatedPeripheral.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cstdlib>

namespace sandbox::reader {

using platform::bluetooth::BluetoothError;
using platform::bluetooth::BluetoothUUID;
using platform::bluetooth::CharacteristicProperty;
using platform::bluetooth::ScanReport;
using platform::bluetooth::sim::GattWriteRequest;
using platform::bluetooth::sim::SimulatedPeripheral;
using platform::bluetooth::sim::SimulatedRadio;

namespace {

// The advertised local name and the one 128-bit service UUID, octets as
// received, read straight from the AD structures.
struct Heard {
    QString name;
    QByteArray octets;
};

// Walks the AD structures: a length byte, a type byte, then length-1 body bytes. It stops at a
// zero length or at a structure that runs past the end. Types 0x06/0x07 are 128-bit service UUID
// lists, and only a 16-byte body is kept from them; types 0x08/0x09 are the local name. A later
// structure of either kind overwrites an earlier one. Without a UUID there is no value, even when
// a name was heard.
std::optional<Heard> parseAdvertisement(const QByteArray& data)
{
    Heard heard;
    qsizetype i = 0;
    while (i < data.size()) {
        const int length = static_cast<quint8>(data[i]);
        if (length == 0 || i + 1 + length > data.size()) break;
        const quint8 type = static_cast<quint8>(data[i + 1]);
        const QByteArray body = data.mid(i + 2, length - 1);
        if ((type == 0x06 || type == 0x07) && body.size() == 16) heard.octets = body;
        if (type == 0x08 || type == 0x09) heard.name = QString::fromUtf8(body);
        i += 1 + length;
    }
    if (heard.octets.isEmpty()) return std::nullopt;
    return heard;
}

// Takes its argument by value, so the caller's bytes stay untouched. Reversing restores block
// order from octets received least significant first.
QByteArray reversed(QByteArray bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Packed BCD: 0x47 gives 47. A nibble above 9, as in 0x4A, gives -1, so the caller can reject the
// byte.
int bcd(quint8 byte)
{
    const int hi = byte >> 4;
    const int lo = byte & 0x0F;
    return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

// 00 CC YY MM DD hh mm ss (packed BCD) in `zone`; invalid when malformed.
QDateTime timeOf(const QByteArray& bytes, const QTimeZone& zone)
{
    // The leading byte must be zero. A digit that is not decimal, or a date or time Qt rejects
    // (month 13, hour 25), makes the result invalid.
    if (bytes.size() != 8 || bytes[0] != 0) return {};
    int v[7];
    for (int k = 0; k < 7; ++k)
        if ((v[k] = bcd(static_cast<quint8>(bytes[k + 1]))) < 0) return {};
    const QDate date(v[0] * 100 + v[1], v[2], v[3]);
    const QTime time(v[4], v[5], v[6]);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, zone);
}

QByteArray timeBytes(const QDateTime& local)
{
    // Inverse of timeOf: "00" plus the 14 digits of yyyyMMddHHmmss gives 16 hex digits, decoded
    // into 8 packed BCD bytes. For example, seconds 09 become byte 0x09.
    return QByteArray::fromHex(("00" + local.toString(QStringLiteral("yyyyMMddHHmmss"))).toLatin1());
}

// The card number: each byte is one pair of decimal digits.
std::optional<QString> cardNumberOf(const QByteArray& bytes)
{
    // Each byte must be 0-99 and becomes two zero-padded digits. For example, 0x01 0x2A gives
    // "0142", while 0x64 (100) gives no value. Empty input gives an empty number.
    QString number;
    for (char c : bytes) {
        const int value = static_cast<quint8>(c);
        if (value > 99) return std::nullopt;
        number += QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    }
    return number;
}

} // namespace

// The reader's GATT server: the reader service with its two write
// characteristics; every write and disconnection goes to the reader.
class DoorReader::Server : public SimulatedPeripheral {
public:
    explicit Server(DoorReader& reader) : SimulatedPeripheral(reader.radio_), reader_(reader)
    {
        // The services are set here, so they exist before DoorReader::start() begins advertising.
        setServices({{serviceUUID(),
                      {{block1CharacteristicUUID(), CharacteristicProperty::write},
                       {block2CharacteristicUUID(), CharacteristicProperty::write}}}});
    }

    std::optional<BluetoothError> gattServerDidReceiveWrite(SimulatedRadio&, const GattWriteRequest& request) override
    {
        // Every write is answered without error; the reader itself filters by service and
        // characteristic.
        reader_.onWrite(request);
        return std::nullopt;
    }
    void gattServerDidDisconnect(SimulatedRadio&, const QUuid& central) override { reader_.onDisconnect(central); }

private:
    DoorReader& reader_;
};

const BluetoothUUID& DoorReader::serviceUUID()
{
    // Each UUID is parsed once, on first use, and the same object is returned afterwards.
    static const BluetoothUUID uuid = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303030");
    return uuid;
}

const BluetoothUUID& DoorReader::block1CharacteristicUUID()
{
    static const BluetoothUUID uuid = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303031");
    return uuid;
}

const BluetoothUUID& DoorReader::block2CharacteristicUUID()
{
    static const BluetoothUUID uuid = BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303032");
    return uuid;
}

std::optional<DoorReader::Config> DoorReader::Config::load(const QString& path, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<Config> {
        // Stores the reason only for callers that passed somewhere to put it, then yields no
        // config.
        if (error) *error = why;
        return std::nullopt;
    };
    QString readError;
    const auto value = platform::plist::readFile(path, &readError);
    // The file must hold a dictionary at its top level.
    if (!value || value->typeId() != QMetaType::QVariantMap) return fail(QStringLiteral("cannot read %1 %2").arg(path, readError));
    const QVariantMap map = value->toMap();
    Config config;
    // A missing ReaderName keeps the default name.
    config.name = map.value(QStringLiteral("ReaderName"), config.name).toString();
    const QString keyText = map.value(QStringLiteral("CardMasterKey")).toString();
    config.masterKey = QByteArray::fromHex(keyText.toLatin1());
    // The hex text must decode back to exactly itself, ignoring case, so text with a non-hex
    // character or an odd number of digits is refused. The decoded length must also be one of the
    // three AES key sizes.
    if (config.masterKey.toHex().toUpper() != keyText.toLatin1().toUpper()
        || !(config.masterKey.size() == 16 || config.masterKey.size() == 24 || config.masterKey.size() == 32))
        return fail(QStringLiteral("CardMasterKey is not a 16, 24 or 32-byte hexadecimal key"));
    const QVariant mask = map.value(QStringLiteral("CardDiversificationMask"));
    // Required, and only an integer entry qualifies: a real or string value is refused even when
    // it reads as 0-255.
    if (mask.typeId() != QMetaType::LongLong || mask.toLongLong() < 0 || mask.toLongLong() > 255)
        return fail(QStringLiteral("CardDiversificationMask is not an integer 0-255"));
    config.mask = static_cast<quint8>(mask.toLongLong());
    const QVariant tolerance = map.value(QStringLiteral("TimeToleranceSeconds"));
    // Optional; when it is absent the default tolerance stays.
    if (tolerance.isValid()) {
        if (tolerance.typeId() != QMetaType::LongLong || tolerance.toLongLong() < 0)
            return fail(QStringLiteral("TimeToleranceSeconds is not a whole number of seconds"));
        config.tolerance = std::chrono::seconds(tolerance.toLongLong());
    }
    const QVariant mode = map.value(QStringLiteral("ReaderMode"));
    if (mode.isValid()) {
        static const std::pair<QString, Mode> modes[] = {{QStringLiteral("advertisement"), Mode::advertisement},
                                                        {QStringLiteral("connection"), Mode::connection},
                                                        {QStringLiteral("both"), Mode::both}};
        const auto it = std::find_if(std::begin(modes), std::end(modes), [&](const auto& m) {
            // A ReaderMode that is not a string matches no entry, so it is refused like an unknown
            // word.
            return mode.typeId() == QMetaType::QString && m.first == mode.toString();
        });
        if (it == std::end(modes)) return fail(QStringLiteral("ReaderMode is not advertisement, connection or both"));
        config.mode = it->second;
    }
    const QVariant endAfter = map.value(QStringLiteral("EndLinkAfterPairs"));
    // Optional; when it is absent the reader never ends a link itself.
    if (endAfter.isValid()) {
        if (endAfter.typeId() != QMetaType::LongLong || endAfter.toLongLong() < 1 || endAfter.toLongLong() > 1000000)
            return fail(QStringLiteral("EndLinkAfterPairs is not a whole number of pairs, 1 or more"));
        config.endLinkAfterPairs = static_cast<int>(endAfter.toLongLong());
    }
    return config;
}

QString DoorReader::Config::sandboxConfigPath()
{
    // Precedence: an explicit file, then a source checkout, then the path compiled in as
    // SANDBOX_READER_DEFAULT_CONFIG.
    const QString explicitPath = qEnvironmentVariable("NVX_READER_CONFIG");
    if (!explicitPath.isEmpty()) return explicitPath;
    const QString source = qEnvironmentVariable("NVX_SOURCE_DIR");
    if (!source.isEmpty()) return source + QStringLiteral("/sandbox/reader/DoorReader.plist");
    return QStringLiteral(SANDBOX_READER_DEFAULT_CONFIG);
}

DoorReader::Config DoorReader::Config::sandbox()
{
    QString error;
    auto config = load(sandboxConfigPath(), &error);
    // A broken sandbox configuration stops the program instead of falling back to defaults. With
    // an empty master key, cardKey would fail and every card would be rejected.
    if (!config) qFatal("DoorReader: %s", qPrintable(error));
    return *config;
}

// air_ and config_ are initialised before radio_ in declaration order, so config_.name has already
// been moved in when the device is added.
DoorReader::DoorReader(std::shared_ptr<platform::bluetooth::sim::Air> air, Config config)
    : air_(std::move(air)),
      config_(std::move(config)),
      radio_(air_->addDevice(config_.name))
{
    if (serves()) {
        server_ = std::make_unique<Server>(*this);
        // One card pair is two writes, so EndLinkAfterPairs 3 ends the link after the sixth write.
        if (config_.endLinkAfterPairs) radio_->setDisconnectAfterWrites(2 * *config_.endLinkAfterPairs);
    }
    // Runs after server_ exists, so the connection and both modes start advertising here.
    start();
}

DoorReader::~DoorReader()
{
    // Invalidated first, so the scan handler bound through it in start() no longer reaches this
    // reader while the rest is torn down.
    weakSelf_.invalidate();
    stop();
    // stop() needs server_ to stop advertising, so server_ is released only after it.
    server_.reset();
}

bool DoorReader::start()
{
    bool started = true;
    // A scan that is already running is left alone, so start() can be called again safely after a
    // partial start.
    if (scans() && !isScanning()) {
        scan_ = radio_->startScan(
            {{}, true}, weakSelf_.bind([](DoorReader& self, const ScanReport& report) { self.onReport(report); }));
        started = scan_.has_value();
    }
    // startAdvertising() comes before "&& started", so advertising is tried even when the scan
    // failed. The result is true only when everything attempted succeeded.
    if (server_ && !isServing()) started = server_->startAdvertising({config_.name, {serviceUUID()}}) && started;
    return started;
}

void DoorReader::stop()
{
    if (scan_) radio_->stopScan(*scan_);
    // The token is dropped, so isScanning() is false and a later start() begins a new scan.
    scan_.reset();
    if (server_) server_->stopAdvertising();
}

bool DoorReader::isScanning() const { return scan_ && radio_->isScanning(*scan_); }

bool DoorReader::isServing() const
{
    if (!server_) return false;
    // Serving means this radio is among the air's current advertisers; server_ existing is not
    // enough.
    const auto onAir = air_->onAir();
    return std::any_of(onAir.begin(), onAir.end(), [this](const auto& t) { return t.device == radio_->identifier(); });
}

void DoorReader::clearDecisions()
{
    decisions_.clear();
    acceptedCount_ = 0;
    rejectedCount_ = 0;
}

void DoorReader::onReport(const ScanReport& report)
{
    const auto heard = parseAdvertisement(report.advertisingData);
    if (!heard) return;
    // Back into block order, as the card built it.
    const QByteArray block = reversed(heard->octets);
    const QDateTime now = platform::dispatch::Scheduler::current().now();
    // A phone that sent a block 1 and left holds nothing here for good.
    forgetExpiredPairs(now);
    // Looked up only after expiry, so an entry older than the window is never found.
    const auto waiting = pendingByPhone_.find(report.peer);
    if (heard->name == QStringLiteral("Mivo1")) {
        if (waiting == pendingByPhone_.end()) {
            // A first block 1 from this phone goes to the back, which keeps pending_ ordered by
            // time heard.
            pendingByPhone_.emplace(report.peer, pending_.insert(pending_.end(), Pending{report.peer, block, now}));
        } else {
            // Heard again: its window starts over, so it moves to the back.
            *waiting->second = Pending{report.peer, block, now};
            // splice moves the node without invalidating the iterator stored in pendingByPhone_.
            pending_.splice(pending_.end(), pending_, waiting->second);
        }
        return;
    }
    // Advertisements with any other name are ignored.
    if (heard->name != QStringLiteral("Mivo2")) return;
    if (waiting == pendingByPhone_.end()) return; // a block 2 without its block 1: wait for the next pair
    // The entry is removed whether or not it is used, so each block 1 is used by at most one block
    // 2.
    const Pending first = std::move(*waiting->second);
    pending_.erase(waiting->second);
    pendingByPhone_.erase(waiting);
    // A pair whose block 1 is more than pairWindow (1000 ms) old is dropped without a decision.
    if (first.heard.msecsTo(now) > pairWindow.count()) return;
    record(decide(report.peer, first.block1, block));
}

void DoorReader::forgetExpiredPairs(const QDateTime& now)
{
    // Because pending_ is ordered by time heard, only the front needs checking. For example, with
    // entries heard 1500 ms and 900 ms ago, the first is dropped and the loop stops at the second.
    while (!pending_.empty() && pending_.front().heard.msecsTo(now) > pairWindow.count()) {
        pendingByPhone_.erase(pending_.front().phone);
        pending_.pop_front();
    }
}

void DoorReader::onWrite(const GattWriteRequest& request)
{
    // Writes to other services leave no state behind.
    if (request.service != serviceUUID()) return;
    // The card writes each block byte-reversed, in the octet order its
    // advertised UUID reaches a scanner.
    Written& written = written_[request.central];
    // A repeated write to the same characteristic replaces the earlier value. A write to any other
    // characteristic still creates an empty entry for that central.
    if (request.characteristic == block1CharacteristicUUID()) written.block1 = reversed(request.value);
    else if (request.characteristic == block2CharacteristicUUID()) written.block2 = reversed(request.value);
    if (!written.block1 || !written.block2) return;
    Decision decision = decide(request.central, *written.block1, *written.block2);
    decision.byConnection = true;
    // Cleared after each pair, so the next pair on the same link starts empty; onDisconnect()
    // clears a half pair.
    written_.erase(request.central);
    record(std::move(decision));
}

DoorReader::Decision DoorReader::decide(const QUuid& phone, const QByteArray& block1, const QByteArray& block2) const
{
    const auto& scheduler = platform::dispatch::Scheduler::current();
    const QTimeZone zone = scheduler.timeZone();
    Decision d;
    d.at = scheduler.now();
    d.phone = phone;
    d.block1 = block1;
    d.block2 = block2;
    // Block 1 is 8 bytes of card number followed by the card's time. Any length other than 16
    // bytes leaves an invalid time or a number that gives no key.
    const QByteArray number = block1.left(8);
    const QByteArray time = block1.mid(8);
    // Filled before any check, so even a rejected decision logs a number. A non-decimal number
    // appears as upper-case hex.
    d.cardNumber = cardNumberOf(number).value_or(QString::fromLatin1(number.toHex().toUpper()));
    d.cardTime = timeOf(time, zone);

    if (!cardNumberOf(number)) {
        d.reason = QStringLiteral("card number is not decimal");
        return d;
    }
    if (!d.cardTime.isValid()) {
        d.reason = QStringLiteral("block 1 holds no valid time");
        return d;
    }
    // A master key that is not 16, 24 or 32 bytes long gives no card key.
    const auto key = cardKey(config_.masterKey, config_.mask, number);
    if (!key) {
        d.reason = QStringLiteral("no card key");
        return d;
    }
    // Tries block 1's time and then up to blockTwoLagSeconds (2) seconds later, stopping at the
    // first match. The opened block must be 8 bytes of mid followed by those same 8 time bytes.
    // For example, a block 2 built one second later matches at lag 1, and blockTwoTime becomes
    // cardTime + 1 s.
    for (int lag = 0; lag <= blockTwoLagSeconds && d.mid.isEmpty(); ++lag) {
        const QByteArray candidate = timeBytes(d.cardTime.addSecs(lag));
        const auto opener = blockTwoKey(*key, candidate);
        const auto plain = opener ? aesDecryptBlock(*opener, block2) : std::nullopt;
        if (plain && plain->mid(8) == candidate) {
            d.mid = QString::fromLatin1(plain->left(8).toHex().toUpper());
            d.blockTwoTime = d.cardTime.addSecs(lag);
        }
    }
    if (d.mid.isEmpty()) {
        d.reason = QStringLiteral("block 2 does not match");
        return d;
    }
    // The offset counts in either direction. With tolerance 5, a card time 7 s ahead or 7 s behind
    // is rejected as "7 s off".
    const qint64 offset = std::abs(d.cardTime.secsTo(scheduler.now().toTimeZone(zone)));
    if (offset > config_.tolerance.count()) {
        d.reason = QStringLiteral("card time is %1 s off the reader's clock").arg(offset);
        return d;
    }
    d.accepted = true;
    return d;
}

void DoorReader::record(Decision decision)
{
    const QString way = decision.byConnection ? QStringLiteral(" by connection") : QString();
    platform::log(decision.accepted
                      ? QStringLiteral("DoorReader %1: accepted card %2%3 (mid %4, time %5)")
                            .arg(config_.name, decision.cardNumber, way, decision.mid,
                                 decision.cardTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      : QStringLiteral("DoorReader %1: rejected card %2%3: %4")
                            .arg(config_.name, decision.cardNumber, way, decision.reason));
    // The counts keep growing after old decisions are dropped from the deque.
    ++(decision.accepted ? acceptedCount_ : rejectedCount_);
    decisions_.push_back(std::move(decision));
    // The 1001st decision pushes out the oldest one, keeping at most decisionCapacity.
    if (decisions_.size() > decisionCapacity) decisions_.pop_front();
    // back() is still the decision just stored, even after the front was dropped.
    if (observer_) observer_(decisions_.back());
}

} // namespace sandbox::reader
