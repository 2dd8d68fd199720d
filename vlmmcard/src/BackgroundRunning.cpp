// Background running of the card object: the persisted switch "bg_mode", the
// beacon region at the doors and the location callbacks that lead from the
// region to a scan for door readers. The reader connection itself is in
// ReaderConnection.cpp. Main thread.
#include "MobileCardCore.h"

#include "Strings.h"
#include "vlmmcard/Errors.h"

namespace vlmmcard {

using platform::bluetooth::ManagerState;
using platform::location::AuthorizationStatus;
using platform::location::BeaconRegion;
using platform::location::LocationManager;
using platform::location::RegionState;

bool MobileCardCore::backgroundModeOn() const { return ud && ud->boolean(Strings::bgModeKey()); }

bool MobileCardCore::startScan()
{
    if (const ManagerState state = centralManager.state(); state != ManagerState::poweredOn)
        throw CardError(adapterError(state).value_or(CardError::Case::etc));
    doScan = true;
    // Started again even when a scan runs: the platform then just replaces it.
    centralManager.scanForPeripherals({serviceUUID}, {.allowDuplicates = true, .showPowerAlert = true});
    return true;
}

void MobileCardCore::startScanIgnoringErrors()
{
    try {
        startScan();
    } catch (const CardError&) {
        // Scanning starts later: at the adapter's powered-on report, the next
        // ranging report or the next region entry.
    }
}

void MobileCardCore::armBeaconRegion()
{
    beaconRegion.setNotifyOnEntry(true);
    beaconRegion.setNotifyOnExit(true);
    beaconRegion.setNotifyEntryStateOnDisplay(true);
    // Monitoring again is what makes the new flags take effect.
    locationManager.startMonitoring(beaconRegion);
}

bool MobileCardCore::startBackgroundRunning()
{
    switch (locationManager.authorizationStatus()) {
    case AuthorizationStatus::notDetermined: throw CardError(CardError::Case::notDetermined);
    case AuthorizationStatus::restricted: throw CardError(CardError::Case::restricted);
    case AuthorizationStatus::denied: throw CardError(CardError::Case::denied);
    case AuthorizationStatus::authorizedWhenInUse: throw CardError(CardError::Case::authorizedWhenInUse);
    case AuthorizationStatus::authorizedAlways: break;
    default: throw CardError(CardError::Case::unknown);
    }

    if (ud) ud->set(Strings::bgModeKey(), true);
    locationManager.startUpdatingLocation();
    locationManager.startMonitoring(beaconRegion);
    locationManager.startRangingBeacons(beaconRegion);
    if (locationManager.isMonitoringAvailable()) armBeaconRegion();
    if (!centralManager.isScanning()) startScanIgnoringErrors();
    return true;
}

void MobileCardCore::stopBackgroundRunning()
{
    if (ud) ud->set(Strings::bgModeKey(), false);
    ++backgroundStops_;
    doScan = false;
    if (discoveredPeripheral) centralManager.cancelPeripheralConnection(discoveredPeripheral);
    centralManager.stopScan();
    locationManager.stopUpdatingLocation();
    locationManager.stopMonitoring(beaconRegion);
    locationManager.stopRangingBeacons(beaconRegion);
}

void MobileCardCore::locationManagerDidChangeAuthorization(LocationManager&, AuthorizationStatus status)
{
    // Resumes monitoring after a restart with background running on; ranging
    // and the scan follow from the region's state and the adapter's report.
    if (status == AuthorizationStatus::authorizedAlways && backgroundModeOn()
        && locationManager.isMonitoringAvailable())
        armBeaconRegion();
}

void MobileCardCore::locationManagerDidStartMonitoring(LocationManager&, const BeaconRegion&)
{
    locationManager.requestState(beaconRegion);
}

void MobileCardCore::locationManagerDidDetermineState(LocationManager&, RegionState state, const BeaconRegion&)
{
    // The card watches one region, so whichever region is named, its own is meant.
    switch (state) {
    case RegionState::inside: locationManager.startRangingBeacons(beaconRegion); break;
    case RegionState::outside: locationManager.stopRangingBeacons(beaconRegion); break;
    case RegionState::unknown: break;
    }
}

void MobileCardCore::locationManagerDidRangeBeacons(LocationManager&,
                                                    const std::vector<platform::location::Beacon>& beacons,
                                                    const BeaconRegion&)
{
    // Any beacon will do, even one of unknown proximity; each report starts
    // the scan again, also while a reader connection is under way.
    if (!beacons.empty()) startScanIgnoringErrors();
}

void MobileCardCore::locationManagerDidEnterRegion(LocationManager&, const BeaconRegion&)
{
    if (backgroundModeOn() && !centralManager.isScanning()) startScanIgnoringErrors();
}

void MobileCardCore::locationManagerDidExitRegion(LocationManager&, const BeaconRegion&) {}

} // namespace vlmmcard
