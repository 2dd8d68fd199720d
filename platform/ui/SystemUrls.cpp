/*
 * Provides one replaceable process-wide SystemUrls. shared() returns the instance installed by
 * setShared(), else a static desktop instance whose settings address is empty and which opens
 * addresses through QDesktopServices.
 */
#include "platform/ui/SystemUrls.h"

#include <QDesktopServices>

namespace platform::ui {
namespace {
SystemUrls* installed = nullptr;
} // namespace

QString SystemUrls::openSettingsURLString() const { return {}; }

void SystemUrls::open(const QUrl& url) { QDesktopServices::openUrl(url); }

SystemUrls& SystemUrls::shared()
{
    static SystemUrls desktop;
    return installed ? *installed : desktop;
}

void SystemUrls::setShared(SystemUrls* urls) { installed = urls; }

} // namespace platform::ui
