/*
 * Tests the Bluetooth peripheral manager on a simulated radio that shares simulated air with other
 * devices. A virtual scheduler is installed for each test, so delegate callbacks run only when the
 * test drains it with runUntilIdle or moves time with advanceBy. Each test builds a manager on the
 * fixture's single "phone" device and attaches the Recorder, which keeps each callback's outcome
 * or state in arrival order. The air's log and onAir queries show what was actually broadcast and
 * when, apart from the manager's own view. Power changes are injected through the radio: the radio
 * reacts at once, and the manager learns of them only on the main queue.
 */
#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace platform::bluetooth;
using platform::dispatch::ScopedScheduler;
using platform::dispatch::VirtualScheduler;
using namespace std::chrono_literals;

namespace {

// Records every callback with the manager state seen at that moment.
struct Recorder : PeripheralManagerDelegate, PeripheralManagerOutcomeDelegate, CentralManagerDelegate {
    // One entry per state callback, holding the state read from the manager at that moment, so a
    // whole sequence of reports can be compared in one check.
    std::vector<ManagerState> states;
    // Holds nullopt for success and the error code otherwise, so successes and failures sit in one
    // ordered list.
    std::vector<std::optional<BluetoothError::Code>> advertisingOutcomes;
    std::vector<std::optional<BluetoothError::Code>> serviceOutcomes;
    // Kept apart from states so a test can check that a central manager on the same radio sees the
    // same sequence.
    std::vector<ManagerState> centralStates;

    void peripheralManagerDidUpdateState(PeripheralManager& p) override { states.push_back(p.state()); }
    void peripheralManagerDidStartAdvertising(PeripheralManager&, const std::optional<BluetoothError>& e) override
    {
        advertisingOutcomes.push_back(e ? std::optional(e->code) : std::nullopt);
    }
    void peripheralManagerDidAddService(PeripheralManager&, const Service&, const std::optional<BluetoothError>& e) override
    {
        serviceOutcomes.push_back(e ? std::optional(e->code) : std::nullopt);
    }
    void centralManagerDidUpdateState(CentralManager& c) override { centralStates.push_back(c.state()); }
};

class PeripheralManagerTest : public ::testing::Test {
protected:
    VirtualScheduler scheduler;
    // Declared after scheduler, so it is built after the scheduler and destroyed before it.
    ScopedScheduler use{scheduler};
    std::shared_ptr<sim::Air> air = sim::Air::create();
    // The one simulated device every manager in these tests is built on; the air log names
    // broadcasts by its identifier.
    std::shared_ptr<sim::SimulatedRadio> phone = air->addDevice("phone");
    Recorder recorder;

    // Used both as the advertised service UUID and as the type of the services added.
    const BluetoothUUID block = BluetoothUUID::parse(u"0C22384E-5A0C-2238-0020-240517134509");
};

} // namespace

TEST_F(PeripheralManagerTest, StateIsUnknownUntilTheFirstReportOnTheMainQueue)
{
    PeripheralManager manager(phone);
    manager.setDelegate(&recorder);
    // No state report has been delivered yet, so the manager still reads unknown.
    EXPECT_EQ(manager.state(), ManagerState::unknown);
    // Advertising asked for while the state is unknown fails: the outcome delivered later is
    // notPoweredOn even though the radio reports poweredOn, and nothing reaches the air.
    manager.startAdvertising("Mivo1", {block});
    EXPECT_FALSE(manager.isAdvertising());
    // Draining delivers both the failed advertising outcome and the first state report; the test
    // checks each list but not their relative order.
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.advertisingOutcomes, (std::vector<std::optional<BluetoothError::Code>>{BluetoothError::Code::notPoweredOn}));
    EXPECT_EQ(recorder.states, std::vector<ManagerState>{ManagerState::poweredOn});
    EXPECT_TRUE(air->log().empty());
}

TEST_F(PeripheralManagerTest, AdvertisesOneAdvertisementAtATimeAndTheAirLogsItsSpan)
{
    PeripheralManager manager(phone);
    manager.setDelegate(&recorder);
    // Delivers the first poweredOn report, so the calls that follow are accepted.
    scheduler.runUntilIdle();
    const QDateTime t0 = scheduler.now();

    // Takes effect at once: isAdvertising is true before any queued work runs, and the air log
    // span starts at t0.
    manager.startAdvertising("Mivo1", {block});
    EXPECT_TRUE(manager.isAdvertising());
    // A second start while advertising is refused with alreadyAdvertising and does not replace the
    // first, as the log's single entry named Mivo1 shows.
    manager.startAdvertising("Mivo2", {block});
    scheduler.advanceBy(300ms);
    manager.stopAdvertising();
    // The repeated stop adds no log entry and no outcome.
    manager.stopAdvertising();
    EXPECT_FALSE(manager.isAdvertising());
    scheduler.runUntilIdle();

    EXPECT_EQ(recorder.advertisingOutcomes,
              (std::vector<std::optional<BluetoothError::Code>>{std::nullopt, BluetoothError::Code::alreadyAdvertising}));
    const auto log = air->log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].device, phone->identifier());
    EXPECT_EQ(log[0].data.localName, QStringLiteral("Mivo1"));
    EXPECT_EQ(log[0].data.serviceUUIDs, std::vector<BluetoothUUID>{block});
    EXPECT_EQ(log[0].start, t0);
    EXPECT_EQ(log[0].end, t0.addMSecs(300));
    // The span is half-open: still on air at 299 ms, gone at exactly 300 ms, the virtual instant
    // stopAdvertising ran.
    EXPECT_EQ(air->onAirAt(t0.addMSecs(299)).size(), 1u);
    EXPECT_TRUE(air->onAirAt(t0.addMSecs(300)).empty());
}

TEST_F(PeripheralManagerTest, PowerOffEndsTheAdvertisementAndClearsServicesUntilPoweredOnAgain)
{
    PeripheralManager manager(phone);
    CentralManager central(phone);
    manager.setDelegate(&recorder);
    central.setDelegate(&recorder);
    scheduler.runUntilIdle();
    // Adding a service publishes it on the radio at once, before its queued outcome is delivered.
    manager.add(std::make_shared<MutableService>(block, false));
    manager.startAdvertising("Mivo1", {block});
    EXPECT_EQ(phone->publishedServices().size(), 1u);

    // The radio goes silent and isAdvertising turns false at once, but state() changes only when
    // the queued report runs.
    phone->simulatePowerOff();
    EXPECT_TRUE(air->onAir().empty()) << "the air is silent at once";
    EXPECT_FALSE(manager.isAdvertising());
    EXPECT_EQ(manager.state(), ManagerState::poweredOn) << "the manager learns it on the main queue";
    scheduler.runUntilIdle();
    EXPECT_EQ(manager.state(), ManagerState::poweredOff);
    // Once the poweredOff report is handled, services are gone from both the manager and the
    // radio.
    EXPECT_TRUE(manager.services().empty());
    EXPECT_TRUE(phone->publishedServices().empty());

    // While powered off, the advertisement does not start and the service add is reported as
    // notPoweredOn.
    manager.startAdvertising("Mivo2", {block});
    manager.add(std::make_shared<MutableService>(block, false));
    EXPECT_FALSE(manager.isAdvertising());

    // The state cast from 9 is still forwarded to both delegates, in order, between poweredOff and
    // the next poweredOn.
    phone->simulateStateChange(static_cast<ManagerState>(9));
    phone->simulatePowerOn();
    scheduler.runUntilIdle();
    // After poweredOn has been delivered, advertising is accepted again.
    manager.startAdvertising("Mivo2", {block});
    EXPECT_TRUE(manager.isAdvertising());

    const std::vector<ManagerState> expected{ManagerState::poweredOn, ManagerState::poweredOff,
                                             static_cast<ManagerState>(9), ManagerState::poweredOn};
    EXPECT_EQ(recorder.states, expected);
    // The central manager on the same radio receives the same sequence, so both managers see one
    // radio state.
    EXPECT_EQ(recorder.centralStates, expected);
    EXPECT_EQ(recorder.serviceOutcomes,
              (std::vector<std::optional<BluetoothError::Code>>{std::nullopt, BluetoothError::Code::notPoweredOn}));
}

TEST_F(PeripheralManagerTest, ServiceWithoutTypeIsRefusedAndRemoveAllEmptiesTheDatabase)
{
    PeripheralManager manager(phone);
    manager.setDelegate(&recorder);
    scheduler.runUntilIdle();
    // A default-constructed UUID as the service type is refused with invalidParameters and not
    // published, while the add after it still succeeds.
    manager.add(std::make_shared<MutableService>(BluetoothUUID(), false));
    manager.add(std::make_shared<MutableService>(block, false));
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.serviceOutcomes,
              (std::vector<std::optional<BluetoothError::Code>>{BluetoothError::Code::invalidParameters, std::nullopt}));
    ASSERT_EQ(phone->publishedServices().size(), 1u);
    EXPECT_EQ(phone->publishedServices()[0]->uuid(), block);
    // Takes effect on the radio at once, with no draining of the scheduler.
    manager.removeAllServices();
    EXPECT_TRUE(manager.services().empty());
    EXPECT_TRUE(phone->publishedServices().empty());
}

TEST_F(PeripheralManagerTest, CallbacksPendingForADestroyedManagerAreDropped)
{
    {
        PeripheralManager manager(phone);
        manager.setDelegate(&recorder);
        // The manager is destroyed while its advertising outcome and first state report are still
        // queued.
        manager.startAdvertising("Mivo1", {block});
    }
    // This power change reaches the radio with no manager left on it.
    phone->simulatePowerOff();
    scheduler.runUntilIdle();
    // Nothing queued for the destroyed manager reaches the delegate it had.
    EXPECT_TRUE(recorder.states.empty());
    EXPECT_TRUE(recorder.advertisingOutcomes.empty());
}

TEST_F(PeripheralManagerTest, ADelegateWithoutTheOptionalPartHasNothingPostedForIt)
{
    // Implements only the required delegate, not PeripheralManagerOutcomeDelegate.
    struct StateOnly : PeripheralManagerDelegate {
        int states = 0;
        void peripheralManagerDidUpdateState(PeripheralManager&) override { ++states; }
    } delegate;
    PeripheralManager manager(phone);
    manager.setDelegate(&delegate);
    scheduler.runUntilIdle();
    ASSERT_EQ(delegate.states, 1);
    manager.add(std::make_shared<MutableService>(block, false));
    manager.startAdvertising("Mivo1", block);
    EXPECT_TRUE(manager.isAdvertising());
    // Add and advertise both succeed, yet nothing is queued, because this delegate has no outcome
    // callbacks; only the first state report was ever posted.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}
