// Scans: one Adapter1 discovery for all of them, with a filter that covers
// each, and scan reports from what BlueZ signals of its Device1 objects.
#include "platform/bluetooth/bluez/BluezRadioState.h"

namespace platform::bluetooth::bluez {

namespace {

// The discovery filter that covers every scan.
QVariantMap discoveryFilter(const std::map<Radio::Token, BluezRadio::State::Scan>& scans)
{
    QStringList uuids;
    bool duplicates = false;
    bool all = false;
    for (auto& [token, scan] : scans) {
        duplicates = duplicates || scan.options.allowDuplicates;
        if (scan.options.services.empty()) all = true;
        for (const BluetoothUUID& uuid : scan.options.services) uuids << uuid.toString().toLower();
    }
    QVariantMap filter;
    if (!all) filter.insert(QStringLiteral("UUIDs"), uuids);
    filter.insert(QStringLiteral("Transport"), QStringLiteral("le"));
    filter.insert(QStringLiteral("DuplicateData"), duplicates);
    // Without a proximity key bluetoothd signals a device's RSSI only when it
    // moves by 8 dB or more: a reader standing still would be heard once. The
    // lowest threshold has it signal every advertisement.
    if (duplicates) filter.insert(QStringLiteral("RSSI"), QVariant::fromValue(qint16(-127)));
    return filter;
}

} // namespace

// Brings BlueZ's discovery to what the scans want, one request at a time.
void BluezRadio::State::steerDiscovery()
{
    std::lock_guard lock(mutex);
    if (state != ManagerState::poweredOn) return;
    const bool wanted = !scans.empty();
    switch (discovery) {
    case Discovery::starting:
    case Discovery::stopping:
        return; // the answer steers again
    case Discovery::on:
        if (wanted) {
            if (filterStale) sendDiscoveryFilter();
        } else if (!stopAhead) {
            // A scan that stops and another that starts in one go (as a
            // manager's new scan replaces its old one) keep the discovery.
            stopAhead = true;
            later([epoch = discoveryEpoch](State& d) {
                std::lock_guard lock(d.mutex);
                d.stopAhead = false;
                if (d.discoveryEpoch == epoch && d.discovery == Discovery::on && d.scans.empty()) d.stopDiscovery();
            });
        }
        return;
    case Discovery::off:
        if (!wanted) {
            discoveryRefused = false;
            return;
        }
        // bluetoothd forgets a client's filter when its discovery ends.
        sendDiscoveryFilter();
        startDiscovery();
        return;
    }
}

void BluezRadio::State::sendDiscoveryFilter()
{
    filterStale = false;
    send({.call = adapterCall(adapterInterface, QStringLiteral("SetDiscoveryFilter"), {discoveryFilter(scans)}),
          .what = QStringLiteral("SetDiscoveryFilter")});
}

void BluezRadio::State::startDiscovery()
{
    discovery = Discovery::starting;
    const quint64 start = ++discoveryEpoch;
    send({.call = adapterCall(adapterInterface, QStringLiteral("StartDiscovery")),
          .what = QStringLiteral("StartDiscovery"),
          .current = [start](State& d) {
              std::lock_guard lock(d.mutex);
              return d.discoveryEpoch == start;
          },
          .succeeded = [](State& d, const QDBusMessage&) {
              std::lock_guard lock(d.mutex);
              d.discovery = Discovery::on;
              d.discoveryRefused = false;
              d.steerDiscovery();
          },
          .failed = [start](State& d, const QDBusError&) {
              std::lock_guard lock(d.mutex);
              d.discovery = Discovery::off;
              d.discoveryRefused = !d.scans.empty();
              if (!d.discoveryRefused) return;
              // Nothing else would ask again (bluetoothd signals no
              // power-on for an adapter that stayed on): try again after
              // a while, unless something has asked meanwhile.
              d.after(discoveryRetryDelay, [start](State& d) {
                  std::lock_guard lock(d.mutex);
                  if (d.discoveryEpoch == start && d.discovery == Discovery::off) d.steerDiscovery();
              });
          }});
}

void BluezRadio::State::stopDiscovery()
{
    discovery = Discovery::stopping;
    const quint64 stop = ++discoveryEpoch;
    const auto stopped = [](State& d) {
        std::lock_guard lock(d.mutex);
        d.discovery = Discovery::off;
        d.steerDiscovery();
    };
    send({.call = adapterCall(adapterInterface, QStringLiteral("StopDiscovery")),
          .what = QStringLiteral("StopDiscovery"),
          .current = [stop](State& d) {
              std::lock_guard lock(d.mutex);
              return d.discoveryEpoch == stop;
          },
          .succeeded = [stopped](State& d, const QDBusMessage&) { stopped(d); },
          .failed = [stopped](State& d, const QDBusError&) { stopped(d); }});
}

void BluezRadio::State::forgetDiscovery()
{
    std::lock_guard lock(mutex);
    scans.clear();
    discovery = Discovery::off;
    discoveryRefused = false;
    ++discoveryEpoch;
}

// A scan report from what BlueZ knows of the device now.
void BluezRadio::State::report(const QString& path)
{
    std::vector<std::pair<ScanOptions, std::function<void(const ScanReport&)>>> targets;
    ScanReport report;
    AdvertisementData data;
    {
        std::lock_guard lock(mutex);
        auto found = devices.find(path);
        if (found == devices.end()) return;
        const QVariantMap& props = found->second.properties;
        if (!props.contains(QStringLiteral("RSSI"))) return; // cached, not heard in this scan
        report.peer = peerIdentifier(found->second.address);
        report.rssi = props.value(QStringLiteral("RSSI")).toInt();
        found->second.lastRssi = report.rssi;
        devicePaths[report.peer] = path;
        if (props.contains(QStringLiteral("Name"))) data.localName = props.value(QStringLiteral("Name")).toString();
        for (const QString& text : demarshal<QStringList>(props.value(QStringLiteral("UUIDs"))))
            if (auto uuid = BluetoothUUID::fromString(text)) data.serviceUUIDs.push_back(*uuid);
        report.advertisingData = data.encode();
        // Every maker's entry, each its own AD structure as on the air: a
        // beacon's entry may follow another maker's.
        const auto makers = demarshal<ManufacturerMap>(props.value(QStringLiteral("ManufacturerData")));
        for (auto maker = makers.begin(); maker != makers.end(); ++maker) {
            const QByteArray body = demarshal<QByteArray>(maker.value().variant());
            if (body.size() > 252) continue;
            report.advertisingData.append(char(3 + body.size())).append(char(adtype::manufacturerSpecific));
            report.advertisingData.append(char(maker.key() & 0xFF)).append(char(maker.key() >> 8)).append(body);
        }
        for (auto& [token, scan] : scans) targets.emplace_back(scan.options, scan.onReport);
    }
    for (auto& [options, onReport] : targets) {
        bool wanted = options.services.empty();
        for (const BluetoothUUID& uuid : options.services)
            for (const BluetoothUUID& heard : data.serviceUUIDs)
                if (uuid.data128() == heard.data128()) wanted = true;
        if (wanted && onReport) onReport(report);
    }
}

std::optional<Radio::Token> BluezRadio::startScan(const ScanOptions& options,
                                                  std::function<void(const ScanReport&)> onReport)
{
    std::lock_guard lock(d->mutex);
    if (d->state != ManagerState::poweredOn) return std::nullopt;
    const Token token = d->nextToken++;
    d->scans[token] = {options, std::move(onReport)};
    d->filterStale = true;
    d->steerDiscovery();
    return token;
}

void BluezRadio::stopScan(Token scan)
{
    std::lock_guard lock(d->mutex);
    if (!d->scans.erase(scan)) return;
    d->filterStale = true;
    d->steerDiscovery();
}

bool BluezRadio::isScanning(Token scan) const
{
    std::lock_guard lock(d->mutex);
    return d->scans.count(scan) > 0 && !d->discoveryRefused;
}

} // namespace platform::bluetooth::bluez
