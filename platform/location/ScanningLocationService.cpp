/*
 * Hears proximity beacons for location managers by scanning a real radio. Each scan report that
 * carries a beacon advertisement is stored per advertising device together with the time it was
 * heard, and beaconsInRange() turns the entries younger than the exit window into Beacon values.
 * Managers register observers and declare through setBeaconsWanted() whether they need beacons.
 * updateScan() runs a scan only while some observer wants one, the fixed authorisation allows
 * beacons and the radio is powered on. Radio state changes, newly appearing beacons and expired
 * beacons are all announced through changed(); one mutex guards the shared maps and the scan
 * handle.
 */
#include "platform/location/ScanningLocationService.h"

#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/BeaconAdvertisement.h"
#include "platform/bluetooth/Radio.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::location {

using bluetooth::ManagerState;

namespace {

// Used in both directions: nameOf() turns a status into text for the log, and authorizationFrom()
// matches a setting's text back to a status.
constexpr std::array<std::pair<const char*, AuthorizationStatus>, 5> statusNames{{
    {"notDetermined", AuthorizationStatus::notDetermined},
    {"restricted", AuthorizationStatus::restricted},
    {"denied", AuthorizationStatus::denied},
    {"authorizedAlways", AuthorizationStatus::authorizedAlways},
    {"authorizedWhenInUse", AuthorizationStatus::authorizedWhenInUse},
}};

// Gives an empty string for a value that is not in the table.
QString nameOf(AuthorizationStatus status)
{
    for (const auto& [name, value] : statusNames)
        if (value == status) return QString::fromLatin1(name);
    return {};
}

// Only these two statuses let the service scan; restricted, denied or not determined keeps the
// scan off, whatever the managers want.
bool allowsBeacons(AuthorizationStatus status)
{
    return status == AuthorizationStatus::authorizedAlways || status == AuthorizationStatus::authorizedWhenInUse;
}

// The exit window in milliseconds (10000 for the 10-second window), in the same unit as the
// nowMs() timestamps.
constexpr qint64 windowMs = std::chrono::milliseconds(ScanningLocationService::exitWindow).count();

} // namespace

const QString ScanningLocationService::authorizationKey = QStringLiteral("LocationAuthorization");

AuthorizationStatus ScanningLocationService::authorizationFrom(const UserDefaults& settings)
{
    const std::optional<QString> text = settings.string(authorizationKey);
    if (!text) return AuthorizationStatus::authorizedAlways;
    for (const auto& [name, value] : statusNames)
        if (*text == QLatin1String(name)) return value;
    platform::log(QStringLiteral("Location: the setting \"%1\" holds no known authorisation; denied").arg(authorizationKey));
    return AuthorizationStatus::denied;
}

std::shared_ptr<ScanningLocationService> ScanningLocationService::create(std::shared_ptr<bluetooth::Radio> radio,
                                                                         AuthorizationStatus status)
{
    // The constructor only stores its arguments, and start() runs afterwards because
    // weak_from_this() is empty until a shared_ptr owns the object.
    std::shared_ptr<ScanningLocationService> service(new ScanningLocationService(std::move(radio), status));
    service->start();
    return service;
}

ScanningLocationService::ScanningLocationService(std::shared_ptr<bluetooth::Radio> radio, AuthorizationStatus status)
    : radio_(std::move(radio)), status_(status)
{
}

void ScanningLocationService::start()
{
    // The callback holds a weak pointer, so a state change reported after the service is destroyed
    // does nothing.
    stateObserver_ = radio_->addStateObserver([weak = weak_from_this()](ManagerState) {
        if (auto self = weak.lock()) self->radioStateChanged();
    });
}

ScanningLocationService::~ScanningLocationService()
{
    radio_->removeStateObserver(stateObserver_);
    // Ends a scan that is still running so the radio stops delivering reports to this object.
    if (scan_) radio_->stopScan(*scan_);
}

qint64 ScanningLocationService::nowMs() { return platform::dispatch::Scheduler::current().now().toMSecsSinceEpoch(); }

AuthorizationStatus ScanningLocationService::authorizationStatus() const { return status_; }

bool ScanningLocationService::isMonitoringAvailable() const { return radio_->state() != ManagerState::unsupported; }

bool ScanningLocationService::isScanning() const
{
    std::lock_guard lock(mutex_);
    return scan_.has_value();
}

std::vector<Beacon> ScanningLocationService::beaconsInRange() const
{
    // Nothing is in range while the radio is not powered on, whatever entries remain.
    if (radio_->state() != ManagerState::poweredOn) return {};
    const qint64 now = nowMs();
    std::vector<Beacon> out;
    std::lock_guard lock(mutex_);
    for (const auto& [device, entry] : heard_) {
        // Stale entries are skipped here even before expire() removes them: an entry heard at 0
        // and queried at 10000 has an age of 10000, which reaches windowMs, so it is left out.
        if (now - entry.atMs >= windowMs) continue;
        Beacon beacon;
        beacon.proximityUUID = entry.proximityUUID;
        beacon.major = entry.major;
        beacon.minor = entry.minor;
        // 127: the adapter had no signal strength for the advertisement.
        beacon.proximity = entry.rssi == 127 ? Beacon::Proximity::unknown
                                             : Beacon::proximityFor(entry.rssi, entry.measuredPower);
        // When proximity is unknown the reported rssi is 0 rather than the raw value.
        beacon.rssi = beacon.proximity == Beacon::Proximity::unknown ? 0 : entry.rssi;
        out.push_back(beacon);
    }
    return out;
}

LocationService::Token ScanningLocationService::addObserver(std::function<void()> observer)
{
    std::lock_guard lock(mutex_);
    return observers_.add(std::move(observer));
}

void ScanningLocationService::removeObserver(Token token)
{
    {
        std::lock_guard lock(mutex_);
        observers_.remove(token);
        // Removing an observer also withdraws its want, so the updateScan() below can stop a scan
        // that nobody else needs.
        wanting_.erase(token);
    }
    updateScan();
}

void ScanningLocationService::setBeaconsWanted(Token observer, bool wanted)
{
    {
        std::lock_guard lock(mutex_);
        if (wanted) wanting_.insert(observer);
        else wanting_.erase(observer);
    }
    updateScan();
}

void ScanningLocationService::updateScan()
{
    std::optional<quint64> stop;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        // The decision is made under the lock, and std::exchange hands the scan id to exactly one
        // caller, so two threads cannot both stop the same scan.
        const bool wanted = !wanting_.empty() && allowsBeacons(status_) && radio_->state() == ManagerState::poweredOn;
        if (wanted && !scan_) start = true;
        else if (!wanted && scan_) stop = std::exchange(scan_, std::nullopt);
    }
    // Radio calls are made outside the lock.
    if (stop) radio_->stopScan(*stop);
    if (!start) return;
    // Beacons name no service: every advertisement is listened to, each
    // time it is heard, so the signal stays current.
    auto scan = radio_->startScan({{}, true}, [weak = weak_from_this()](const bluetooth::ScanReport& report) {
        if (auto self = weak.lock()) self->heard(report);
    });
    // If the radio refuses, scan_ stays empty and the next updateScan() tries again.
    if (!scan) return;
    bool keep = true;
    {
        std::lock_guard lock(mutex_);
        // Another thread may have started one meanwhile.
        if (scan_) keep = false;
        else scan_ = scan;
    }
    // The losing thread stops its own scan, so only one scan stays registered.
    if (!keep) radio_->stopScan(*scan);
}

void ScanningLocationService::radioStateChanged()
{
    if (radio_->state() != ManagerState::poweredOn) {
        // The adapter ended the scan; nothing is heard until it is back.
        std::optional<quint64> ended;
        {
            std::lock_guard lock(mutex_);
            ended = std::exchange(scan_, std::nullopt);
            heard_.clear();
        }
        if (ended) radio_->stopScan(*ended);
    } else {
        updateScan();
    }
    // Observers are told on every radio state change, because both monitoring availability and the
    // beacons in range may have changed.
    changed();
}

void ScanningLocationService::heard(const bluetooth::ScanReport& report)
{
    // The beacon's entry may come after another maker's.
    std::optional<bluetooth::BeaconAdvertisement> beacon;
    // Takes the first manufacturer entry that parses as a beacon advertisement.
    for (const QByteArray& entry : bluetooth::AdvertisementData::manufacturerEntries(report.advertisingData))
        if ((beacon = bluetooth::BeaconAdvertisement::fromManufacturerData(entry))) break;
    if (!beacon) return;
    const qint64 now = nowMs();
    bool appeared = false;
    {
        std::lock_guard lock(mutex_);
        if (!scan_) return; // a report already on its way when the scan ended
        auto found = heard_.find(report.peer);
        // A change counts only for a new device or a changed identity; a new signal strength alone
        // updates the entry silently and is seen at the next beaconsInRange().
        appeared = found == heard_.end() || found->second.proximityUUID != beacon->proximityUUID ||
                   found->second.major != beacon->major || found->second.minor != beacon->minor;
        heard_[report.peer] =
            Heard{beacon->proximityUUID, beacon->major, beacon->minor, beacon->measuredPower, report.rssi, now};
    }
    // Only the earliest pending check is kept (see scheduleExpiry); later due times are picked up
    // by expire() when it reschedules.
    scheduleExpiry(now + windowMs);
    if (appeared) changed();
}

void ScanningLocationService::scheduleExpiry(qint64 dueMs)
{
    {
        std::lock_guard lock(mutex_);
        // A check already due earlier schedules the next one itself.
        if (expiryDueMs_ && *expiryDueMs_ <= dueMs) return;
        expiryDueMs_ = dueMs;
    }
    // The delay is clamped to 0 when the due time has already passed.
    const auto delay = std::chrono::milliseconds(std::max<qint64>(0, dueMs - nowMs()));
    platform::dispatch::Scheduler::current().postMain(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->expire();
        },
        std::chrono::duration_cast<platform::dispatch::Duration>(delay));
}

void ScanningLocationService::expire()
{
    const qint64 now = nowMs();
    bool gone = false;
    std::optional<qint64> next;
    {
        std::lock_guard lock(mutex_);
        expiryDueMs_.reset();
        // Every entry whose age has reached the window is dropped; the oldest survivor's time is
        // tracked in next.
        for (auto it = heard_.begin(); it != heard_.end();) {
            if (now - it->second.atMs >= windowMs) {
                it = heard_.erase(it);
                gone = true;
            } else {
                next = std::min(next.value_or(it->second.atMs), it->second.atMs);
                ++it;
            }
        }
    }
    // Schedules the next check for when the oldest survivor leaves the window. Example: first
    // heard at 0, the check is due at 10000; heard again at 3000, the request for 13000 is
    // skipped; at 10000 the entry's age is 7000, so it is kept and 13000 is scheduled.
    if (next) scheduleExpiry(*next + windowMs);
    if (gone) changed();
}

void ScanningLocationService::changed()
{
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        // Observers are copied under the lock and called outside it, so an observer that calls
        // back into the service (for example beaconsInRange(), which takes the same mutex) cannot
        // deadlock.
        observers = observers_.snapshot();
    }
    for (const auto& observer : observers) observer();
}

void selectSystemLocationService(const std::shared_ptr<bluetooth::Radio>& radio)
{
    // Does nothing without a radio or with the simulated radio, so systemDefault() keeps the
    // simulated service.
    if (!radio || std::dynamic_pointer_cast<bluetooth::sim::SimulatedRadio>(radio)) return;
    const AuthorizationStatus status = ScanningLocationService::authorizationFrom(UserDefaults::standard());
    LocationService::setSystemDefault(ScanningLocationService::create(radio, status));
    platform::log(QStringLiteral("Location: beacons heard by scanning on the Bluetooth adapter; authorisation %1")
                      .arg(nameOf(status)));
}

} // namespace platform::location
