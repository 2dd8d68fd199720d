// Text from outside the app (notice fields, stored profile values, the
// gateway's car-park codes) is shown exactly as received: markup in it is
// neither rendered nor followed, so no file it names is read.
#include "ScreenFixture.h"

#include "NVXMID/CostViewCell.h"
#include "NVXMID/NotiTableViewCell.h"
#include "NVXMID/main_back.h"
#include "NVXMID/main_front.h"

#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

using nvxmid::NotiContentController;
using nvxmid::NotiController;
using nvxmid::NotiInfo;
using sandbox::Gateway;

namespace {

// Checks that text arriving from outside the app lands in labels unchanged and in plain-text
// format. This covers notices in the list and detail screens, the profile screen, both card faces
// and the parking cost cell. Before each test the fixture writes a real 300×300 PNG into a
// temporary directory, so one title points an img tag at a file that exists; another points at
// /dev/zero. Each test builds its screen through the fixture's show helper with these values and
// asserts the literal text and plain format with expectLiteral. It then grabs the widget so
// painting runs, and checks that heights stay under 120 pixels.
class OutsideText : public testsupport::ScreenFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first so the fixture's environment exists before the picture is
        // written.
        ScreenFixture::SetUp();
        // A real picture: shown, it would make its row far taller than a line.
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::red);
        // ASSERT stops the test if the PNG cannot be written; without the file, the picture title
        // would prove nothing about reading local files.
        ASSERT_TRUE(image.save(png, "PNG"));
    }

    // dir is declared before png, so it is constructed first; png's initializer calls dir.filePath
    // and depends on that member order.
    QTemporaryDir dir;
    const QString png = dir.filePath("local.png");
    // The titles as a gateway could send them; /dev/zero, if read, never ends.
    const QStringList titles = {
        "A < B 그리고 C > D",
        "<b>굵게</b> <i>기울임</i> <u>밑줄</u>",
        QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(png).toString()),
        "<img src=\"file:///dev/zero\">",
    };

    // Both the stored text and the format are checked: a label in Qt::AutoText would hold the same
    // string yet render its markup. The ASSERT returns only from this helper, so a null label
    // fails the test while the caller carries on.
    static void expectLiteral(const QLabel* label, const QString& text)
    {
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
    }
};

} // namespace

TEST_F(OutsideText, NoticeTitlesDatesAndAuthorsShowAsReceivedAndRowsStillOpen)
{
    QList<NotiInfo> notices;
    for (const QString& title : titles) {
        NotiInfo notice;
        notice.title = title;
        notice.updateDt = "<b>2024-04-01</b>";
        notice.updateUser = "<i>총무팀</i>";
        notices.append(notice);
    }
    // The lambda fills noti_dict with one notice per title; the rows below are read back by the
    // same index, so row n must show titles[n].
    auto& list = show<NotiController>("notiVC", [&](NotiController& s) { s.noti_dict = notices; });

    for (int row = 0; row < titles.size(); ++row) {
        SCOPED_TRACE(row);
        auto* cell = qobject_cast<nvxmid::NotiTableViewCell*>(list.notiTableView->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        expectLiteral(cell->title_label, titles[row]);
        expectLiteral(cell->update_label, "<b>2024-04-01</b>");
        // Painting is forced here so any image loading happens before the row height is read.
        cell->grab(); // drawn as the user sees it
        EXPECT_LT(list.notiTableView->rectForRow({0, row}).height(), 120) << "no picture inside the row";
    }

    // A tap on the title of a row with markup opens that notice.
    const QRectF frame = list.notiTableView->rectForRow({0, 1});
    // Row 1 holds the bold, italic and underline title; a tap at its centre must still reach the
    // row and open the detail, which then becomes the top controller.
    platform::ui::simulateTap(*list.notiTableView, frame.center());
    auto* detail = topAs<NotiContentController>();
    ASSERT_TRUE(detail);
    expectLiteral(detail->noti_title, titles[1]);
    // The detail prefixes the received date and author with its own captions and keeps the
    // received part literal.
    expectLiteral(detail->updateAt_label, "등록일자 : <b>2024-04-01</b>");
    expectLiteral(detail->updateUser_label, "작성자 : <i>총무팀</i>");
}

TEST_F(OutsideText, NoticeDetailShowsAPictureTagAsItsText)
{
    // Only the two img titles, indices 2 and 3: the local picture and /dev/zero.
    for (const QString& title : titles.mid(2)) {
        NotiInfo notice;
        notice.title = title;
        auto& detail = show<NotiContentController>("notiContent", [&](NotiContentController& s) { s.noti = notice; });
        expectLiteral(detail.noti_title, title);
        detail.grab();
        // A rendered picture would make the size hint at least 300 pixels tall; one line of plain
        // text stays well under 120.
        EXPECT_LT(detail.noti_title->sizeHint().height(), 120);
    }
}

TEST_F(OutsideText, ProfileValuesCardFacesAndCarParkCodesShowAsReceived)
{
    const QString department = "<b>운항본부</b> <img src=\"file:///dev/zero\">";
    // The profile screen reads these stored values when it is created, so they are set before
    // show.
    defaults().set("department", department);
    defaults().set("name", "A < B 그리고 C > D");
    auto& profile = show<nvxmid::UserViewController>("UserVC");
    expectLiteral(profile.groupText, department);
    expectLiteral(profile.userName, "A < B 그리고 C > D");
    profile.grab();

    // Both card faces are built directly at 330×480 and their labels are set by the test, so only
    // the labels' own format is checked here.
    nvxmid::main_front front(QRect(0, 0, 330, 480));
    front.title_label->setText(department);
    expectLiteral(front.title_label, department);
    nvxmid::main_back back(QRect(0, 0, 330, 480));
    back.back_department_text->setText(department);
    expectLiteral(back.back_department_text, department);
    front.grab();
    back.grab();

    const QString code = "<u>HQ</u>-P1";
    // The records answer gives one car whose car-park code carries markup; the cost answer gives
    // one month. The cost cell's area column shows the code the screen queried, not anything from
    // the cost body.
    gateway.answerNext(Gateway::parkingRecordsPath,
                       sandbox::Answer::json(QJsonObject{
                           {"content", QJsonArray{QJsonObject{{"carNumber", "12가 3456"}, {"parkingLotCode", code}}}}}));
    gateway.answerNext(Gateway::parkingCostPath,
                       sandbox::Answer::json(QJsonObject{{"content", QJsonArray{QJsonObject{{"cost", 1}}}}}));
    auto& parking = show<nvxmid::ParkingController>(
        "parkingVC", [&](nvxmid::ParkingController& s) { s.apigeeToken = gateway.issueAccessToken(); });
    // The cell is read only after settle reports that both answers were handled.
    ASSERT_TRUE(settle());
    auto* cell = qobject_cast<nvxmid::CostViewCell*>(parking.costTableView->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    expectLiteral(cell->parkingAreaLabel, code);
}
