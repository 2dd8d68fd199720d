// The process entry: hands control to the application with the app's
// delegate and ends the process with the run's exit status.
#include "NVXMID/AppDelegate.h"
#include "platform/foundation/AppHome.h"
#include "platform/ui/Application.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // The home holds the user's profile, photo and tokens' identifiers.
    platform::usePrivateFileModes();
    std::exit(platform::ui::applicationMain<nvxmid::AppDelegate>(argc, argv));
}
