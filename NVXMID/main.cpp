// The process entry: hands control to the application with the app's
// delegate and ends the process with the run's exit status. A run with
// --screenshots walks through the screens after the card (ScreenshotTour.h).
// The program, unlike the tests, uses the real adapter when BlueZ has one,
// for the card's advertisements, its readers and the beacon region.
#include "NVXMID/AppDelegate.h"
#include "NVXMID/ScreenshotTour.h"
#include "platform/bluetooth/bluez/BluezRadio.h"
#include "platform/foundation/AppHome.h"
#include "platform/location/ScanningLocationService.h"
#include "platform/ui/Application.h"

#include <QtGlobal>
#include <cstdlib>
#include <malloc.h>

int main(int argc, char** argv)
{
    // glibc raises its trim threshold to the size of each large block freed
    // (a downloaded photo, a decoded image), after which the heap keeps
    // megabytes it no longer uses; fixed thresholds give them back.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Qt matches the few regular expressions it uses on its own (file name
    // filters) without compiling them to machine code: the compiler's pages
    // would cost more than the matching ever saves here.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // The home holds the user's profile, photo and tokens' identifiers.
    platform::usePrivateFileModes();
    platform::ui::ScreenshotWalk::setTour(nvxmid::screenshotTour());
    std::exit(platform::ui::runApplication(argc, argv, [] {
        // The Qt application exists by now, as the bus connection wants.
        // The beacon region is heard on the same adapter.
        platform::location::selectSystemLocationService(platform::bluetooth::bluez::selectSystemRadio());
        return std::make_unique<nvxmid::AppDelegate>();
    }));
}
