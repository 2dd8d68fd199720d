#include "NVXMID/ScreenshotTour.h"

#include "NVXMID/MainController.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/NotiContentController.h"
#include "NVXMID/NotiController.h"
#include "NVXMID/ParkingController.h"
#include "NVXMID/UserViewController.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QScrollBar>

namespace nvxmid {
namespace {

using platform::ui::ScreenshotStep;
using platform::ui::ViewController;

void tap(QWidget* view)
{
    if (view) platform::ui::simulateTap(*view);
}

// A step on a screen of class Screen: `act` taps something on it.
template <class Screen>
ScreenshotStep step(const char* picture, std::function<void(Screen&)> act = {},
                    std::function<bool(Screen&)> ready = {})
{
    ScreenshotStep out;
    out.screen = QString::fromLatin1(Screen::staticMetaObject.className()).section(QLatin1Char(':'), -1);
    out.picture = QString::fromLatin1(picture);
    if (ready)
        out.ready = [ready](ViewController& screen) {
            auto* typed = qobject_cast<Screen*>(&screen);
            return !typed || ready(*typed);
        };
    if (act)
        out.act = [act](ViewController& screen) {
            if (auto* typed = qobject_cast<Screen*>(&screen)) act(*typed);
        };
    return out;
}

// The same step on the screen of the step before (ScreenshotStep::sameScreen).
ScreenshotStep again(ScreenshotStep step)
{
    step.sameScreen = true;
    return step;
}

// The step, passed by when its screen has nothing for it: `nothingFor` gives
// the reason (ScreenshotStep::skip).
template <class Screen>
ScreenshotStep unless(QString (*nothingFor)(Screen&), ScreenshotStep step)
{
    step.skip = [nothingFor](ViewController& screen) {
        auto* typed = qobject_cast<Screen*>(&screen);
        return typed ? nothingFor(*typed) : QString();
    };
    return step;
}

bool hasNotices(MenuController& menu) { return !menu.noti_dict.isEmpty(); }

// The last notice of the list, the demo's long one: scrolled into view
// first, as the user would, for the tap to reach it.
void openLastNotice(NotiController& list)
{
    if (!list.notiTableView) return;
    const int rows = list.notiTableView->numberOfRows(0);
    if (rows == 0) return;
    list.notiTableView->scrollToRow({0, rows - 1});
    const QRectF row = list.notiTableView->rectForRow({0, rows - 1});
    platform::ui::simulateTap(*list.notiTableView, row.center() - list.notiTableView->contentOffset());
}

// Reads on to the end of the notice's body, as the End key does.
void scrollToTheEnd(NotiContentController& notice)
{
    if (notice.content_txt) notice.content_txt->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
}

bool hasCharges(ParkingController& parking) { return !parking.cost_list.isEmpty(); }

// The charges have come, or the answer listed no car (the field says so).
bool hasChargesOrNoCar(ParkingController& parking)
{
    return hasCharges(parking)
           || (parking.carNumberTextField && !parking.carNumberTextField->placeholderText().isEmpty());
}

platform::ui::PickerView* carPicker(ParkingController& parking)
{
    return parking.carNumberTextField
               ? qobject_cast<platform::ui::PickerView*>(parking.carNumberTextField->inputView())
               : nullptr;
}

// Opening the picker needs a car to pick; without one the field would take
// typed text instead, its cursor blinking for ever.
QString nothingToPick(ParkingController& parking)
{
    auto* picker = carPicker(parking);
    return picker && picker->numberOfRowsInComponent(0) > 0 ? QString() : QStringLiteral("no car to pick");
}

QString noSecondCar(ParkingController& parking)
{
    auto* picker = carPicker(parking);
    return picker && picker->numberOfRowsInComponent(0) > 1 ? QString() : QStringLiteral("no second car");
}

// Charges of more than one car park: the second car's have come too.
bool hasChargesOfTwoCars(ParkingController& parking)
{
    for (const auto& month : parking.cost_list)
        if (month.parkingArea != parking.cost_list.first().parkingArea) return true;
    return false;
}

void chooseSecondCar(ParkingController& parking)
{
    auto* picker = carPicker(parking);
    if (!picker || picker->numberOfRowsInComponent(0) < 2) return;
    platform::ui::simulateTap(*picker, QRectF(picker->rectForRow(1, 0)).center());
}

} // namespace

QList<ScreenshotStep> screenshotTour()
{
    return {
        step<MainController>("", [](MainController& home) { tap(home.menuView); }),
        step<MenuController>("menu", [](MenuController& menu) { tap(menu.userview); }, hasNotices),
        step<UserViewController>("profile", [](UserViewController& profile) { tap(profile.backImg); }),
        step<MenuController>("menu-from-profile", [](MenuController& menu) { tap(menu.notiview); }, hasNotices),
        step<NotiController>("notice-list", openLastNotice),
        step<NotiContentController>("notice", scrollToTheEnd),
        again(step<NotiContentController>("notice-at-its-end",
                                          [](NotiContentController& notice) { tap(notice.back_btn); })),
        step<NotiController>("notice-list-from-notice", [](NotiController& list) { tap(list.backImg); }),
        step<MenuController>("menu-from-notice-list", [](MenuController& menu) { tap(menu.parkingview); }),
        step<ParkingController>("parking", [](ParkingController& parking) { tap(parking.carNumberTextField); },
                                hasChargesOrNoCar),
        unless(nothingToPick, again(step<ParkingController>("parking-picker", chooseSecondCar))),
        unless(noSecondCar,
               again(step<ParkingController>("parking-second-car",
                                             [](ParkingController& parking) { tap(parking.backImg); },
                                             hasChargesOfTwoCars))),
        step<MenuController>("menu-from-parking"),
    };
}

} // namespace nvxmid
