// The notice list and the notice: rows in the given order with their console
// lines and automatic heights, a chosen notice with its lines and the plain
// text of its HTML body, and the ways back (list from the notice, menu from
// the list).
#include "ScreenFixture.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/NotiTableViewCell.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

using nvxmid::NotiContentController;
using nvxmid::NotiController;
using nvxmid::NotiInfo;
using nvxmid::NotiTableViewCell;
using platform::ui::IndexPath;

namespace {

NotiInfo notice(std::optional<QString> title, std::optional<QString> updateDt, std::optional<bool> topYn = {})
{
    NotiInfo n;
    n.title = std::move(title);
    n.updateDt = std::move(updateDt);
    n.topYn = topYn;
    return n;
}

class NoticeScreens : public testsupport::ScreenFixture {
protected:
    const QString token = QStringLiteral("gateway-token-for-the-notices");
    const QList<NotiInfo> three = {
        notice("모바일 출입증 앱 업데이트 안내", "2024-04-01 09:30:00", true),
        notice(QString("본사 R&D 동 주차장 공사 안내가 길게 이어지는 제목입니다 ").repeated(4), "2024-03-28", false),
        notice(std::nullopt, std::nullopt),
    };

    NotiController& showList(std::optional<QList<NotiInfo>> list)
    {
        return show<NotiController>("notiVC", [&](NotiController& screen) {
            screen.apigeeToken = token;
            screen.noti_dict = std::move(list);
        });
    }
    static NotiTableViewCell* cell(NotiController& list, int row)
    {
        return qobject_cast<NotiTableViewCell*>(list.notiTableView->cellForRow({0, row}));
    }
    static QStringList rowTitles(NotiController& list)
    {
        QStringList titles;
        for (int row = 0; row < list.notiTableView->numberOfRows(0); ++row)
            titles << (cell(list, row) ? cell(list, row)->title_label->text() : QStringLiteral("<not shown>"));
        return titles;
    }
    // A tap in the middle of the row, through the window.
    void tapRow(NotiController& list, int row)
    {
        const QRectF frame = list.notiTableView->rectForRow({0, row});
        platform::ui::simulateTap(*list.notiTableView,
                                  frame.center() - QPointF(0, list.notiTableView->contentOffset().y()));
    }
};

} // namespace

TEST_F(NoticeScreens, ListShowsOneRowPerNoticeInOrderWithItsConsoleLinesAndHeight)
{
    NotiController& list = showList(three);

    ASSERT_EQ(list.notiTableView->numberOfRows(0), 3);
    EXPECT_EQ(rowTitles(list), QStringList({*three[0].title, *three[1].title, ""}));
    EXPECT_EQ(cell(list, 0)->update_label->text(), "2024-04-01 09:30:00") << "the date as received";
    EXPECT_EQ(cell(list, 2)->update_label->text(), "");
    EXPECT_EQ(cell(list, 0)->title_label->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 16));
    EXPECT_EQ(cell(list, 0)->update_label->font(), *platform::ui::fontNamed("NorvaneSansApp-Regular", 13));
    EXPECT_EQ(cell(list, 0)->reuseIdentifier(), "NotiTableViewCell");
    EXPECT_EQ(list.noti_title->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 20));

    // Two lines per row, title then top flag.
    const QStringList expected = {*three[0].title, "true", *three[1].title, "false", "nil", "nil"};
    EXPECT_EQ(log.lines(), expected);

    // Each row as tall as its content; the long title wraps onto more lines.
    EXPECT_EQ(list.notiTableView->estimatedRowHeight(), 200);
    const double first = list.notiTableView->rectForRow({0, 0}).height();
    EXPECT_LT(first, 200);
    EXPECT_GT(list.notiTableView->rectForRow({0, 1}).height(), first + 20);
}

TEST_F(NoticeScreens, ANeverHandedListShowsNoRowsAndBackReachesAMenuWithTheTokenButNoNotices)
{
    gateway.setNotices({});
    NotiController& list = showList(std::nullopt);
    EXPECT_EQ(list.notiTableView->numberOfRows(0), 0);

    const QString issued = gateway.issueAccessToken();
    list.apigeeToken = issued;
    tap(list.backImg);
    auto* menu = topAs<nvxmid::MenuController>();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->apigeeToken, issued);
    EXPECT_EQ(menu->modalTransitionStyle(), platform::ui::ModalTransitionStyle::CoverVertical);
    EXPECT_TRUE(menu->noti_dict.isEmpty());
    EXPECT_TRUE(log.contains("back 클릭"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(gateway.requests(sandbox::Gateway::noticeListPath).size(), 1) << "the menu asks again";
}

TEST_F(NoticeScreens, TheSecondOfThreeOpensItsNoticeAndBackShowsTheSameThreeRows)
{
    QList<NotiInfo> notices = three;
    notices[1].updateUser = "시설관리팀";
    notices[1].content = "<p>R&amp;D 동 <b>B2 구역</b> 공사</p><p>대체 구역: B3<br>문의: 총무팀</p>";
    NotiController& list = showList(notices);

    tapRow(list, 1);
    auto* detail = topAs<NotiContentController>();
    ASSERT_TRUE(detail);
    EXPECT_FALSE(list.notiTableView->indexPathForSelectedRow()) << "deselected";
    EXPECT_EQ(detail->presentingViewController(), &list);
    EXPECT_EQ(detail->modalTransitionStyle(), platform::ui::ModalTransitionStyle::CoverVertical);
    EXPECT_EQ(detail->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(detail->apigeeToken, token);
    EXPECT_EQ(detail->noti_dict, notices);
    EXPECT_EQ(detail->noti, notices[1]);

    EXPECT_EQ(detail->noti_title->text(), *notices[1].title);
    EXPECT_EQ(detail->updateAt_label->text(), "등록일자 : 2024-03-28");
    EXPECT_EQ(detail->updateUser_label->text(), "작성자 : 시설관리팀");
    EXPECT_EQ(detail->content_txt->text(), "R&D 동 B2 구역 공사\n대체 구역: B3\n문의: 총무팀");
    EXPECT_FALSE(detail->content_txt->isEditable());
    EXPECT_FALSE(detail->content_txt->isSelectable());
    EXPECT_EQ(detail->content_txt->font(), *platform::ui::fontNamed("NorvaneSansApp-Regular", 14));
    const auto line = nvxmid::borderLayers(detail->title_layout);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0]->frame(),
              QRectF(0, detail->title_layout->height() - 0.5, detail->title_layout->width(), 0.5));
    EXPECT_EQ(line[0]->color(), QColor(0x13, 0x13, 0x13));

    // Back: a new list from the list the notice carried, at its top.
    tap(detail->back_btn);
    auto* again = topAs<NotiController>();
    ASSERT_TRUE(again);
    EXPECT_NE(again, &list);
    EXPECT_EQ(again->presentingViewController(), detail);
    EXPECT_EQ(again->apigeeToken, token);
    EXPECT_EQ(rowTitles(*again), QStringList({*notices[0].title, *notices[1].title, ""}));
    EXPECT_EQ(again->notiTableView->contentOffset(), QPointF(0, 0));
}

TEST_F(NoticeScreens, ANoticeWithoutDateAuthorOrBodyShowsTheBarePrefixesAndNothingElse)
{
    NotiController& list = showList(three);
    tapRow(list, 2);
    auto* detail = topAs<NotiContentController>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->noti_title->text(), "");
    EXPECT_EQ(detail->updateAt_label->text(), "등록일자 : ");
    EXPECT_EQ(detail->updateUser_label->text(), "작성자 : ");
    EXPECT_EQ(detail->content_txt->text(), "");
}

TEST_F(NoticeScreens, ALongBodyScrollsByWheelDragAndKeysButIsNeitherSelectableNorEditable)
{
    NotiInfo notice;
    notice.title = "긴 공지";
    for (int i = 1; i <= 81; ++i) notice.content = notice.content.value_or("") + QStringLiteral("<p>문단 %1</p>").arg(i);
    auto& detail = show<NotiContentController>("notiContent", [&](NotiContentController& s) { s.noti = notice; });
    platform::ui::TextView& body = *detail.content_txt;
    QScrollBar& bar = *body.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0) << "the body is longer than its view";
    QWidget& viewport = *body.viewport();
    const QPoint middle = viewport.rect().center();

    QWheelEvent wheel(middle, viewport.mapToGlobal(QPointF(middle)), {}, {0, -240}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&viewport, &wheel);
    EXPECT_GT(bar.value(), 0) << "the wheel scrolls";

    bar.setValue(0);
    QTest::mousePress(&viewport, Qt::LeftButton, {}, middle);
    QTest::mouseMove(&viewport, middle - QPoint(0, 150));
    QTest::mouseRelease(&viewport, Qt::LeftButton, {}, middle - QPoint(0, 150));
    EXPECT_EQ(bar.value(), 150) << "dragging the text up scrolls down";
    EXPECT_FALSE(body.textCursor().hasSelection());
    QTest::mouseDClick(&viewport, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(body.textCursor().hasSelection());

    EXPECT_NE(body.focusPolicy(), Qt::NoFocus) << "keys can reach it";
    QTest::keyClick(&body, Qt::Key_End);
    EXPECT_EQ(bar.value(), bar.maximum()) << "the end of the notice can be reached";
    QTest::keyClick(&body, Qt::Key_PageUp);
    EXPECT_LT(bar.value(), bar.maximum());
    QTest::keyClick(&body, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&body, "x");
    EXPECT_FALSE(body.textCursor().hasSelection());
    EXPECT_TRUE(body.text().startsWith("문단 1\n문단 2\n")) << "typing changes nothing";
    EXPECT_TRUE(body.text().endsWith("문단 81"));
}

// Keys pressed as soon as a notice opens (through the window, as the user's
// are) move its body: nothing has to be clicked first.
TEST_F(NoticeScreens, TheBodyTakesTheKeysAsSoonAsTheNoticeAppears)
{
    QList<NotiInfo> notices = three;
    QString body;
    for (int i = 1; i <= 81; ++i) body += QStringLiteral("<p>문단 %1</p>").arg(i);
    notices[0].content = body;
    NotiController& list = showList(notices);
    tapRow(list, 0);
    auto* detail = topAs<NotiContentController>();
    ASSERT_TRUE(detail);
    QScrollBar& bar = *detail->content_txt->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);

    QWindow* window = detail->window()->windowHandle();
    QTest::keyClick(window, Qt::Key_End);
    EXPECT_EQ(bar.value(), bar.maximum());
    QTest::keyClick(window, Qt::Key_Home);
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_GT(bar.value(), 0);
    const int paged = bar.value();
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_GT(bar.value(), paged);
}

TEST_F(NoticeScreens, ALongTitleTakesTheLinesItNeedsAndALongAuthorEndsInAnEllipsis)
{
    NotiInfo notice;
    notice.title = QString("본사 R&D 동 주차장 공사 안내가 길게 이어지는 제목입니다 ").repeated(5);
    notice.updateDt = "2024-03-28";
    notice.updateUser = QString("시설관리팀 주차장 운영 담당 ").repeated(6);
    auto& detail = show<NotiContentController>("notiContent", [&](NotiContentController& s) { s.noti = notice; });

    QLabel& title = *detail.noti_title;
    EXPECT_GE(title.height(), title.heightForWidth(title.width())) << "no line of the title is cut";
    EXPECT_GT(title.height(), 3 * title.fontMetrics().lineSpacing());
    EXPECT_GE(detail.updateAt_label->y(), title.geometry().bottom());
    EXPECT_GE(detail.updateUser_label->y(), detail.updateAt_label->geometry().bottom());
    EXPECT_LE(detail.updateUser_label->geometry().bottom(), detail.title_layout->height());
    EXPECT_GE(detail.content_txt->y(), detail.title_layout->geometry().bottom());
    EXPECT_EQ(detail.content_txt->geometry().bottom(), 815) << "the body keeps its bottom edge";
    const auto line = nvxmid::borderLayers(detail.title_layout);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0]->frame().top(), detail.title_layout->height() - 0.5) << "the line under the whole title";

    const QString author = platform::ui::displayedText(*detail.updateUser_label);
    EXPECT_TRUE(author.startsWith("작성자 : 시설관리팀")) << author.toStdString();
    EXPECT_TRUE(author.endsWith(QChar(0x2026))) << author.toStdString();
    EXPECT_EQ(detail.updateUser_label->text(), "작성자 : " + *notice.updateUser) << "the text itself is whole";
    EXPECT_EQ(platform::ui::displayedText(*detail.updateAt_label), "등록일자 : 2024-03-28");
}

// A title with a word wider than its line (an address) wraps inside the word,
// in the list and in the notice; a row is as tall as the lines it draws; a
// title longer than the notice has room for shows its start and ends in an
// ellipsis above the date line. A line break in the author shows as a space.
TEST_F(NoticeScreens, LongTitlesWrapInsideLongWordsAndShowTheirStartWhenTheyCannotFit)
{
    const QString address = "https://intranet.nvx-air.example/notices/2024/security/access-control/mobile-card-guide";
    const QString withAddress = "출입 통제 안내 " + address;
    const QString endless = QString("격납고 출입 통제 구역 변경 안내 ").repeated(54);
    // The lines a label draws, each within its width.
    auto expectLinesWithin = [](const QLabel& label) {
        const QStringList lines = platform::ui::displayedText(label).split('\n');
        for (const QString& line : lines)
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line.trimmed()), label.contentsRect().width())
                << line.toStdString();
        return lines;
    };

    NotiController& list = showList(QList<NotiInfo>{notice(withAddress, "2024-04-02"), notice(endless, "2024-04-01")});
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        NotiTableViewCell* shown = cell(list, row);
        ASSERT_TRUE(shown);
        QLabel& title = *shown->title_label;
        const QStringList lines = expectLinesWithin(title);
        EXPECT_GT(lines.size(), 2);
        EXPECT_EQ(lines.join(""), title.text()) << "the list shows the whole title";
        EXPECT_LE(title.geometry().right(), shown->width());
        EXPECT_GE(title.height(), lines.size() * title.fontMetrics().height()) << "no line cut";
        EXPECT_GE(shown->update_label->y(), title.geometry().bottom());
        EXPECT_LE(shown->update_label->geometry().bottom(), shown->height()) << "the row holds what it draws";
    }

    NotiInfo withBreak = notice(withAddress, "2024-04-02");
    withBreak.updateUser = "줄바꿈 작성자\n둘째 줄";
    auto& detail = show<NotiContentController>("notiContent", [&](NotiContentController& s) { s.noti = withBreak; });
    EXPECT_EQ(expectLinesWithin(*detail.noti_title).join(""), withAddress);
    EXPECT_EQ(platform::ui::displayedText(*detail.updateUser_label), "작성자 : 줄바꿈 작성자 둘째 줄");

    auto& cut = show<NotiContentController>("notiContent",
                                            [&](NotiContentController& s) { s.noti = notice(endless, "2024-04-01"); });
    QLabel& title = *cut.noti_title;
    const QStringList lines = expectLinesWithin(title);
    EXPECT_TRUE(endless.startsWith(lines.first())) << "its start shows";
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_LE(lines.size() * title.fontMetrics().height(), title.height()) << "whole lines only";
    EXPECT_GE(cut.updateAt_label->y(), title.geometry().bottom());
    EXPECT_GE(cut.content_txt->height(), 120) << "the body keeps room to be read";
}

TEST(NoticeBody, HtmlBecomesItsPlainTextAndLoadsNothing)
{
    const std::pair<QString, QString> cases[] = {
        {"R&amp;D &lt;B2&gt;", "R&D <B2>"},
        {"<p>첫째 <b>굵게</b> <i>기울임</i></p><p>둘째<br>셋째</p>", "첫째 굵게 기울임\n둘째\n셋째"},
        {"<div>a</div><div>b</div>", "a\nb"},
        {"one\ntwo   three", "one two three"},
        {"", ""},
        {QString(QChar(0xD800)) + "lone surrogate", ""},
    };
    for (const auto& [html, text] : cases)
        EXPECT_EQ(nvxmid::htmlToAttributedString(html)->toPlainText(), text) << html.toStdString();

    // Whatever comes before the text, the text a browser shows appears, and
    // only that: script and style contents and the title stay hidden.
    const std::pair<QString, QString> before[] = {
        {R"(<link rel="stylesheet" href="https://cdn.example/notice.css"><p>본문</p>)", "본문"},
        {R"(<p>앞</p><LINK rel=stylesheet href="a>b.css"><p>뒤</p>)", "앞\n뒤"},
        {R"(<meta charset="utf-8"><base href="https://x.example/"><style>p { color: red }</style>)"
         R"(<script>var tag = "<b>";</script><p>본문</p>)",
         "본문"},
        {R"(<html><head><link rel="stylesheet" href="x.css"></head><body><p>본문</p></body></html>)", "본문"},
        {R"(<head><title>제목</title><link rel="stylesheet" href="x.css"><p>본문</p><p>둘째</p>)", "본문\n둘째"},
        {R"(<head><meta charset="utf-8">본문)", "본문"},
        {R"(<!-- <link> --><p>본문</p>)", "본문"},
        {R"(<p>본문</p><head><p>둘째</p>)", "본문\n둘째"},
    };
    for (const auto& [html, text] : before)
        EXPECT_EQ(nvxmid::htmlToAttributedString(html)->toPlainText(), text) << html.toStdString();

    // An image or style sheet the body names is never read, here a real file.
    QTemporaryDir dir;
    const QString png = dir.filePath("secret.png");
    QImage(4, 4, QImage::Format_RGB32).save(png, "PNG");
    const auto document = nvxmid::htmlToAttributedString(
        QStringLiteral("<html><head><link rel=\"stylesheet\" href=\"%1\"></head>"
                       "<body><img src=\"%1\">text</body></html>")
            .arg(QUrl::fromLocalFile(png).toString()));
    EXPECT_EQ(document->toPlainText().trimmed(), QString(QChar::ObjectReplacementCharacter) + "text");
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(png)).isValid());
}
