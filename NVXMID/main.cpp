// The process entry: hands control to the application with the app's
// delegate and ends the process with the run's exit status.
#include "NVXMID/AppDelegate.h"
#include "platform/ui/Application.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    std::exit(platform::ui::applicationMain<nvxmid::AppDelegate>(argc, argv));
}
