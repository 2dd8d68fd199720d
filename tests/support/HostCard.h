#pragma once
// A private card made the way a host app's card is: on the given radio and,
// for background running, location service, with the library's own suite and
// the standard store of the test's home. For programs linked with nvx_cardtest.
#include "MobileCardCore.h"
#include "platform/foundation/UserDefaults.h"

#include <QString>
#include <memory>

namespace testsupport {

inline std::unique_ptr<vlmmcard::MobileCard>
makeHostCard(std::shared_ptr<platform::bluetooth::Radio> radio,
             std::shared_ptr<platform::location::LocationService> location = nullptr)
{
    vlmmcard::MobileCard::Environment e;
    e.radio = std::move(radio);
    e.suite = platform::UserDefaults::suite(QStringLiteral("volmera.mcardsdk.repo"));
    e.standardDefaults = &platform::UserDefaults::standard();
    e.location = std::move(location);
    return vlmmcard::MobileCardCore::makeCard(std::move(e));
}

} // namespace testsupport
