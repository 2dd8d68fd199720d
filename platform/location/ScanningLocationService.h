#pragma once
// The location service on a real adapter (BlueZ): hears proximity beacons by
// scanning for their advertisements (manufacturer data of company 0x004C,
// type 0x02, length 0x15: proximity UUID, major, minor, measured power). A
// beacon is in range while it was heard within the exit window; its
// proximity follows from the signal last heard against its measured power.
// It scans only while some manager monitors or ranges a region, the app is
// authorised and the adapter is powered on.
//
// The desktop has no user to ask: the app's authorisation is a setting,
// authorised always unless the settings say otherwise.
//
// Lives on the main thread: scan reports and the exit window's checks run
// there; its reads are thread-safe.
#include "platform/foundation/ObserverList.h"
#include "platform/location/LocationService.h"

#include <QDateTime>
#include <QUuid>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace platform {
class UserDefaults;
}
namespace platform::bluetooth {
class Radio;
struct ScanReport;
} // namespace platform::bluetooth

namespace platform::location {

class ScanningLocationService : public LocationService,
                                public std::enable_shared_from_this<ScanningLocationService> {
public:
    // How long a beacon counts as in range after it was last heard. Beacons
    // send several times a second; a few missed ones do not end the region.
    static constexpr std::chrono::seconds exitWindow{10};
    // The setting (standard user defaults) that holds the app's authorisation,
    // one of "authorizedAlways", "authorizedWhenInUse", "denied", "restricted"
    // or "notDetermined".
    static const QString authorizationKey;

    static std::shared_ptr<ScanningLocationService> create(std::shared_ptr<bluetooth::Radio> radio,
                                                           AuthorizationStatus status);
    ~ScanningLocationService() override;

    // The authorisation `settings` give: authorised always when the key is
    // absent; denied, with one log line, when it holds something else.
    static AuthorizationStatus authorizationFrom(const UserDefaults& settings);

    AuthorizationStatus authorizationStatus() const override;
    // Nobody to ask: the setting stands.
    void requestAlwaysAuthorization() override {}
    bool isMonitoringAvailable() const override;
    std::vector<Beacon> beaconsInRange() const override;
    Token addObserver(std::function<void()> observer) override;
    void removeObserver(Token token) override;
    void setBeaconsWanted(Token observer, bool wanted) override;

    bool isScanning() const;

private:
    ScanningLocationService(std::shared_ptr<bluetooth::Radio> radio, AuthorizationStatus status);
    void start();
    void heard(const bluetooth::ScanReport& report);
    void radioStateChanged();
    // Starts or stops the scan as wanted, allowed and possible.
    void updateScan();
    // Forgets beacons not heard within the window; schedules the next check.
    void expire();
    void scheduleExpiry(qint64 dueMs);
    void changed();
    static qint64 nowMs();

    struct Heard {
        QUuid proximityUUID;
        quint16 major = 0;
        quint16 minor = 0;
        int measuredPower = 0;
        int rssi = 127;
        qint64 atMs = 0;
    };

    const std::shared_ptr<bluetooth::Radio> radio_;
    const AuthorizationStatus status_;
    quint64 stateObserver_ = 0;
    mutable std::mutex mutex_;
    ObserverList<> observers_;
    std::set<Token> wanting_;
    std::optional<quint64> scan_;
    std::map<QUuid, Heard> heard_; // by the advertising device
    std::optional<qint64> expiryDueMs_;
};

// Makes a scanning service on `radio` the process's
// LocationService::systemDefault() when `radio` is a real adapter (not the
// simulated air's), authorised as the standard settings say, and says so in
// one log line. With the simulated air the simulated service stays.
void selectSystemLocationService(const std::shared_ptr<bluetooth::Radio>& radio);

} // namespace platform::location
