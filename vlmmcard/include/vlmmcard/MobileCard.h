#pragma once
// The library's access card: one object per process, reached through
// sharedInstance(). It holds the card data handed in by the host app, turns it
// into two 16-byte blocks built afresh with the current time, and advertises
// them alternately as Bluetooth service UUIDs ("Mivo1", "Mivo2", one every
// 0.3 s) so door readers recognise the phone. With background running on, it
// also writes them into the door readers it finds.
//
// Call every member from the main thread; the card's Bluetooth callbacks and
// its advertising timer run there too. Failures are thrown as the library's
// error values (Errors.h).
#include <QString>
#include <memory>
#include <optional>

namespace vlmmcard {

class MobileCardCore;

class MobileCard {
public:
    enum class Proximity { near = 0, middle = 1, far = 2 };

    // Made by the first access, exactly once even when threads race for it,
    // and never released.
    static MobileCard& sharedInstance();

    // How far a reader may be for a connection; persisted at once in the
    // library's settings. Reads near when nothing usable is stored.
    Proximity proximityLevel() const;
    void setProximityLevel(Proximity level);

    // Whether an advertisement is on the air right now (false between the
    // start and the first tick, and while the radio is off).
    bool isAdvertising() const;

    // Validates the card number `uid` (16 decimal digits) and the card
    // identifier `mid` (16 hexadecimal digits) and derives the per-card key
    // from the wrapped card key: `key` or the host app's "Mobile Card Key"
    // (exactly one of them). Throws DataError for malformed identifiers and
    // KeyError when there is no key or two; true otherwise. The new data
    // shows in the advertisements from the next tick on.
    bool setData(std::optional<QString> uid, std::optional<QString> mid, std::optional<QString> key = std::nullopt);

    // Starts the advertising cycle; the first advertisement goes out 0.3 s
    // later. Throws CardError when Bluetooth is not powered on; false for an
    // adapter state this library does not know.
    bool startAdvertising();
    void stopAdvertising();

    // Background running, for host apps whose Info.plist sets "MobileCard
    // Background Mode Activate": the card watches the beacon region at the
    // doors and, inside it, scans for door readers, connects to the first
    // near enough and writes its blocks into it. Needs always-location
    // authorisation, else throws the CardError of the authorisation; true
    // otherwise, also while Bluetooth is off (scanning then starts when it
    // comes on). The switch is persisted: background running resumes when
    // the app starts again.
    bool startBackgroundRunning();
    // Stops scanning, any reader connection and the location services.
    void stopBackgroundRunning();

    ~MobileCard();
    MobileCard(const MobileCard&) = delete;
    MobileCard& operator=(const MobileCard&) = delete;

    // What a card is made from (radio, settings stores, bundle). Defined in
    // the library's internal header MobileCardCore.h; only the library and its
    // tests make one.
    struct Environment;

private:
    friend class MobileCardCore;
    explicit MobileCard(Environment environment);

    std::unique_ptr<MobileCardCore> core_;
};

} // namespace vlmmcard
