// The menu: its set-up, the notice request and how answers of every shape
// fill (or do not fill) its list, and where each of its four entries leads.
#include "ScreenFixture.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/NotiTableViewCell.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Font.h"
#include "platform/ui/Snapshot.h"

#include <QAbstractButton>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

using nvxmid::MenuController;
using nvxmid::NotiInfo;
using platform::ui::ModalPresentationStyle;
using platform::ui::ModalTransitionStyle;

namespace {

class MenuScreen : public testsupport::ScreenFixture {};

platform::http::DataResponse answer(const QByteArray& body)
{
    platform::http::DataResponse response;
    response.statusCode = 200;
    response.body = body;
    return response;
}

} // namespace

TEST(MenuStoryboard, TheMainStoryboardHoldsTheMenuAndTheScreensItOpens)
{
    const auto board = platform::ui::Storyboard::named(nvxmid::mainStoryboard());
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->instantiateViewController<nvxmid::MenuController>("MenuListVC"));
    EXPECT_TRUE(board->instantiateViewController<nvxmid::UserViewController>("UserVC"));
    EXPECT_TRUE(board->instantiateViewController<nvxmid::NotiController>("notiVC"));
    EXPECT_TRUE(board->instantiateViewController<nvxmid::NotiContentController>("notiContent"));
    EXPECT_TRUE(board->instantiateViewController<nvxmid::ParkingController>("parkingVC"));
}

TEST_F(MenuScreen, AsksForTheMobileNoticesAndHandsThemToTheListInAnswerOrder)
{
    const QString token = gateway.issueAccessToken();
    MenuController& menu = showMenu(token);
    ASSERT_TRUE(settle());

    const auto sent = gateway.requests(sandbox::Gateway::noticeListPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query.query(), "noticeType=MOBILE");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token.toUtf8());

    const QJsonArray fixture = sandbox::Gateway::fixtureNotices();
    ASSERT_EQ(menu.noti_dict.size(), fixture.size());
    for (qsizetype i = 0; i < fixture.size(); ++i)
        EXPECT_EQ(menu.noti_dict[i], NotiInfo::fromJson(fixture[i].toObject())) << i;
    EXPECT_EQ(menu.noti_dict[0].title, "모바일 출입증 앱 업데이트 안내");
    EXPECT_EQ(menu.noti_dict[0].topYn, true);
    EXPECT_EQ(menu.noti_dict[0].id, 103);
    EXPECT_FALSE(menu.noti_dict[0].nextID) << "null is absent";
    EXPECT_FALSE(menu.noti_dict[2].updateDt);

    // Set-up: a bottom border under each entry, the fonts, white.
    for (QWidget* entry : {menu.userview.data(), menu.notiview.data(), menu.parkingview.data()}) {
        const auto borders = nvxmid::borderLayers(entry);
        ASSERT_EQ(borders.size(), 1u);
        EXPECT_EQ(borders[0]->frame(), QRectF(0, entry->height() - 1.0, entry->width(), 1.0));
        EXPECT_EQ(borders[0]->color(), QColor(0xf0, 0xf0, 0xf0));
    }
    EXPECT_EQ(menu.baro_label->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 20));
    EXPECT_EQ(menu.noti_label->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 16));
    EXPECT_EQ(menu.backgroundColor(), QColor(Qt::white));

    // The notices entry: the list, over the menu, with the token and every notice.
    tap(menu.notiview);
    auto* list = topAs<nvxmid::NotiController>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->presentingViewController(), &menu);
    EXPECT_EQ(list->modalTransitionStyle(), ModalTransitionStyle::CoverVertical);
    EXPECT_EQ(list->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(list->apigeeToken, token);
    EXPECT_EQ(list->noti_dict, menu.noti_dict);
}

TEST_F(MenuScreen, AnswersKeepOnlyObjectsAndFieldsOfTheirOwnType)
{
    struct Case {
        const char* what;
        QByteArray body;
        QList<NotiInfo> notices;
        bool logged;
    };
    NotiInfo titled;
    titled.title = "점검";
    titled.id = 7;
    NotiInfo typed;
    typed.title = "제목";
    typed.updateUser = "총무팀";
    const Case cases[] = {
        {"object, bare number, empty object", R"({"content":[{"title":"점검","id":7},42,{}]})", {titled, NotiInfo{}},
         false},
        {"id as text, topYn as text, fraction", R"({"content":[{"id":"7","topYn":"Y","rowNum":1.5,"title":"제목",)"
                                                R"("updateUser":"총무팀","prevID":null}]})",
         {typed}, false},
        {"empty content", R"({"content":[]})", {}, false},
        {"no content", R"({"totalCount":3})", {}, false},
        {"null content", R"({"content":null})", {}, false},
        {"content an object", R"({"content":{"title":"x"}})", {}, false},
        {"top-level array", R"([{"title":"x"}])", {}, false},
        {"no body", "", {}, false},
        {"not JSON", "<html>", {}, true},
    };
    for (const Case& c : cases) {
        MenuController menu;
        log.clear();
        menu.handleNoticeList(answer(c.body));
        EXPECT_EQ(menu.noti_dict, c.notices) << c.what;
        EXPECT_EQ(log.lines().size(), c.logged ? 1 : 0) << c.what;
    }
}

TEST_F(MenuScreen, WithNoNoticesARejectionOrNoAnswerYetTheEntryShowsTheSheet)
{
    const QString token = gateway.issueAccessToken();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool waitForAnswer;
        int lines;
    };
    const Case cases[] = {
        {"empty list", [&] { gateway.setNotices({}); }, true, 0},
        {"401", [&] { gateway.answerNext(sandbox::Gateway::noticeListPath, {401}); }, true, 1},
        {"before the answer", [&] { gateway.setNotices(sandbox::Gateway::fixtureNotices()); }, false, 0},
    };
    for (const Case& c : cases) {
        c.arrange();
        MenuController& menu = showMenu(token);
        if (c.waitForAnswer) {
            ASSERT_TRUE(settle()) << c.what;
        }
        EXPECT_TRUE(menu.noti_dict.isEmpty()) << c.what;
        EXPECT_EQ(log.lines().size(), c.lines) << c.what << ": " << log.lines().join('|').toStdString();

        tap(menu.notiview);
        auto* sheet = topAs<platform::ui::AlertController>();
        ASSERT_TRUE(sheet) << c.what;
        EXPECT_EQ(sheet->preferredStyle(), platform::ui::AlertController::Style::ActionSheet);
        EXPECT_EQ(sheet->title(), "공지사항 안내");
        EXPECT_EQ(sheet->message(), "공지된 내용이 없습니다.");
        ASSERT_EQ(sheet->actions().size(), 1u);
        EXPECT_EQ(sheet->actions()[0].title(), "확인");
        EXPECT_EQ(sheet->actions()[0].style(), platform::ui::AlertAction::Style::Default);
        sheet->button("확인")->click();
        EXPECT_EQ(top(), &menu) << "the sheet closes and the menu stays";

        // An answer that comes after the tap still fills the list.
        if (!c.waitForAnswer) {
            ASSERT_TRUE(settle());
            EXPECT_EQ(menu.noti_dict.size(), sandbox::Gateway::fixtureNotices().size());
        }
        log.clear();
    }
}

TEST_F(MenuScreen, WithoutATokenNothingIsSentAndTheEntriesStillLeadOn)
{
    MenuController& menu = showMenu(std::nullopt);

    // The profile, with the absent token handed on.
    tap(menu.userview);
    auto* profile = topAs<nvxmid::UserViewController>();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->modalTransitionStyle(), ModalTransitionStyle::CoverVertical);
    EXPECT_EQ(profile->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_FALSE(profile->apigeeToken);
    EXPECT_EQ(profile->presentingViewController(), &menu);
    EXPECT_TRUE(log.contains("user 클릭"));

    // Back on a fresh menu: the card screen, fading in, set up afresh.
    MenuController& second = showMenu(std::nullopt);
    tap(second.backimg);
    auto* home = topAs<nvxmid::MainController>();
    ASSERT_TRUE(home);
    EXPECT_EQ(home->modalTransitionStyle(), ModalTransitionStyle::CrossDissolve);
    EXPECT_EQ(home->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_TRUE(log.contains("back 클릭"));

    // Parking, with the absent token; a screen of another class there: nothing.
    MenuController& third = showMenu(std::nullopt);
    tap(third.parkingview);
    auto* parking = topAs<nvxmid::ParkingController>();
    ASSERT_TRUE(parking);
    EXPECT_EQ(parking->modalTransitionStyle(), ModalTransitionStyle::CoverVertical);
    EXPECT_FALSE(parking->apigeeToken);
    EXPECT_TRUE(log.contains("주차 클릭"));
    board->addScene("parkingVC", [] { return std::make_unique<platform::ui::ViewController>(); });
    MenuController& fourth = showMenu(std::nullopt);
    tap(fourth.parkingview);
    EXPECT_EQ(top(), &fourth);

    EXPECT_EQ(platform::http::HttpClient::shared().pendingCount(), 0);
    EXPECT_TRUE(gateway.requests(sandbox::Gateway::noticeListPath).isEmpty());
}

TEST_F(MenuScreen, AnAnswerForAMenuThatIsGoneIsDropped)
{
    const QString token = gateway.issueAccessToken();
    showMenu(token);
    windows.clear();
    // A later menu's answer comes after the first one's, which finds no menu
    // to take it (AddressSanitizer would see a use after free).
    ASSERT_TRUE(wait([&] { return gateway.requests(sandbox::Gateway::noticeListPath).size() == 1; }));
    MenuController& later = showMenu(token);
    ASSERT_TRUE(settle());
    EXPECT_EQ(later.noti_dict.size(), sandbox::Gateway::fixtureNotices().size());
}

// The labels' text colours, as drawn on the screens the menu leads to and
// back, where each screen lies over the one before it.
TEST_F(MenuScreen, TitlesAndEntriesAreDrawnInTheirColoursOnEveryScreenOfTheWay)
{
    MenuController& menu = showMenu(gateway.issueAccessToken());
    windows.back()->setOverrideUserInterfaceStyle(platform::ui::UserInterfaceStyle::Light); // as the app's scene does
    ASSERT_TRUE(settle());
    tap(menu.notiview);
    auto* list = topAs<nvxmid::NotiController>();
    ASSERT_TRUE(list);
    tap(list->backImg);
    auto* again = topAs<MenuController>();
    ASSERT_TRUE(again);
    const auto* cell = qobject_cast<nvxmid::NotiTableViewCell*>(list->notiTableView->cellForRow({0, 0}));
    ASSERT_TRUE(cell);

    const QColor blue(0x00, 0x2F, 0x87), black(0x13, 0x13, 0x13), grey(0x6b, 0x6b, 0x6b);
    const std::pair<QWidget*, QColor> cases[] = {
        {menu.baro_label, blue},   {menu.user_label, black},   {list->noti_title, blue},
        {cell->title_label, black}, {cell->update_label, grey}, {again->baro_label, blue},
    };
    for (const auto& [label, colour] : cases) {
        const QImage drawn = platform::ui::snapshot(*label);
        bool found = false;
        for (int y = 0; y < drawn.height() && !found; ++y)
            for (int x = 0; x < drawn.width() && !found; ++x) found = drawn.pixelColor(x, y).rgb() == colour.rgb();
        EXPECT_TRUE(found) << label->objectName().toStdString() << " in " << colour.name().toStdString();
    }
}
