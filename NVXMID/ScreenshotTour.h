#pragma once
// The walk through the app that a run with --screenshots takes once the card
// screen is up: the menu, the profile, back to the menu, the notice list
// (once the menu has its notices), its last notice (scrolled to first) at
// its top and at its end, back to the list and back to the menu, then the
// parking screen with the first car's charges, its car picker open, the
// second car's charges added, and back to the menu, each screen's picture
// named after what it shows. Without a car to pick (or a second car) the
// walk passes the picker (or the second car) by and says so.
// Main thread only.
#include "platform/ui/ScreenshotWalk.h"

#include <QList>

namespace nvxmid {

QList<platform::ui::ScreenshotStep> screenshotTour();

} // namespace nvxmid
