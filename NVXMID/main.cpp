// The process entry: hands control to the application with the app's
// delegate and ends the process with the run's exit status. A run with
// --screenshots walks through the screens after the card (ScreenshotTour.h).
#include "NVXMID/AppDelegate.h"
#include "NVXMID/ScreenshotTour.h"
#include "platform/foundation/AppHome.h"
#include "platform/ui/Application.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // The home holds the user's profile, photo and tokens' identifiers.
    platform::usePrivateFileModes();
    platform::ui::ScreenshotWalk::setTour(nvxmid::screenshotTour());
    std::exit(platform::ui::applicationMain<nvxmid::AppDelegate>(argc, argv));
}
