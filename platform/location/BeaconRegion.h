#pragma once
// A beacon region (proximity UUID, major, minor, identifier) with its
// notification flags, and a beacon heard in one. A beacon belongs to a region
// when its proximity UUID, major and minor are the region's. Main thread.
#include <QString>
#include <QUuid>

namespace platform::location {

struct Beacon;

class BeaconRegion {
public:
    BeaconRegion(QUuid proximityUUID, quint16 major, quint16 minor, QString identifier)
        : uuid_(proximityUUID), major_(major), minor_(minor), identifier_(std::move(identifier))
    {
    }

    QUuid proximityUUID() const { return uuid_; }
    quint16 major() const { return major_; }
    quint16 minor() const { return minor_; }
    const QString& identifier() const { return identifier_; }

    bool notifyOnEntry() const { return notifyOnEntry_; }
    bool notifyOnExit() const { return notifyOnExit_; }
    bool notifyEntryStateOnDisplay() const { return notifyEntryStateOnDisplay_; }
    void setNotifyOnEntry(bool on) { notifyOnEntry_ = on; }
    void setNotifyOnExit(bool on) { notifyOnExit_ = on; }
    void setNotifyEntryStateOnDisplay(bool on) { notifyEntryStateOnDisplay_ = on; }

    bool contains(const Beacon& beacon) const;

    // Regions are the same region when their identifiers are equal.
    friend bool operator==(const BeaconRegion& a, const BeaconRegion& b) { return a.identifier_ == b.identifier_; }

private:
    QUuid uuid_;
    quint16 major_;
    quint16 minor_;
    QString identifier_;
    bool notifyOnEntry_ = true;
    bool notifyOnExit_ = true;
    bool notifyEntryStateOnDisplay_ = false;
};

struct Beacon {
    enum class Proximity { unknown, immediate, near, far };
    QUuid proximityUUID;
    quint16 major = 0;
    quint16 minor = 0;
    Proximity proximity = Proximity::unknown;
    int rssi = 0; // dBm; 0 when the proximity is unknown

    // The proximity of a beacon of `measuredPower` (dBm at one metre) heard
    // at `rssi`: immediate within about half a metre (at least measured
    // power + 6 dB), near within about four metres (at least measured power
    // - 12 dB), far beyond; unknown when weaker than -90 dBm.
    static Proximity proximityFor(int rssi, int measuredPower)
    {
        if (rssi < -90) return Proximity::unknown;
        if (rssi >= measuredPower + 6) return Proximity::immediate;
        if (rssi >= measuredPower - 12) return Proximity::near;
        return Proximity::far;
    }

    friend bool operator==(const Beacon&, const Beacon&) = default;
};

inline bool BeaconRegion::contains(const Beacon& beacon) const
{
    return beacon.proximityUUID == uuid_ && beacon.major == major_ && beacon.minor == minor_;
}

} // namespace platform::location
