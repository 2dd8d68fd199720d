// The card object itself: what it is made from, its creation, the proximity
// level and the card data.
#include "MobileCardCore.h"

#include "Strings.h"
#include "vlmmcard/Errors.h"

#include "platform/cipher/Aes.h"
#include "platform/cipher/Encoding.h"

#include <algorithm>

namespace vlmmcard {

using platform::bluetooth::BluetoothUUID;
using platform::dispatch::DispatchQueue;
namespace cipher = platform::cipher;

namespace {

const QString kSuiteName = QStringLiteral("volmera.mcardsdk.repo");
const QString kBackgroundSwitch = QStringLiteral("MobileCard Background Mode Activate");

// The identifiers' character sets, tested on the whole text (a trailing line
// break fails). Plain tests rather than a pattern: a regular expression
// engine costs its code pages on first use. Both identifiers have sixteen
// characters by then, an even length, as hexadecimal decoding wants.
bool isHexText(const QString& text) { return platform::cipher::fromHex(text).has_value(); }

bool isDecimalText(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The identifiers' lengths count characters, not UTF-16 units: a character
// outside the basic plane is one character, so it fails the format check
// rather than the size check.
bool hasSixteenCharacters(const std::optional<QString>& text)
{
    return text && text->toUcs4().size() == 16;
}

} // namespace

MobileCard::Environment MobileCard::Environment::standard()
{
    Environment env;
    env.radio = platform::bluetooth::Radio::systemDefault();
    env.suite = platform::UserDefaults::suite(kSuiteName);
    env.standardDefaults = &platform::UserDefaults::standard();
    env.location = platform::location::LocationService::systemDefault();
    return env;
}

std::unique_ptr<MobileCard> MobileCardCore::makeCard(MobileCard::Environment environment)
{
    return std::unique_ptr<MobileCard>(new MobileCard(std::move(environment)));
}

MobileCardCore::MobileCardCore(MobileCard::Environment environment)
    : queue(Strings::peripheralQueueLabel(), DispatchQueue::Kind::Serial),
      ud(std::move(environment.suite)),
      util(CTutil::shared()),
      serviceUUID(BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303030")),
      character1UUID(BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303031")),
      character2UUID(BluetoothUUID::parse(u"564f4c4d-4552-414d-6f62-696c65303032")),
      centralManager(environment.radio),
      rssiHelper(environment.standardDefaults ? *environment.standardDefaults : platform::UserDefaults::standard()),
      peripheralManager(environment.radio),
      bleQueue(Strings::bleQueueLabel(), DispatchQueue::Kind::Concurrent),
      beaconRegion(QUuid::fromString(QStringLiteral("B9407F30-F5F8-466E-AFF9-25556B57FE6D")), 1, 2,
                   Strings::beaconIdentifier()),
      locationManager(environment.location ? environment.location
                                           : platform::location::LocationService::systemDefault()),
      vector(cipher::zeroVector()),
      pinnedBundle_(std::move(environment.bundle))
{
    // Only a host app that switches the background path on lets the central
    // and location managers reach the card.
    if (bundle()->boolean(kBackgroundSwitch).value_or(false)) {
        centralManager.setDelegate(this);
        locationManager.setDelegate(this);
        locationManager.requestAlwaysAuthorization();
        locationManager.setAllowsBackgroundLocationUpdates(true);
        locationManager.setPausesLocationUpdatesAutomatically(false);
    }
    peripheralManager.setDelegate(this);
}

MobileCardCore::~MobileCardCore()
{
    weakSelf_.invalidate();
    if (discoveredPeripheral) discoveredPeripheral->setDelegate(nullptr);
    if (mTimer) mTimer->invalidate();
}

std::shared_ptr<const platform::Bundle> MobileCardCore::bundle() const
{
    return pinnedBundle_ ? pinnedBundle_ : platform::Bundle::main();
}

std::optional<MobileCard::Proximity> MobileCardCore::proximityFromRaw(qint64 raw)
{
    switch (raw) {
    case 0: return MobileCard::Proximity::near;
    case 1: return MobileCard::Proximity::middle;
    case 2: return MobileCard::Proximity::far;
    default: return std::nullopt;
    }
}

MobileCard::Proximity MobileCardCore::proximityLevel() const
{
    if (!ud) return MobileCard::Proximity::near;
    return proximityFromRaw(ud->integer(Strings::proximityLevelKey())).value_or(MobileCard::Proximity::near);
}

void MobileCardCore::setProximityLevel(MobileCard::Proximity level)
{
    if (!ud) return;
    ud->set(Strings::proximityLevelKey(), QVariant::fromValue<qint64>(static_cast<qint64>(level)));
}

bool MobileCardCore::setData(const std::optional<QString>& uid, const std::optional<QString>& mid,
                             const std::optional<QString>& key)
{
    if (!hasSixteenCharacters(uid)) throw DataError(DataError::Case::invalidDataSize);
    if (!hasSixteenCharacters(mid)) throw DataError(DataError::Case::invalidDataSize);
    if (!isHexText(*uid)) throw DataError(DataError::Case::invalidDataFormat);
    if (!isDecimalText(*uid)) throw DataError(DataError::Case::invalidDataNumberFormat);
    if (!isHexText(*mid)) throw DataError(DataError::Case::invalidDataFormat);

    // The identifiers take effect before the key is looked at: a key error
    // leaves them replaced and the previous per-card key in place.
    _uid = CryptoDevice::uidToHex(*uid);
    _mid = *mid;

    // One bundle for the key and the settings that unwrap it and derive from it.
    const std::shared_ptr<const platform::Bundle> settings = bundle();
    const std::optional<QString> fromBundle = settings->string(Strings::mobileCardKeyName());
    const bool bundleSupplied = fromBundle && !fromBundle->isEmpty();
    const bool argumentSupplied = key && !key->isEmpty();
    if (bundleSupplied && argumentSupplied) throw KeyError(KeyError::Case::duplicate);
    if (!bundleSupplied && !argumentSupplied) throw KeyError(KeyError::Case::notFound);

    // A key that does not unwrap is not an error here: the per-card key is
    // then empty and block 2 cannot be built.
    const QString masterKey = CryptoDevice::unwrapKey(argumentSupplied ? *key : *fromBundle, *settings);
    _mkey = CryptoDevice::deriveMkey(*_uid, masterKey, *settings);
    return true;
}

} // namespace vlmmcard
