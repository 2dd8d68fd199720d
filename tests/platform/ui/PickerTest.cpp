// A text field whose input view is a picker: touching the field brings the
// picker up as a sheet at the bottom of its screen instead of a keyboard,
// touching a row reports it, resigning takes the sheet down. Driven with
// real (offscreen) mouse and key events.
#include "platform/ui/PickerView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "support/QtPrinters.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

class Cars : public PickerViewDataSource, public PickerViewDelegate, public TextFieldDelegate {
public:
    int numberOfComponents(PickerView&) override { return 1; }
    int numberOfRowsInComponent(PickerView&, int) override { return static_cast<int>(titles.size()); }
    std::optional<QString> titleForRow(PickerView&, int row, int) override { return titles.at(row); }
    void didSelectRow(PickerView&, int row, int component) override { chosen.push_back({row, component}); }
    bool textFieldShouldReturn(TextField& field) override
    {
        ++returns;
        return field.resignFirstResponder();
    }

    std::vector<std::optional<QString>> titles{"12가 3456", std::nullopt, "56다 7890"};
    std::vector<std::pair<int, int>> chosen;
    int returns = 0;
};

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen.resize(390, 844);
        field->setGeometry(20, 100, 350, 40);
        field->setDelegate(&cars);
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    }

    PickerView* attachPicker()
    {
        auto picker = std::make_unique<PickerView>();
        picker->setDataSource(&cars);
        picker->setDelegate(&cars);
        PickerView* raw = picker.get();
        field->setInputView(std::move(picker));
        return raw;
    }

    // A touch where `at` of `view` lies on the screen, received by whatever is there.
    void touch(QWidget* view, QPoint at)
    {
        QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, {}, view->mapTo(&screen, at));
    }

    Cars cars;
    ViewController screen;
    TextField* field = new TextField(&screen);
};

TEST_F(PickerTest, TouchingTheFieldBringsThePickerUpInPlaceOfTheKeyboard)
{
    PickerView* picker = attachPicker();
    field->setText("12가 3456");
    EXPECT_FALSE(picker->isVisible());

    touch(field, QPoint(10, 10));
    ASSERT_TRUE(field->isFirstResponder());
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->parentWidget(), &screen);
    EXPECT_EQ(field->inputViewFrame(), QRect(0, 844 - PickerView::defaultHeight, 390, PickerView::defaultHeight));
    EXPECT_EQ(picker->numberOfRowsInComponent(0), 3);
    EXPECT_EQ(picker->titleShown(0, 0), "12가 3456");
    EXPECT_EQ(picker->titleShown(1, 0), "") << "a row without a title shows none";
    EXPECT_EQ(picker->selectedRow(0), 0);

    QTest::keyClicks(field, "99");
    EXPECT_EQ(field->text(), "12가 3456") << "no keyboard, no typing";

    // Each touch of a row is reported, also a second one of the same row.
    touch(picker, picker->rectForRow(2, 0).center());
    touch(picker, picker->rectForRow(2, 0).center());
    EXPECT_EQ(cars.chosen, (std::vector<std::pair<int, int>>{{2, 0}, {2, 0}}));
    EXPECT_EQ(picker->selectedRow(0), 2);

    // The screen growing keeps the sheet along its bottom.
    screen.resize(400, 700);
    EXPECT_EQ(field->inputViewFrame(), QRect(0, 700 - PickerView::defaultHeight, 400, PickerView::defaultHeight));

    field->resignFirstResponder();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(field->inputViewFrame(), QRect());
    touch(&screen, QPoint(200, 650));
    EXPECT_EQ(cars.chosen.size(), 2u) << "a closed picker takes no touches";

    field->becomeFirstResponder();
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->selectedRow(0), 2) << "the picker keeps its row between showings";
}

TEST_F(PickerTest, ReloadingAsksAgainAndChoosingFromCodeTellsNoOne)
{
    PickerView* picker = attachPicker();
    EXPECT_EQ(picker->numberOfComponents(), 1);
    picker->selectRow(1, 0);
    picker->selectRow(7, 0);
    EXPECT_EQ(picker->selectedRow(0), 1);
    EXPECT_TRUE(cars.chosen.empty());

    cars.titles = {"34나 5678"};
    picker->reloadAllComponents();
    EXPECT_EQ(picker->numberOfRowsInComponent(0), 1);
    EXPECT_EQ(picker->titleShown(0, 0), "34나 5678");
    EXPECT_EQ(picker->selectedRow(0), 0) << "the selected row went away";
    cars.titles.clear();
    picker->reloadAllComponents();
    EXPECT_EQ(picker->selectedRow(0), -1);

    // A new input view replaces the old one, also while it shows.
    field->becomeFirstResponder();
    QPointer<PickerView> old = picker;
    PickerView* next = attachPicker();
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(next->isVisible());
}

TEST_F(PickerTest, ReturnAsksTheDelegateAndAFieldWithoutInputViewTakesTyping)
{
    touch(field, QPoint(10, 10));
    ASSERT_TRUE(field->isFirstResponder());
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(field->inputViewFrame(), QRect());

    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(cars.returns, 1);
    EXPECT_FALSE(field->isFirstResponder());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(cars.returns, 1) << "only the first responder's Return counts";
}

} // namespace
