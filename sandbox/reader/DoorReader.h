#pragma once
// A simulated door reader: a device on the simulated air that scans for the
// card's advertisements, reads each one's 128-bit service UUID in the octet
// order the air delivers it (least significant octet first), pairs a "Mivo1"
// block with the "Mivo2" block that follows it from the same phone, and
// decides. It accepts the card when block 2, opened with the key chain that
// its own master key and mask derive for block 1's card number and time,
// holds that time again, and the time is within a tolerance of the reader's
// clock (platform::dispatch::Scheduler::current()). Each decision is logged
// (card number and reason, never a key) and kept for tests and the demo.
//
// Main thread: scan reports arrive on the main queue.
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/foundation/WeakSelf.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sandbox::reader {

class DoorReader {
public:
    struct Config {
        QString name = QStringLiteral("door");
        QByteArray masterKey; // 16, 24 or 32 bytes
        quint8 mask = 0;
        std::chrono::seconds tolerance{5};

        // Reads a reader property list ("ReaderName", "CardMasterKey" as
        // hexadecimal text, "CardDiversificationMask" 0-255,
        // "TimeToleranceSeconds"). No value, and `error` says why, when the
        // file or a key is missing or malformed.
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
    };

    // Joins `air` as a new device named after the reader; starts scanning.
    DoorReader(std::shared_ptr<platform::bluetooth::sim::Air> air, Config config);
    ~DoorReader();
    DoorReader(const DoorReader&) = delete;
    DoorReader& operator=(const DoorReader&) = delete;

    const Config& config() const { return config_; }
    const std::shared_ptr<platform::bluetooth::sim::SimulatedRadio>& radio() const { return radio_; }
    // Starts scanning again (after the reader's radio was off, say). False
    // when the radio is not powered on.
    bool start();
    void stop();
    bool isScanning() const;

    const std::vector<Decision>& decisions() const { return decisions_; }
    size_t acceptedCount() const;
    size_t rejectedCount() const;
    void clearDecisions() { decisions_.clear(); }
    // Called after each decision.
    void setDecisionObserver(std::function<void(const Decision&)> observer) { observer_ = std::move(observer); }

    // A block 2 is paired with the block 1 heard from the same phone at most
    // this long before it; the card advertises them 0.3 s apart.
    static constexpr std::chrono::milliseconds pairWindow{1000};
    // Block 2 comes from a build made after block 1's, so its time may be
    // later by this much.
    static constexpr int blockTwoLagSeconds = 2;

private:
    struct Pending {
        QByteArray block1;
        QDateTime heard;
    };
    void onReport(const platform::bluetooth::ScanReport& report);
    Decision decide(const QUuid& phone, const QByteArray& block1, const QByteArray& block2) const;
    void record(Decision decision);

    std::shared_ptr<platform::bluetooth::sim::Air> air_;
    Config config_;
    std::shared_ptr<platform::bluetooth::sim::SimulatedRadio> radio_;
    std::optional<platform::bluetooth::Radio::Token> scan_;
    std::map<QUuid, Pending> pending_;
    std::vector<Decision> decisions_;
    std::function<void(const Decision&)> observer_;
    platform::WeakSelf<DoorReader> weakSelf_{this};
};

} // namespace sandbox::reader
