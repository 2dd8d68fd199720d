#pragma once
// A simulated door reader: a device on the simulated air that takes the
// card's two blocks in one of two ways (or both, as its settings say):
// - advertisement: it scans for the card's advertisements, reads each one's
//   128-bit service UUID in the octet order the air delivers it (least
//   significant octet first) and pairs a "Mivo1" block with the "Mivo2"
//   block that follows it from the same phone;
// - connection: it advertises the reader service and serves its two write
//   characteristics; a phone that connects writes block 1 into the first and
//   block 2 into the second (each value byte-reversed), and every such write
//   pair is one card presented. It may end the link after a set number of
//   pairs, as a reader does that has let the holder through.
// Either way it decides the same: it accepts the card when block 2, opened
// with the key chain that its own master key and mask derive for block 1's
// card number and time, holds that time again, and the time is within a
// tolerance of the reader's clock (platform::dispatch::Scheduler::current()).
// Each decision is logged (card number, the way it came and the reason,
// never a key) and kept for tests and the demo.
//
// Main thread: scan reports and GATT requests arrive on the main queue.
#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/GattServerDelegate.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/WeakSelf.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace sandbox::reader {

class DoorReader {
public:
    // How cards reach the reader: advertised blocks it hears while
    // scanning, blocks a card writes into its two characteristics over a
    // connection, or both.
    enum class Mode { advertisement, connection, both };

    struct Config {
        QString name = QStringLiteral("door");
        QByteArray masterKey; // 16, 24 or 32 bytes
        quint8 mask = 0;
        std::chrono::seconds tolerance{5};
        Mode mode = Mode::advertisement;
        // In connection mode: the reader ends a card's link once it has
        // received this many write pairs on it (none: the card ends it).
        std::optional<int> endLinkAfterPairs;

        // Reads a reader property list ("ReaderName", "CardMasterKey" as
        // hexadecimal text, "CardDiversificationMask" 0-255,
        // "TimeToleranceSeconds", "ReaderMode" "advertisement", "connection"
        // or "both", "EndLinkAfterPairs" 1 or more). No value, and `error`
        // says why, when the file or a key is missing or malformed.
        static std::optional<Config> load(const QString& path, QString* error = nullptr);
        // The sandbox reader's file: $NVX_READER_CONFIG, else
        // $NVX_SOURCE_DIR/sandbox/reader/DoorReader.plist, else the one in
        // the source tree this was built from.
        static QString sandboxConfigPath();
        // load(sandboxConfigPath()); aborts when it does not load.
        static Config sandbox();
    };

    struct Decision {
        QDateTime at;        // the reader's clock
        QUuid phone;         // the advertiser
        bool accepted = false;
        QString cardNumber;  // 16 decimal digits (hexadecimal when not decimal)
        QString mid;         // upper-case hexadecimal; empty when block 2 did not open
        QDateTime cardTime;  // block 1's time, in the reader's time zone
        QDateTime blockTwoTime;
        QByteArray block1;   // in block order
        QByteArray block2;
        QString reason;      // why it was rejected; empty when accepted
        bool byConnection = false; // written over a connection, not advertised
    };

    // The reader service a phone connects to, and its write characteristics
    // for block 1 and block 2.
    static const platform::bluetooth::BluetoothUUID& serviceUUID();
    static const platform::bluetooth::BluetoothUUID& block1CharacteristicUUID();
    static const platform::bluetooth::BluetoothUUID& block2CharacteristicUUID();

    // Joins `air` as a new device named after the reader; starts scanning,
    // serving the reader service, or both, as the mode says.
    DoorReader(std::shared_ptr<platform::bluetooth::sim::Air> air, Config config);
    ~DoorReader();
    DoorReader(const DoorReader&) = delete;
    DoorReader& operator=(const DoorReader&) = delete;

    const Config& config() const { return config_; }
    const std::shared_ptr<platform::bluetooth::sim::SimulatedRadio>& radio() const { return radio_; }
    // Starts again what its mode asks for (after the reader's radio was off,
    // say). False when the radio is not powered on.
    bool start();
    void stop();
    bool isScanning() const;
    // Whether it advertises the reader service for phones to connect to.
    bool isServing() const;

    // The most recent decisions, oldest first: at most decisionCapacity, so a
    // reader that runs for days keeps bounded state.
    static constexpr size_t decisionCapacity = 1000;
    const std::deque<Decision>& decisions() const { return decisions_; }
    // Every decision since the start or the last clearDecisions(), including
    // those no longer kept.
    size_t acceptedCount() const { return acceptedCount_; }
    size_t rejectedCount() const { return rejectedCount_; }
    void clearDecisions();
    // Called after each decision.
    void setDecisionObserver(std::function<void(const Decision&)> observer) { observer_ = std::move(observer); }

    // A block 2 is paired with the block 1 heard from the same phone at most
    // this long before it; the card advertises them 0.3 s apart.
    static constexpr std::chrono::milliseconds pairWindow{1000};
    // Phones whose block 1 waits for its block 2. A block 1 is forgotten
    // once the pair window has passed, at the next advertisement heard; that
    // costs the same however many phones wait.
    size_t unfinishedPairs() const { return pendingByPhone_.size(); }
    // Block 2 comes from a build made after block 1's, so its time may be
    // later by this much.
    static constexpr int blockTwoLagSeconds = 2;

private:
    class Server;
    struct Pending {
        QUuid phone;
        QByteArray block1;
        QDateTime heard;
    };
    struct UuidHash {
        size_t operator()(const QUuid& uuid) const noexcept { return qHash(uuid); }
    };
    // The blocks written so far on one phone's link, in block order.
    struct Written {
        std::optional<QByteArray> block1;
        std::optional<QByteArray> block2;
    };
    bool scans() const { return config_.mode != Mode::connection; }
    bool serves() const { return config_.mode != Mode::advertisement; }
    void onReport(const platform::bluetooth::ScanReport& report);
    // Forgets the block 1s heard more than the pair window before `now`.
    void forgetExpiredPairs(const QDateTime& now);
    void onWrite(const platform::bluetooth::sim::GattWriteRequest& request);
    void onDisconnect(const QUuid& phone) { written_.erase(phone); }
    Decision decide(const QUuid& phone, const QByteArray& block1, const QByteArray& block2) const;
    void record(Decision decision);

    std::shared_ptr<platform::bluetooth::sim::Air> air_;
    Config config_;
    std::shared_ptr<platform::bluetooth::sim::SimulatedRadio> radio_;
    std::optional<platform::bluetooth::Radio::Token> scan_;
    // The waiting block 1s, least recently heard first (the window is the
    // same for all, so they expire from the front), and each phone's entry.
    std::list<Pending> pending_;
    std::unordered_map<QUuid, std::list<Pending>::iterator, UuidHash> pendingByPhone_;
    std::unique_ptr<Server> server_;
    std::map<QUuid, Written> written_;
    std::deque<Decision> decisions_;
    size_t acceptedCount_ = 0;
    size_t rejectedCount_ = 0;
    std::function<void(const Decision&)> observer_;
    platform::WeakSelf<DoorReader> weakSelf_{this};
};

} // namespace sandbox::reader
