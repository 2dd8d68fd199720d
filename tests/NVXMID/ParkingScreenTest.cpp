// The parking screen driven through the sandbox gateway over TLS: the cars in
// the field and the picker, the monthly charges in the table as each car is
// chosen, the answers it ignores or only logs, the requests it sends (and
// does not send), its set-up and the way back to the menu.
#include "ScreenFixture.h"

#include "NVXMID/CostViewCell.h"
#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/ParkingController.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using nvxmid::CostInfo;
using nvxmid::CostViewCell;
using nvxmid::ParkingController;
using platform::ui::IndexPath;
using platform::ui::PickerView;
using sandbox::Gateway;

namespace {

// One table row as the cell shows it: month, days, car park, charge, check box.
using Row = QStringList;

// Drives the parking screen end to end against the sandbox gateway, with content wrapping an array
// as the body's content field. The fixture stores an employee number and presents the screen from
// the storyboard with or without a gateway token. It then waits with settle until queued answers
// are handled. The records request goes out when the view loads. Its first car fills the text
// field and all cars fill the picker, and a cost request follows when that first car has a
// car-park code. Each car chosen through choose sends another cost request, whose months are
// appended to cost_list and the table rather than replacing them. Helpers read back rows, areas
// and the gateway's record of received cost requests.
sandbox::Answer content(const QJsonArray& elements) { return sandbox::Answer::json(QJsonObject{{"content", elements}}); }

class ParkingScreen : public testsupport::ScreenFixture {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        // sabun is the stored employee number, which the screen sends as employeeNumber in both
        // requests; one test removes it to check the empty case.
        defaults().set("sabun", "12345");
    }

    // The screen as the menu presents it, with the gateway token, in a window
    // of its own; its view loads (and the records request goes out) at once.
    ParkingController& present(std::optional<QString> token)
    {
        // std::nullopt presents the screen without a token, the case in which it must send
        // nothing.
        return show<ParkingController>("parkingVC", [&](ParkingController& screen) { screen.apigeeToken = token; });
    }
    // The gateway records each token it issues; the first test compares the Authorization header
    // with the last one.
    ParkingController& presentWithToken() { return present(gateway.issueAccessToken()); }

    // Sends a request of the test's own and waits for its answer, which comes
    // after the answers to anything the screen sent before.
    bool roundTrip()
    {
        std::optional<platform::http::DataResponse> probe;
        platform::http::Request request;
        request.url = gateway.host() + Gateway::parkingRecordsPath;
        // The probe goes through the same shared client to the records path. Tests that expect no
        // traffic judge absence only after it returns, and the probe itself counts as one records
        // request.
        platform::http::HttpClient::shared().request(request, [&](const auto& r) { probe = r; });
        return wait([&] { return probe.has_value(); });
    }

    // Counts every request the gateway received on the cost path, including those whose answers
    // failed.
    qsizetype costRequests() const { return gateway.requests(Gateway::parkingCostPath).size(); }

    // Opens the picker by touching the car field and touches the car's row.
    void choose(ParkingController& screen, int car)
    {
        // Tapping the field makes it first responder, which shows the picker set as its inputView;
        // that picker exists only once the records answer listed cars.
        tap(screen.carNumberTextField);
        auto* picker = picker_(screen);
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isVisible());
        // The tap lands on the centre of the car's row in component 0; as the first test shows,
        // this selects the car and closes the picker.
        platform::ui::simulateTap(*picker, QPointF(picker->rectForRow(car, 0).center()));
    }
    static PickerView* picker_(ParkingController& screen)
    {
        // Null when the field has no input view, as after a records answer without a usable car.
        return qobject_cast<PickerView*>(screen.carNumberTextField->inputView());
    }

    static QList<Row> visibleRows(ParkingController& screen)
    {
        QList<Row> rows;
        // Reads the cells currently on screen in table order; the last column is the check box's
        // image name rather than text.
        for (auto* cell : screen.costTableView->visibleCells()) {
            auto* cost = qobject_cast<CostViewCell*>(cell);
            rows.append(Row{cost->monthLabel->text(), cost->usedDayLabel->text(), cost->parkingAreaLabel->text(),
                            cost->costLabel->text(), cost->checkBox->imageName()});
        }
        return rows;
    }
    static QStringList areas(const ParkingController& screen)
    {
        QStringList out;
        // A month without a car park shows as "-" so a missing area stands out in the comparison.
        for (const CostInfo& month : screen.cost_list) out << month.parkingArea.value_or("-");
        return out;
    }
};

TEST_F(ParkingScreen, ShowsTheFirstCarAndItsChargesThenAddsEachChosenCarsCharges)
{
    ParkingController& screen = presentWithToken();
    ASSERT_TRUE(settle());

    // With no answer queued, the gateway's stock records answer gives three cars; the first is
    // shown, centred horizontally.
    EXPECT_EQ(screen.carNumberTextField->text(), "12가 3456");
    EXPECT_EQ(screen.carNumberTextField->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    PickerView* picker = picker_(screen);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->numberOfRowsInComponent(0), 3);
    EXPECT_EQ(picker->titleShown(2, 0), "56다 7890");

    const auto records = gateway.requests(Gateway::parkingRecordsPath);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].query.queryItemValue("employeeNumber"), "12345");
    const auto costs = gateway.requests(Gateway::parkingCostPath);
    ASSERT_EQ(costs.size(), 1);
    // rawQuery compares the exact encoded string: fixed driverType and lateType values, the stored
    // employee number and the first car's car-park code.
    EXPECT_EQ(costs[0].rawQuery, "driverType=MEM&employeeNumber=12345&lateType=NOR&parkingLotCode=HQ-P1");
    // Both requests carry the same bearer token, the one issued when the screen was presented.
    EXPECT_EQ(costs[0].header("Authorization"), records[0].header("Authorization"));
    EXPECT_EQ(costs[0].header("Authorization"), "Bearer " + gateway.issuedAccessTokens().last().toUtf8());

    // The first two console lines are the records URL and the employee-number line; the month and
    // charge lines follow as the cost answer is handled.
    EXPECT_EQ(log.lines().mid(0, 2),
              QStringList({gateway.host() + Gateway::parkingRecordsPath, "주차 사번 :12345"}));
    EXPECT_TRUE(log.lines().contains("주차비 월 2023.11"));
    EXPECT_TRUE(log.contains("주차비 : {\"carNumber\":\"12가 3456\",\"cost\":150000,"));

    // The six months, charges in plain digits, the check box on the second row only.
    const QList<Row> firstCar = {
        {"2023.11", "21", "HQ-P1", "150000", "checkbox"},  {"2023.12", "19", "HQ-P1", "150000", "checkbox_checked"},
        {"2024.1", "22", "HQ-P1", "150000", "checkbox"},   {"2024.2", "16", "HQ-P1", "120000", "checkbox"},
        {"2024.3", "20", "HQ-P1", "150000", "checkbox"},   {"2024.4", "9", "HQ-P1", "75000", "checkbox"},
    };
    EXPECT_EQ(visibleRows(screen), firstCar);

    // The second car: shown, the picker closed, its three months appended.
    choose(screen, 1);
    // The field changes at once on choosing, but the cost answer arrives only after settle, so
    // rows are compared after it.
    EXPECT_EQ(screen.carNumberTextField->text(), "34나 5678");
    EXPECT_FALSE(screen.carNumberTextField->isFirstResponder());
    EXPECT_FALSE(picker->isVisible());
    ASSERT_TRUE(settle());
    // The first car's six rows stay ahead of the second car's three months, each showing its own
    // car park.
    QList<Row> both = firstCar;
    both += QList<Row>{{"2024.2", "12", "HGR-P2", "60000", "checkbox"},
                       {"2024.3", "11", "HGR-P2", "55000", "checkbox"},
                       {"2024.4", "8", "HGR-P2", "40000", "checkbox"}};
    EXPECT_EQ(visibleRows(screen), both);

    // The first car again: its months once more. The car without a car park
    // is shown but asks for nothing.
    choose(screen, 0);
    ASSERT_TRUE(settle());
    // 6 + 3 + 6: choosing the first car again appends its six months a second time, so entries 9
    // to 14 are all HQ-P1.
    EXPECT_EQ(screen.cost_list.size(), 15);
    EXPECT_EQ(areas(screen).mid(9), QStringList(6, "HQ-P1"));
    choose(screen, 2);
    EXPECT_EQ(screen.carNumberTextField->text(), "56다 7890");
    ASSERT_TRUE(settle());
    // Three cost requests in all: the first car at load, the second car, and the first car again;
    // the car without a car park adds none.
    EXPECT_EQ(costRequests(), 3);
    EXPECT_EQ(screen.parking_list.size(), 3);
}

TEST_F(ParkingScreen, RecordsAnswersWithoutACarLeaveTheScreenEmpty)
{
    struct Case {
        const char* name;
        sandbox::Answer answer;
        QString line; // a console line it writes besides the two of the request; empty: none
        bool listsNoCar = false; // the field says so
    };
    // listsNoCar is true only where content is an array, even one holding no objects; every other
    // shape leaves the placeholder blank.
    const Case cases[] = {
        {"no cars", content({}), {}, true},
        {"no content", sandbox::Answer::json(QJsonObject{{"contentCnt", 0}}), {}},
        {"content null", sandbox::Answer(200, R"({"content": null})"), {}},
        {"content of no objects", content({1, "car", QJsonArray{}}), {}, true},
        {"a top-level array", sandbox::Answer::json(QJsonArray{QJsonObject{{"carNumber", "x"}}}), {}},
        {"an empty body", sandbox::Answer(200, ""), {}},
        {"not JSON", sandbox::Answer(200, "<html>", "text/html"), "illegal value"},
        {"a 401", sandbox::Answer(401, R"({"error":"invalid_token"})"), "401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so mid(2) below skips exactly the two lines written
        // for the records request.
        log.clear();
        gateway.answerNext(Gateway::parkingRecordsPath, c.answer);
        ParkingController& screen = presentWithToken();
        // This is read before settle: while the answer is pending, the placeholder stays empty.
        EXPECT_EQ(screen.carNumberTextField->placeholderText(), "") << "nothing is said while the cars load";
        ASSERT_TRUE(settle());
        EXPECT_EQ(screen.carNumberTextField->text(), "");
        EXPECT_EQ(screen.carNumberTextField->placeholderText(), c.listsNoCar ? "등록된 차량이 없습니다" : "");
        // Without a car, no picker is attached and no cost request goes out.
        EXPECT_EQ(screen.carNumberTextField->inputView(), nullptr);
        EXPECT_EQ(costRequests(), 0);
        EXPECT_TRUE(screen.parking_list.isEmpty());
        EXPECT_EQ(screen.costTableView->numberOfRows(0), 0);
        const QStringList extra = log.lines().mid(2);
        // Only the non-JSON body and the 401 add a line, and its expected text is matched
        // regardless of case.
        if (c.line.isEmpty()) {
            EXPECT_TRUE(extra.isEmpty()) << extra.join('\n').toStdString();
        } else {
            ASSERT_EQ(extra.size(), 1);
            EXPECT_TRUE(extra[0].contains(c.line, Qt::CaseInsensitive)) << extra[0].toStdString();
        }
    }
}

TEST_F(ParkingScreen, AFirstCarWithoutCarParkIsShownButAsksForNothing)
{
    // The first car has a null car-park code, so no cost request is sent at load, yet that car is
    // shown and the picker is built for both cars.
    gateway.answerNext(Gateway::parkingRecordsPath,
                       content({QJsonObject{{"carNumber", "56다 7890"}, {"parkingLotCode", QJsonValue::Null}},
                                QJsonObject{{"carNumber", "12가 3456"}, {"parkingLotCode", "HQ-P1"}}}));
    ParkingController& screen = presentWithToken();
    ASSERT_TRUE(settle());
    EXPECT_EQ(screen.carNumberTextField->text(), "56다 7890");
    EXPECT_EQ(screen.carNumberTextField->placeholderText(), "");
    ASSERT_NE(picker_(screen), nullptr);
    EXPECT_EQ(costRequests(), 0);

    choose(screen, 1);
    ASSERT_TRUE(settle());
    // Choosing the car with a code fetches the same six stock months as in the first test.
    EXPECT_EQ(screen.cost_list.size(), 6);

    // A first car without a number: an empty field, but cars there are.
    gateway.answerNext(Gateway::parkingRecordsPath,
                       content({QJsonObject{{"parkingLotCode", "HQ-P1"}}, QJsonObject{{"carNumber", "12가 3456"}}}));
    // A new screen takes the records answer just queued.
    ParkingController& unnumbered = presentWithToken();
    ASSERT_TRUE(settle());
    EXPECT_EQ(unnumbered.carNumberTextField->text(), "");
    EXPECT_EQ(unnumbered.carNumberTextField->placeholderText(), "");
    // The picker still exists because the list holds cars, even though the first one has no number
    // to show.
    EXPECT_NE(picker_(unnumbered), nullptr);
}

TEST_F(ParkingScreen, CostAnswersAddWhatTheyHoldAndFailuresOnlyLog)
{
    // The first car's months: one without a year, one of 150000 in March 2024
    // naming another car park, one of text values; the area is the code asked for.
    gateway.answerNext(Gateway::parkingCostPath,
                       content({QJsonObject{{"parkingMonth", 2}, {"cost", 90000}, {"parkingCount", 3}},
                                QJsonObject{{"parkingYear", 2024}, {"parkingMonth", 3}, {"cost", 150000},
                                            {"parkingArea", "B2"}, {"parkingLotCode", "ZZ"}},
                                QJsonObject{{"parkingYear", "2024"}, {"parkingMonth", 4}, {"cost", "70000"}},
                                7}));
    ParkingController& screen = presentWithToken();
    ASSERT_TRUE(settle());
    // Only the second element has both year and month, so only it gets month text and a month log
    // line. Text values leave cost and year empty, and every area is the queried HQ-P1 rather than
    // B2 or ZZ.
    const QList<Row> rows = {{"", "3", "HQ-P1", "90000", "checkbox"},
                             {"2024.3", "", "HQ-P1", "150000", "checkbox_checked"},
                             {"", "", "HQ-P1", "", "checkbox"}};
    EXPECT_EQ(visibleRows(screen), rows);
    EXPECT_EQ(log.lines().filter("주차비 월 "), QStringList{"주차비 월 2024.3"});
    // There is one charge line for each object element and none for the 7.
    EXPECT_EQ(log.lines().filter("주차비 : ").size(), 3);

    // Failures and bodies without months leave the table as it was.
    const sandbox::Answer unchanged[] = {
        sandbox::Answer(401, R"({"error":"invalid_token"})"),
        sandbox::Answer(200, "{\"content\": [}"),
        sandbox::Answer(200, ""),
        sandbox::Answer::json(QJsonObject{{"content", "none"}}),
    };
    for (const sandbox::Answer& answer : unchanged) {
        log.clear();
        gateway.answerNext(Gateway::parkingCostPath, answer);
        // Each round chooses the first car again, which sends a cost request whose failing answer
        // must change nothing.
        choose(screen, 0);
        ASSERT_TRUE(settle());
        EXPECT_EQ(visibleRows(screen), rows) << answer.body.constData();
        // A failure writes at most one console line.
        EXPECT_LE(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    }
    // One request at load plus one for each of the four failing answers.
    EXPECT_EQ(costRequests(), 5);
}

TEST_F(ParkingScreen, OneRowHasNoCheckedBox)
{
    gateway.answerNext(Gateway::parkingCostPath,
                       content({QJsonObject{{"parkingYear", 2024}, {"parkingMonth", 12}, {"cost", 1}}}));
    ParkingController& screen = presentWithToken();
    ASSERT_TRUE(settle());
    // In the other tests the checked state falls on the second row, so with a single row nothing
    // shows as checked.
    EXPECT_EQ(visibleRows(screen), QList<Row>({{"2024.12", "", "HQ-P1", "1", "checkbox"}}));
}

TEST_F(ParkingScreen, WithoutAStoredEmployeeNumberBothRequestsSendItEmpty)
{
    // Without sabun the screen reads an empty employee number.
    defaults().remove("sabun");
    gateway.answerNext(Gateway::parkingRecordsPath,
                       content({QJsonObject{{"carNumber", "12가 3456"}, {"parkingLotCode", "HQ-P1"}}}));
    presentWithToken();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(log.lines().contains("주차 사번 :"));
    const auto records = gateway.requests(Gateway::parkingRecordsPath);
    const auto costs = gateway.requests(Gateway::parkingCostPath);
    ASSERT_EQ(records.size(), 1);
    ASSERT_EQ(costs.size(), 1);
    // The records query is exactly "employeeNumber=" with nothing after it, while the cost query
    // still carries the key with an empty value.
    EXPECT_EQ(records[0].rawQuery, "employeeNumber=");
    EXPECT_TRUE(costs[0].query.hasQueryItem("employeeNumber"));
    EXPECT_EQ(costs[0].query.queryItemValue("employeeNumber"), "");
}

TEST_F(ParkingScreen, WithoutAGatewayTokenNothingIsSent)
{
    ParkingController& screen = present(std::nullopt);
    // The roundTrip probe is the only request the gateway sees, so the screen itself sent none.
    ASSERT_TRUE(roundTrip());
    EXPECT_EQ(gateway.requests().size(), 1);
    EXPECT_EQ(screen.carNumberTextField->text(), "");
    EXPECT_EQ(screen.costTableView->numberOfRows(0), 0);
}

TEST_F(ParkingScreen, AnAnswerForAScreenThatIsGoneIsDropped)
{
    presentWithToken();
    // This waits until the records request has reached the gateway, then replaces the window's
    // root, so the screen is gone before its answer is handled.
    ASSERT_TRUE(wait([&] { return !gateway.requests(Gateway::parkingRecordsPath).isEmpty(); }));
    windows.back()->setRootViewController(std::make_unique<platform::ui::ViewController>());
    ASSERT_TRUE(roundTrip());
    // Once the probe is answered, the records answer has been handled too; no cost request means
    // the answer for the departed screen was not acted on.
    EXPECT_TRUE(gateway.requests(Gateway::parkingCostPath).isEmpty());
}

TEST_F(ParkingScreen, SetsItselfUpAndGoesBackToANewMenuWithTheToken)
{
    ParkingController& screen = present(std::nullopt);
    // The token is set after presenting, so the check on the menu shows that the back tap passes
    // on the current value.
    screen.apigeeToken = "kept-token";

    EXPECT_EQ(screen.backgroundColor(), QColor(Qt::white));
    EXPECT_EQ(screen.carNumberTextField->font(), *platform::ui::fontNamed("NorvaneSansApp-Light", 15));
    EXPECT_EQ(screen.subTitleLabel->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 16));
    EXPECT_EQ(screen.carLabel->font(), *platform::ui::fontNamed("NorvaneSansApp-Light", 12));
    const auto carBorders = nvxmid::borderLayers(screen.carNumView);
    ASSERT_EQ(carBorders.size(), 1u);
    EXPECT_EQ(carBorders[0]->frame(), QRectF(0, screen.carNumView->height() - 2.0, screen.carNumView->width(), 2.0));
    EXPECT_EQ(carBorders[0]->color(), QColor(0x13, 0x13, 0x13));
    const auto titleBorders = nvxmid::borderLayers(screen.subTtileView);
    ASSERT_EQ(titleBorders.size(), 1u);
    EXPECT_EQ(titleBorders[0]->frame().height(), 1.0);
    EXPECT_EQ(titleBorders[0]->color(), QColor(0x00, 0x2F, 0x87));
    EXPECT_EQ(screen.costTableView->rowHeight(), platform::ui::TableView::automaticDimension);
    EXPECT_EQ(screen.costTableView->delegate(), &screen);
    EXPECT_EQ(screen.costTableView->dataSource(), &screen);
    EXPECT_EQ(screen.carNumberTextField->delegate(), &screen);

    // Return closes the field's input.
    screen.carNumberTextField->becomeFirstResponder();
    // Return goes through the field's delegate, which is the screen, and ends editing.
    QTest::keyClick(screen.carNumberTextField, Qt::Key_Return);
    EXPECT_FALSE(screen.carNumberTextField->isFirstResponder());

    // A storyboard without the menu, then one whose "MenuListVC" is another screen: nothing.
    screen.setStoryboard(std::make_shared<platform::ui::Storyboard>("Other"));
    tap(screen.backImg);
    // board is the fixture's storyboard; its MenuListVC first builds a plain ViewController, which
    // the back tap must not present.
    screen.setStoryboard(board);
    board->addScene("MenuListVC", [] { return std::make_unique<platform::ui::ViewController>(); });
    tap(screen.backImg);
    EXPECT_EQ(screen.presentedViewController(), nullptr);
    // Both taps log the back line even though nothing is presented.
    EXPECT_EQ(log.lines().filter("back 클릭").size(), 2);

    board->addScene("MenuListVC", [] { return std::make_unique<nvxmid::MenuController>(); });
    tap(screen.backImg);
    // The menu must be presented by the parking screen itself, full screen and covering
    // vertically.
    auto* menu = dynamic_cast<nvxmid::MenuController*>(top());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(screen.presentedViewController(), menu);
    EXPECT_EQ(menu->apigeeToken, "kept-token");
    EXPECT_EQ(menu->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(menu->modalTransitionStyle(), platform::ui::ModalTransitionStyle::CoverVertical);
    // After settle, the new menu has asked for its notices using the token it was handed.
    ASSERT_TRUE(settle());
    const auto notices = gateway.requests(Gateway::noticeListPath);
    ASSERT_EQ(notices.size(), 1) << "the new menu asks for its notices with the token";
    EXPECT_EQ(notices[0].header("Authorization"), "Bearer kept-token");
}

TEST(CostViewCell, EveryAssignmentOfIsTouchedSetsTheCheckBox)
{
    // The cell is built outside any screen, so the environment and its bundle are set up here
    // directly.
    testsupport::TestEnvironment env;
    env.useSandboxBundle();
    CostViewCell cell;
    EXPECT_EQ(cell.isTouched(), std::nullopt);
    // A repeated true and a reset to nullopt show that the image follows each assignment; nullopt
    // shows the unchecked image.
    const std::pair<std::optional<bool>, const char*> steps[] = {
        {true, "checkbox_checked"}, {true, "checkbox_checked"}, {false, "checkbox"},
        {true, "checkbox_checked"}, {std::nullopt, "checkbox"},
    };
    for (const auto& [touched, image] : steps) {
        cell.setIsTouched(touched);
        EXPECT_EQ(cell.isTouched(), touched);
        EXPECT_EQ(cell.checkBox->imageName(), image);
    }
}

TEST(ParkingStoryboard, TheMainStoryboardMakesTheParkingScreen)
{
    // The real main storyboard, not the fixture's, must know parkingVC and build a
    // ParkingController from it.
    const auto board = platform::ui::Storyboard::named(nvxmid::mainStoryboard());
    ASSERT_NE(board, nullptr);
    EXPECT_NE(board->instantiateViewController<ParkingController>("parkingVC"), nullptr);
}

} // namespace

TEST_F(ParkingScreen, AnElevenDigitChargeKeepsEveryColumnUnderItsHeading)
{
    // 12345678901 is past the 32-bit int range; the second row, with a one-digit charge, checks
    // that a short value lines up the same way.
    gateway.answerNext(Gateway::parkingCostPath,
                       content({QJsonObject{{"parkingYear", 2024}, {"parkingMonth", 12}, {"parkingCount", 31},
                                            {"cost", 12345678901LL}},
                                QJsonObject{{"parkingYear", 2024}, {"parkingMonth", 3}, {"cost", 1}}}));
    ParkingController& screen = presentWithToken();
    ASSERT_TRUE(settle());
    const char* headings[] = {"monthHeading", "daysHeading", "areaHeading", "costHeading"};
    for (int row = 0; row < 2; ++row) {
        auto* cell = qobject_cast<CostViewCell*>(screen.costTableView->cellForRow({0, row}));
        ASSERT_TRUE(cell);
        const QLabel* columns[] = {cell->monthLabel, cell->usedDayLabel, cell->parkingAreaLabel, cell->costLabel};
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(headings[column]);
            auto* heading = screen.findChild<QLabel*>(headings[column]);
            ASSERT_TRUE(heading);
            // Each cell label's rectangle is mapped into screen coordinates, so its left and right
            // edges can be compared with the heading above it.
            const QRect under(columns[column]->mapTo(&screen, QPoint(0, 0)), columns[column]->size());
            const QRect over(heading->mapTo(&screen, QPoint(0, 0)), heading->size());
            EXPECT_EQ(under.left(), over.left()) << "row " << row;
            EXPECT_EQ(under.right(), over.right()) << "row " << row;
            // displayedText is what the label actually draws, so equality means the long charge is
            // not cut short.
            EXPECT_EQ(platform::ui::displayedText(*columns[column]), columns[column]->text()) << "shown whole";
        }
    }
}
