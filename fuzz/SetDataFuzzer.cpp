// The card data a host app hands the library: setData's identifiers and card
// key (the wrapped master key that unwraps and derives the per-card key),
// then the payload build from whatever was accepted.
#include "FuzzSupport.h"
#include "MobileCardCore.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/bluetooth/sim/SimulatedRadio.h"
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "vlmmcard/Errors.h"

#include <QTemporaryDir>

namespace {

// A card on a simulated radio with the sandbox bundle's settings, less its
// own wrapped key so that the key under test is the only one.
struct Card {
    Card()
    {
        platform::AppHome::setPath(home.filePath(QStringLiteral("home")));
        QVariantMap info = platform::Bundle(QStringLiteral(NVX_SOURCE_DIR "/NVXMID/resources")).infoDictionary();
        info.remove(QStringLiteral("Mobile Card Key"));
        platform::plist::writeFileAtomically(home.filePath(QStringLiteral("bundle/Info.plist")), info);
        platform::Bundle::setMainResourcePath(home.filePath(QStringLiteral("bundle")));
        vlmmcard::MobileCard::Environment e;
        e.radio = air->addDevice(QStringLiteral("phone"));
        e.suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
        e.standardDefaults = &platform::UserDefaults::standard();
        card = vlmmcard::MobileCardCore::makeCard(std::move(e));
        core = &vlmmcard::MobileCardCore::of(*card);
        scheduler.runUntilIdle();
    }
    QTemporaryDir home;
    platform::dispatch::VirtualScheduler scheduler;
    platform::dispatch::ScopedScheduler use{scheduler};
    std::shared_ptr<platform::bluetooth::sim::Air> air = platform::bluetooth::sim::Air::create();
    std::unique_ptr<vlmmcard::MobileCard> card;
    vlmmcard::MobileCardCore* core = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Card* card = new Card; // lives for the run, like the app's card
    platform::LogCapture quiet;
    const auto input = fuzz::parts(fuzz::bytes(data, size), 3);
    try {
        if (card->card->setData(QString::fromUtf8(input[0]), QString::fromUtf8(input[1]),
                                QString::fromUtf8(input[2])))
            (void)card->core->makePayloadBlocks();
    } catch (const vlmmcard::MobileCardError&) {
    }
    return 0;
}
