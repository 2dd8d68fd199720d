#pragma once
// What a screen that calls the gateway exposes so that the screen presenting
// it can hand over the gateway token before it appears (the home screen to
// the menu, the menu to the screens it opens). Main thread only.
#include <QString>
#include <optional>

namespace nvxmid {

class GatewayTokenHolder {
public:
    virtual ~GatewayTokenHolder() = default;

    // The gateway token; never logged.
    std::optional<QString> apigeeToken;
};

} // namespace nvxmid
