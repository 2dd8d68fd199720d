// Pictures of the home screen, both pages of the card, for people to look
// at: written as PNG files into $NVX_SCREENSHOT_DIR when it is set.
#include "HomeScreenFixture.h"

#include "platform/ui/Snapshot.h"

#include <QDir>

using nvxmid::MainController;
using sandbox::Gateway;

namespace {

class HomeScreenSnapshot : public testsupport::HomeScreenFixture {
protected:
    // Both pages of the screen in its window; saved when asked for.
    std::pair<QImage, QImage> pictures(MainController& home, const QString& name)
    {
        platform::ui::Window& window = *windows.back();
        const QImage front = platform::ui::snapshot(window);
        home.scollView->setContentOffset(QPointF(home.scollView->width(), 0));
        const QImage back = platform::ui::snapshot(window);
        const QString folder = qEnvironmentVariable("NVX_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(QDir().mkpath(folder));
            EXPECT_TRUE(front.save(folder + "/home-" + name + "-front.png"));
            EXPECT_TRUE(back.save(folder + "/home-" + name + "-back.png"));
        }
        return {front, back};
    }
};

} // namespace

TEST_F(HomeScreenSnapshot, BothPagesOfEmployeeAndPartnerCards)
{
    for (const QString& email : {Gateway::employeeWithPhoto, Gateway::partnerWithPhoto}) {
        SCOPED_TRACE(email.toStdString());
        defaults().remove("downloadURL"); // the two people share the download address
        MainController& home = presentAndSettle(email);
        ASSERT_TRUE(home.frontView->profile_img->image().has_value());
        const auto [front, back] = pictures(home, email.section('@', 0, 0));
        EXPECT_EQ(front.size(), platform::ui::Window::phoneSize);
        EXPECT_NE(front, back);
    }
}
