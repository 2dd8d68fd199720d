// The walk a run with --screenshots takes through the app's screens, on the
// real screens against the sandbox gateway: it reaches the notice it means to
// open wherever that is in the list, and passes the car picker by when there
// is no car to pick, so that the walk always ends.
#include "ScreenFixture.h"

#include "NVXMID/ScreenshotTour.h"
#include "platform/ui/ScreenshotWalk.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

using nvxmid::NotiContentController;
using nvxmid::NotiController;
using nvxmid::NotiInfo;
using platform::ui::ScreenshotStep;
using platform::ui::ScreenshotWalk;

namespace {

class ScreenshotTour : public testsupport::ScreenFixture {
protected:
    // The tour from the step whose picture is `picture` on.
    static QList<ScreenshotStep> tourFrom(const QString& picture)
    {
        QList<ScreenshotStep> tour = nvxmid::screenshotTour();
        while (!tour.isEmpty() && tour.first().picture != picture) tour.removeFirst();
        EXPECT_FALSE(tour.isEmpty()) << picture.toStdString();
        return tour;
    }
};

} // namespace

TEST_F(ScreenshotTour, TheNoticeListStepOpensTheLastNoticeThoughItsRowIsBelowTheList)
{
    QList<NotiInfo> notices;
    for (int i = 1; i <= 15; ++i) {
        NotiInfo notice;
        notice.title = QStringLiteral("공지 %1").arg(i);
        notices.append(notice);
    }
    auto& list = show<NotiController>("notiVC", [&](NotiController& s) { s.noti_dict = notices; });
    ASSERT_GT(list.notiTableView->rectForRow({0, 14}).top(), list.notiTableView->height()) << "below the list";

    tourFrom("notice-list").first().act(list);
    auto* notice = topAs<NotiContentController>();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->noti, notices.last());
}

// From the menu to the menu again, as the demo walks: a list longer than the
// screen and a parking answer without a car still make a walk that ends.
TEST_F(ScreenshotTour, WithALongListAndNoCarTheWalkStillEndsAndSaysWhatItPassedBy)
{
    QJsonArray notices;
    for (int i = 1; i <= 15; ++i)
        notices.append(QJsonObject{{"title", QStringLiteral("공지 %1").arg(i)}, {"content", "<p>본문</p>"}});
    gateway.setNotices(notices);
    gateway.answerNext(sandbox::Gateway::parkingRecordsPath,
                       sandbox::Answer::json(QJsonObject{{"content", QJsonArray{}}}));
    ScreenshotWalk::setTour(tourFrom("menu"));
    showMenu(gateway.issueAccessToken());
    ScreenshotWalk walk(*windows.back(), root.filePath("shots"));
    ScreenshotWalk::setTour({});

    ASSERT_TRUE(wait([&] { return log.contains("Screenshots: tour done"); })) << log.lines().join("\n").toStdString();
    EXPECT_EQ(log.lines().filter("Screenshots: skipped"),
              QStringList({"Screenshots: skipped parking-picker: no car to pick",
                           "Screenshots: skipped parking-second-car: no second car"}));
    walk.waitForWrites();
    QStringList names;
    for (const QString& file : walk.savedFiles()) names << QFileInfo(file).completeBaseName().section('-', 1);
    EXPECT_EQ(names, QStringList({"menu", "profile", "menu-from-profile", "notice-list", "notice", "notice-at-its-end",
                                  "notice-list-from-notice", "menu-from-notice-list", "parking", "menu-from-parking"}));
}
