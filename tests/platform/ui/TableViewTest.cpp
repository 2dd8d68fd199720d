// The table view and the text view: rows measured from their cells' content,
// cells only for rows in view and recycled by identifier, taps that select
// and tell the delegate, animated deselection, and a text view that takes no
// touches. Driven with real (offscreen) mouse events.
#include "platform/foundation/Log.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// A cell whose height follows its word-wrapped text, as a form's cell does.
class TextCell : public TableViewCell {
    Q_OBJECT
public:
    // Each construction raises made, so a test can compare the number of cells built with the
    // number of rows. The 8-point margins plus the height of the wrapped label make up the row's
    // measured height.
    TextCell() : label(new QLabel(this))
    {
        label->setWordWrap(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(label);
        ++made;
    }
    // Runs when the table hands out an existing cell again; the base call comes first to keep the
    // base behaviour, and reused counts each recycling.
    void prepareForReuse() override
    {
        TableViewCell::prepareForReuse();
        ++reused;
    }
    QLabel* label;
    // These statics are shared by every TextCell and outlive each test, so SetUp zeroes both.
    static inline int made = 0;
    static inline int reused = 0;
};

// Serves as both data source and delegate. It records each row the table asks it to build and each
// row selected, so tests can check exactly which calls the table made.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<QString> texts;
    std::vector<IndexPath> asked;
    std::vector<IndexPath> selected;
    // automaticDimension leaves the height to the cell's content; a test sets a number here to get
    // fixed-height rows.
    double fixedHeight = TableView::automaticDimension;

    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(texts.size()); }
    TableViewCell* cellForRowAt(TableView& table, const IndexPath& indexPath) override
    {
        asked.push_back(indexPath);
        // Dequeue can return null, for example after the factory is cleared, so the text is set
        // only on a real cell; a null return leaves that row blank.
        auto* cell = table.dequeueReusableCell<TextCell>("TextCell", indexPath);
        if (cell) cell->label->setText(texts[static_cast<size_t>(indexPath.row)]);
        return cell;
    }
    double heightForRowAt(TableView&, const IndexPath&) override { return fixedHeight; }
    void didSelectRowAt(TableView& table, const IndexPath& indexPath) override
    {
        selected.push_back(indexPath);
        // Deselecting at once, animated, means no row stays selected after a tap; the tap test
        // relies on this.
        table.deselectRow(indexPath, true);
    }
};

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TextCell::made = TextCell::reused = 0;
        window.resize(300, 400);
        table = new TableView(&window);
        table->setGeometry(0, 0, 300, 400);
        table->registerCell<TextCell>("TextCell");
        table->setDataSource(&rows);
        table->setDelegate(&rows);
        // An estimate of 200, far taller than a one-line cell, makes it plain in the checks
        // whether a row was measured or only estimated.
        table->setEstimatedRowHeight(200);
    }
    // Animations are switched by a free function rather than per table, so they are turned off
    // here whatever the test did, and no animation is left running into the next test.
    void TearDown() override { setAnimationsEnabled(false); }

    void show()
    {
        window.show();
        // Clicks go to the window handle, so the window must be exposed before any tap is sent.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The position is in window coordinates; the table fills the window from its origin, so these
    // are also the table's view coordinates.
    void tap(QPoint at) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at); }

    QWidget window;
    TableView* table = nullptr;
    Rows rows;
};

} // namespace

TEST_F(TableViewTest, AutomaticRowsTakeTheirContentsHeightAndUnseenRowsTheEstimate)
{
    // Twelve repeats make text that must wrap over several lines at a width of 300.
    const QString longText = QString("many words in a long notice title ").repeated(12);
    rows.texts = std::vector<QString>(30, "short");
    rows.texts[1] = longText;
    show();
    // Cleared after show so that only the cells requested by this reload are counted.
    rows.asked.clear();
    table->reloadData();

    const QRectF first = table->rectForRow({0, 0});
    const QRectF second = table->rectForRow({0, 1});
    EXPECT_GT(first.height(), 20);
    EXPECT_LT(first.height(), 60) << "the 200-point estimate must give way to the measured height";
    EXPECT_GT(second.height(), 2 * first.height()) << "wrapped text needs more lines";
    // Rows abut: the top of each row is the bottom of the one before it, with no gap.
    EXPECT_EQ(second.top(), first.bottom());
    // The cell widget's geometry is the row rect truncated to whole pixels.
    EXPECT_EQ(table->cellForRow({0, 1})->geometry().height(), static_cast<int>(second.height()));

    // Only rows in view have cells; the rest count with the estimate.
    const std::vector<IndexPath> visible = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    EXPECT_LT(visible.size(), rows.texts.size());
    // One data-source call per visible row shows that cells are built only for rows in view.
    EXPECT_EQ(rows.asked.size(), visible.size());
    EXPECT_EQ(table->cellForRow({0, 29}), nullptr);
    EXPECT_EQ(table->rectForRow({0, 29}).height(), 200);
    // The content height adds measured rows to 200-point estimates for the rest and ends at the
    // bottom of the last row; row 30 is past the end, so its rect is null.
    EXPECT_EQ(table->contentSize().height(), table->rectForRow({0, 29}).bottom());
    EXPECT_TRUE(table->rectForRow({0, 30}).isNull());

    // Scrolling to the end measures the rest and recycles cells scrolled away.
    for (int i = 0; i < 20; ++i) table->setContentOffset(table->maximumContentOffset());
    // The scroll above repeats because each scroll measures newly shown rows, which are shorter
    // than their estimate. That shrinks the content and moves the maximum offset, so one scroll
    // alone may stop short of the end.
    ASSERT_NE(table->cellForRow({0, 29}), nullptr);
    EXPECT_EQ(table->cellForRow({0, 29})->findChild<QLabel*>()->text(), "short");
    EXPECT_EQ(table->cellForRow({0, 0}), nullptr);
    EXPECT_GT(TextCell::reused, 0);
    EXPECT_LT(TextCell::made, static_cast<int>(rows.texts.size())) << "cells are recycled, not made per row";
    EXPECT_LT(table->rectForRow({0, 29}).height(), 60);
    EXPECT_EQ(table->contentSize().height(), table->rectForRow({0, 29}).bottom());

    // A reload forgets what was measured and asks again.
    rows.texts = {"only"};
    table->setContentOffset({0, 0});
    rows.asked.clear();
    // With one row and the offset back at zero, only that row is asked for and shown.
    table->reloadData();
    EXPECT_EQ(table->numberOfRows(0), 1);
    EXPECT_EQ(rows.asked.size(), 1u);
    EXPECT_EQ(table->visibleCells().size(), 1u);
}

// Scrolling to a row far below brings it whole into view though the rows on
// the way had only their estimates; one in view stays where it is.
TEST_F(TableViewTest, ScrollingToARowShowsItWholeAndTappable)
{
    rows.texts = std::vector<QString>(30, "short");
    // Only row 28 wraps, so its measured height differs most from its estimate; scrolling must
    // correct for this on the way down.
    rows.texts[28] = QString("many words in a long notice title ").repeated(12);
    show();

    // The order matters: 29 scrolls to the bottom, 28 is already in view, and 0 goes back to the
    // top. The offset then ends at zero for the checks after the loop.
    for (const int row : {29, 28, 0}) {
        SCOPED_TRACE(row);
        table->scrollToRow({0, row});
        const QRectF frame = table->rectForRow({0, row});
        ASSERT_NE(table->cellForRow({0, row}), nullptr);
        EXPECT_GE(frame.top(), table->contentOffset().y());
        EXPECT_LE(frame.bottom(), table->contentOffset().y() + table->height());
        rows.selected.clear();
        // Subtracting the scroll offset turns the row's centre from content coordinates into view
        // coordinates for the tap.
        tap((frame.center() - table->contentOffset()).toPoint());
        EXPECT_EQ(rows.selected, (std::vector<IndexPath>{IndexPath{0, row}}));
    }
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "the least scroll";
    table->scrollToRow({0, 2});
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "a row in view stays";
    table->scrollToRow({0, 30});
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "no such row";
}

TEST_F(TableViewTest, FixedHeightsComeFromTheDelegateAndAMissingCellLeavesTheRowBlank)
{
    rows.texts = {"a", "b", "c"};
    // With fixed 70-point rows, row 2 starts at 2 × 70 = 140 and spans the table's full 300-point
    // width.
    rows.fixedHeight = 70;
    show();
    table->reloadData();
    EXPECT_EQ(table->rectForRow({0, 2}), QRectF(0, 140, 300, 70));
    EXPECT_EQ(table->cellForRow({0, 1})->geometry(), QRect(0, 70, 300, 70));
    EXPECT_EQ(table->cellForRow({0, 1})->reuseIdentifier(), "TextCell");

    platform::LogCapture log;
    // An identifier that was never registered gives null and is named in the log.
    EXPECT_EQ(table->dequeueReusableCell("Unknown", {0, 0}), nullptr);
    EXPECT_TRUE(log.contains("Unknown"));
    // Registering TextCell again with an empty factory stops new cells from being made. The three
    // cells already made serve rows 0 to 2, so row 3 gets no cell but keeps its 70-point height.
    table->registerCell("TextCell", {});
    rows.texts.push_back("d");
    table->reloadData();
    EXPECT_EQ(table->visibleCells().size(), 3u) << "recycled cells still serve";
    EXPECT_EQ(table->cellForRow({0, 3}), nullptr);
    EXPECT_EQ(table->rectForRow({0, 3}).height(), 70);
}

TEST_F(TableViewTest, ATapSelectsTheRowTellsTheDelegateAndTheDeselectionFades)
{
    rows.texts = {"first", "second", "third"};
    rows.fixedHeight = 50;
    show();
    table->reloadData();

    // With 50-point rows, y = 75 falls in row 1, which spans 50 to 100.
    tap({100, 75});
    ASSERT_EQ(rows.selected.size(), 1u);
    EXPECT_EQ(rows.selected[0], (IndexPath{0, 1}));
    // The delegate deselects inside didSelectRowAt, so nothing stays selected once the tap is
    // handled.
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_FALSE(table->cellForRow({0, 1})->isSelected());

    // A drag scrolls or does nothing; it never selects. Below the rows: nothing.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, {100, 20});
    // The press was in row 0 and the release comes 40 points lower, in row 1; movement between
    // them makes this a drag, not a tap. The tap at y = 300 is below the three rows, which end at
    // 150.
    QTest::mouseMove(window.windowHandle(), {100, 60});
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, {100, 60});
    tap({100, 300});
    EXPECT_EQ(rows.selected.size(), 1u);

    // With animations on, the highlight of a deselected row fades out.
    setAnimationsEnabled(true);
    // An unanimated selection puts the highlight fully on, at level 1. An animated deselection
    // clears the selected state at once, while the level falls to 0 over time.
    table->selectRow({0, 2}, false);
    TableViewCell* cell = table->cellForRow({0, 2});
    EXPECT_TRUE(cell->isSelected());
    EXPECT_EQ(cell->highlightLevel(), 1);
    table->deselectRow({0, 2}, true);
    EXPECT_FALSE(cell->isSelected());
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_GT(cell->highlightLevel(), 0) << "the highlight fades rather than vanishing";
    EXPECT_TRUE(testsupport::waitUntil([&] { return cell->highlightLevel() == 0; }));

    // Selecting another row clears the first.
    table->selectRow({0, 0}, false);
    table->selectRow({0, 1}, false);
    EXPECT_FALSE(table->cellForRow({0, 0})->isSelected());
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
}

TEST_F(TableViewTest, RowsAreSeparatedByAHairlineOfOneDevicePixel)
{
    rows.texts = {"first", "second"};
    show();
    TableViewCell* cell = table->cellForRow({0, 0});
    ASSERT_TRUE(cell);
    // Grabbing the cell alone makes its bottom row of pixels the separator line.
    const QImage image = cell->grab().toImage();
    const int bottom = image.height() - 1;
    // The hairline colour is compared exactly, so any change to the separator colour must also
    // change this value.
    const QColor separator(198, 198, 200);
    EXPECT_EQ(image.pixelColor(40, bottom), separator);
    EXPECT_EQ(image.pixelColor(image.width() - 1, bottom), separator);
    EXPECT_EQ(image.pixelColor(40, bottom - 1), QColor(Qt::white)) << "one pixel, no more";
    EXPECT_EQ(image.pixelColor(8, bottom), QColor(Qt::white)) << "inset from the left";

    table->setShowsSeparators(false);
    EXPECT_EQ(cell->grab().toImage().pixelColor(40, bottom), QColor(Qt::white));
}

// Forty lines overflow the 100-point height, so a wheel event would scroll if it reached the view;
// with interaction off, clicks give no focus or selection and the wheel leaves the scroll bar at
// the top.
TEST(TextViewTest, ANonInteractiveTextViewTakesNoTouchesFocusOrScrolling)
{
    QWidget window;
    window.resize(200, 100);
    auto* text = new TextView(&window);
    text->setGeometry(0, 0, 200, 100);
    text->setText(QString("line\n").repeated(40));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(text->text(), QString("line\n").repeated(40));

    setUserInteractionEnabled(*text, false);
    EXPECT_FALSE(isUserInteractionEnabled(*text));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, {50, 20});
    EXPECT_FALSE(text->hasFocus());
    EXPECT_EQ(text->focusPolicy(), Qt::NoFocus);
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, {20, 10});
    EXPECT_FALSE(text->textCursor().hasSelection());
    // A delta of −240 is two standard 120-unit notches downward.
    QWheelEvent wheel({50, 50}, window.mapToGlobal(QPointF(50, 50)), {}, {0, -240}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.windowHandle(), &wheel);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);

    setUserInteractionEnabled(*text, true);
    // Turning interaction back on restores the focus policy the view had before, not a fixed
    // default.
    EXPECT_EQ(text->focusPolicy(), Qt::StrongFocus) << "the view's own focus policy comes back";
}

#include "TableViewTest.moc"
