// The card's per-tick work against the same work done plainly in this binary
// (PlainReference), so the figures are ratios from one run:
//  - PayloadBuild*: one build of both card blocks (a clock reading and three
//    AES block encryptions), on the tests' virtual clock and on the real
//    clock and time zone as the app runs them;
//  - AdvertisingTick: one whole tick of the 0.3 s cycle on the real clock
//    (stop, start the next advertisement, build both blocks again), on an
//    adapter that keeps only what it sends, with the heap allocations per
//    tick counted;
//  - AdvertisingTickSimulatedAir: the same tick on the simulated air, whose
//    log of every advertisement (kept for the tests) costs time and
//    allocations of its own; for information.
#include "AllocationCounter.h"
#include "MobileCardCore.h"
#include "RatioMain.h"

#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <ctime>

namespace {

namespace bt = platform::bluetooth;
using platform::dispatch::Scheduler;

// An adapter that takes an advertisement the way a controller does: it keeps
// the identifier it is to send and nothing of its history.
class BareRadio : public bt::Radio {
public:
    QUuid identifier() const override { return {}; }
    bt::ManagerState state() const override { return bt::ManagerState::poweredOn; }
    Token addStateObserver(std::function<void(bt::ManagerState)>) override { return 1; }
    void removeStateObserver(Token) override {}
    Token createAdvertisingSet() override { return 1; }
    void destroyAdvertisingSet(Token) override {}
    bool startAdvertising(Token, const bt::AdvertisementData& data) override
    {
        if (!data.serviceUUIDs.empty()) {
            const auto bytes = data.serviceUUIDs.front().bytes();
            std::copy(bytes.begin(), bytes.end(), sent_.begin());
        }
        advertising_ = true;
        return true;
    }
    void stopAdvertising(Token) override { advertising_ = false; }
    bool isAdvertising(Token) const override { return advertising_; }
    void setPublishedServices(Token, std::vector<std::shared_ptr<const bt::Service>> services) override
    {
        services_ = std::move(services);
    }
    std::optional<Token> startScan(const bt::ScanOptions&, std::function<void(const bt::ScanReport&)>) override
    {
        return std::nullopt;
    }
    void stopScan(Token) override {}
    bool isScanning(Token) const override { return false; }
    // No central role: the advertising cycle does not connect.
    std::optional<Token> connect(const QUuid&, bt::LinkEvents) override { return std::nullopt; }
    void disconnect(Token) override {}
    void discoverServices(Token, std::function<void(std::vector<bt::GattService>, std::optional<bt::BluetoothError>)>) override
    {
    }
    void discoverCharacteristics(
        Token, quint64, std::function<void(std::vector<bt::GattCharacteristic>, std::optional<bt::BluetoothError>)>) override
    {
    }
    void readRSSI(Token, std::function<void(int, std::optional<bt::BluetoothError>)>) override {}
    void writeCharacteristic(Token, quint64, const QByteArray&, bool,
                             std::function<void(std::optional<bt::BluetoothError>)>) override
    {
    }

private:
    bool advertising_ = false;
    std::array<quint8, 16> sent_{};
    std::vector<std::shared_ptr<const bt::Service>> services_;
};

enum class Clock { Virtual, Real };

// A private card with the sandbox bundle and its card data set, its radio
// powered on. Made on the virtual clock (which runs the radio's first state
// report); Clock::Real then hands the process back to the real scheduler.
struct Bench {
    explicit Bench(std::shared_ptr<bt::Radio> radio, Clock clock)
    {
        platform::AppHome::setPath(home.path());
        platform::Bundle::setMainResourcePath(QStringLiteral(NVX_SOURCE_DIR "/NVXMID/resources"));
        vlmmcard::MobileCard::Environment e;
        e.radio = std::move(radio);
        e.suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
        e.standardDefaults = &platform::UserDefaults::standard();
        card = vlmmcard::MobileCardCore::makeCard(std::move(e));
        core = &vlmmcard::MobileCardCore::of(*card);
        scheduler.runUntilIdle();
        card->setData(QStringLiteral("1234567890123456"), QStringLiteral("0123456789ABCDEF"));
        core->refreshPayload();
        if (clock == Clock::Real) Scheduler::setCurrent(nullptr);
    }
    ~Bench()
    {
        Scheduler::setCurrent(&scheduler);
        card.reset();
        platform::Bundle::setMainResourcePath({});
    }

    QTemporaryDir home;
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler use{scheduler};
    std::unique_ptr<vlmmcard::MobileCard> card;
    vlmmcard::MobileCardCore* core = nullptr;
};

// Counts the heap allocations of the timed loop.
class AllocationsPerIteration {
public:
    explicit AllocationsPerIteration(benchmark::State& state)
        : state_(state), start_(benchsupport::allocationCount())
    {
    }
    ~AllocationsPerIteration()
    {
        if (!benchsupport::allocationCountingAvailable()) return;
        state_.counters["allocs/iter"] = benchmark::Counter(
            static_cast<double>(benchsupport::allocationCount() - start_), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

quint8 bcd(int v) { return static_cast<quint8>(((v / 10 % 10) << 4) | (v % 10)); }

void uuidText(const unsigned char* b, char* out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = digits[b[i] >> 4];
        *out++ = digits[b[i] & 15];
    }
    *out = '\0';
}

// The build done plainly: the system clock read and turned into local
// calendar fields by the C library, the time bytes and time block, three
// chained AES-128 block encryptions re-keying one kept EVP context, and the
// two blocks' identifier texts.
void PlainReference(benchmark::State& state)
{
    static const unsigned char key[16] = {0x91, 0x37, 0xb1, 0x76, 0x71, 0x8b, 0xa5, 0x97,
                                          0xf6, 0x17, 0xf8, 0x34, 0x8f, 0xaa, 0x94, 0x06};
    static const unsigned char uid[8] = {0x0C, 0x22, 0x38, 0x4E, 0x5A, 0x0C, 0x22, 0x38};
    static const unsigned char mid[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        const int year = local.tm_year + 1900;
        const unsigned char timeBytes[8] = {0,
                                            bcd(year / 100),
                                            bcd(year % 100),
                                            bcd(local.tm_mon + 1),
                                            bcd(local.tm_mday),
                                            bcd(local.tm_hour),
                                            bcd(local.tm_min),
                                            bcd(local.tm_sec)};
        unsigned char t[16];
        for (int j = 0; j < 8; ++j) {
            t[j] = timeBytes[j];
            t[15 - j] = vlmmcard::CryptoDevice::bitReverse(timeBytes[j]);
        }
        unsigned char block1[16];
        unsigned char data[16];
        std::memcpy(block1, uid, 8);
        std::memcpy(block1 + 8, timeBytes, 8);
        std::memcpy(data, mid, 8);
        std::memcpy(data + 8, timeBytes, 8);
        unsigned char s1[16];
        unsigned char s2[16];
        unsigned char block2[16];
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nullptr);
        EVP_EncryptUpdate(ctx, s1, &n, t, 16);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, s1, nullptr);
        EVP_EncryptUpdate(ctx, s2, &n, t, 16);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, s2, nullptr);
        EVP_EncryptUpdate(ctx, block2, &n, data, 16);
        char text1[37];
        char text2[37];
        uuidText(block1, text1);
        uuidText(block2, text2);
        benchmark::DoNotOptimize(text1);
        benchmark::DoNotOptimize(text2);
    }
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(PlainReference);

void PayloadBuild(benchmark::State& state)
{
    Bench bench(platform::bluetooth::sim::Air::create()->addDevice(QStringLiteral("phone")), Clock::Virtual);
    AllocationsPerIteration allocations(state);
    for (auto _ : state) benchmark::DoNotOptimize(bench.core->makePayloadBlocks());
}
BENCHMARK(PayloadBuild);

void PayloadBuildRealClock(benchmark::State& state)
{
    Bench bench(std::make_shared<BareRadio>(), Clock::Real);
    AllocationsPerIteration allocations(state);
    for (auto _ : state) benchmark::DoNotOptimize(bench.core->makePayloadBlocks());
}
BENCHMARK(PayloadBuildRealClock);

void AdvertisingTick(benchmark::State& state)
{
    Bench bench(std::make_shared<BareRadio>(), Clock::Real);
    bench.core->sendAdvertisingPacket(); // the first tick removes the services the power-on added
    AllocationsPerIteration allocations(state);
    for (auto _ : state) bench.core->sendAdvertisingPacket();
}
BENCHMARK(AdvertisingTick);

void AdvertisingTickSimulatedAir(benchmark::State& state)
{
    auto air = platform::bluetooth::sim::Air::create();
    Bench bench(air->addDevice(QStringLiteral("phone")), Clock::Virtual);
    AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        bench.core->sendAdvertisingPacket();
        bench.scheduler.runUntilIdle();
    }
    state.counters["on air"] = static_cast<double>(air->onAir().size());
}
BENCHMARK(AdvertisingTickSimulatedAir);

const bool goals = [] {
    benchsupport::compare("PayloadBuild", "PlainReference", 1.5);
    benchsupport::compare("PayloadBuildRealClock", "PlainReference", 1.5);
    benchsupport::compare("AdvertisingTick", "PlainReference", 2.0);
    benchsupport::compare("AdvertisingTickSimulatedAir", "PlainReference", 8.0);
    return true;
}();

} // namespace
