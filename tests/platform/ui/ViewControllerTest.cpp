/*
 * Tests the screen and window layer: when a window's root screen loads and appears, and how
 * presenting stacks screens without dismissing any. It also covers what gets refused and freed,
 * how animated transitions run and finish, sheet layout, a light appearance over a dark desktop
 * palette, background fill, and the plain-text and single-line rules for labels. Lifecycle order
 * is read from the event strings Journaled screens add to a shared journal. Animations are
 * switched process-wide, so AnimationSwitch sets them for a test and turns them off again on exit.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Form.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/Journaled.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <gtest/gtest.h>

using namespace platform::ui;
using testsupport::Journaled;

namespace {

// The destructor runs even when an ASSERT returns early from a test, so animations are never left
// on for later tests.
class AnimationSwitch {
public:
    explicit AnimationSwitch(bool enabled) { setAnimationsEnabled(enabled); }
    ~AnimationSwitch() { setAnimationsEnabled(false); }
};

} // namespace

TEST(ViewController, RootAppearsOnceWhenTheWindowShows)
{
    QStringList journal;
    Window window;
    // A new window starts at phoneSize before anything is shown.
    EXPECT_EQ(window.size(), Window::phoneSize);
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    EXPECT_TRUE(journal.isEmpty()) << "nothing loads before the window shows";
    // Calling this twice shows that the root's lifecycle runs once: the journal holds one of each
    // event.
    window.makeKeyAndVisible();
    window.makeKeyAndVisible();
    EXPECT_EQ(journal, QStringList({"root:loadView", "root:didLoad", "root:willAppear", "root:didAppear"}));
    EXPECT_EQ(window.rootViewController()->geometry(), window.rect());
}

TEST(ViewController, PresentingCoversTheScreenAndKeepsEveryOneAlive)
{
    // With animations off, an animated present finishes at once, so its completion runs before
    // present returns.
    AnimationSwitch animations(false);
    QStringList journal;
    Window window;
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    window.makeKeyAndVisible();
    journal.clear();
    ViewController* root = window.rootViewController();

    auto first = std::make_unique<Journaled>("first", journal);
    first->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    // A QPointer becomes null if its object is deleted, so the ASSERT below would catch a
    // presented screen that was freed.
    QPointer<ViewController> firstPtr = first.get();
    bool completed = false;
    // Ownership moves into the presentation through the unique_ptr; only the raw pointers are kept
    // here.
    root->present(std::move(first), true, [&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_EQ(journal, QStringList({"first:loadView", "first:didLoad", "first:willAppear+", "first:didAppear+"}));
    ASSERT_TRUE(firstPtr);
    EXPECT_EQ(root->presentedViewController(), firstPtr);
    EXPECT_EQ(firstPtr->presentingViewController(), root);
    EXPECT_EQ(firstPtr->geometry(), window.rect());
    EXPECT_EQ(firstPtr->viewWindow(), &window);
    EXPECT_TRUE(firstPtr->isVisible());
    EXPECT_FALSE(root->isVisible()) << "a full-screen presentation hides what it covers";

    // A way "back" presents a new screen again; nothing is dismissed.
    auto second = std::make_unique<Journaled>("second", journal);
    // Presenting from the presented screen adds a third level. topViewController follows the chain
    // to the newest screen, and the root stays at the bottom.
    second->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    ViewController* secondPtr = second.get();
    firstPtr->present(std::move(second), false);
    EXPECT_EQ(window.topViewController(), secondPtr);
    EXPECT_EQ(window.rootViewController(), root);
    EXPECT_TRUE(firstPtr);
    // Journaled adds a deleted entry when it is destroyed, so the absence of one means every
    // screen is still alive.
    EXPECT_FALSE(journal.join(',').contains("deleted"));
    EXPECT_EQ(journal.filter("didLoad").size(), 2);
}

TEST(ViewController, PresentationThatCannotHappenDropsTheScreen)
{
    platform::LogCapture log;
    QStringList journal;
    Window window;
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    window.makeKeyAndVisible();
    ViewController* root = window.rootViewController();
    // The root is now presenting first, so the next present from the root is a second presentation
    // and is refused.
    root->present(std::make_unique<Journaled>("first", journal), false);

    // Already presenting: a second presentation from the same screen is refused.
    root->present(std::make_unique<Journaled>("again", journal), false);
    // The refused screen is destroyed without ever loading, and the refusal is logged.
    EXPECT_TRUE(journal.contains("again:deleted"));
    EXPECT_FALSE(journal.contains("again:didLoad"));
    EXPECT_TRUE(log.contains("which is already presenting"));

    // A screen in no window cannot present.
    Journaled loose("loose", journal);
    // This screen lives on the stack and was never put in a window, so it has no hierarchy to
    // present into.
    loose.present(std::make_unique<Journaled>("orphan", journal), false);
    EXPECT_TRUE(journal.contains("orphan:deleted"));
    EXPECT_FALSE(journal.contains("orphan:willAppear"));
    EXPECT_TRUE(log.contains("not in the window hierarchy"));
}

TEST(ViewController, AnimatedTransitionsSlideUpOrFadeInBeforeTheyAppear)
{
    AnimationSwitch animations(true);
    // Both styles share the same lifecycle checks; only the start differs. A slide starts one
    // window height down, and a fade starts at opacity 0.
    for (auto style : {ModalTransitionStyle::CoverVertical, ModalTransitionStyle::CrossDissolve}) {
        SCOPED_TRACE(static_cast<int>(style));
        QStringList journal;
        Window window;
        window.setRootViewController(std::make_unique<Journaled>("root", journal));
        window.makeKeyAndVisible();
        journal.clear();

        auto next = std::make_unique<Journaled>("next", journal);
        next->setModalTransitionStyle(style);
        next->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
        ViewController* shown = next.get();
        bool completed = false;
        window.rootViewController()->present(std::move(next), true, [&] { completed = true; });

        // During the transition, didAppear and the completion wait for the animation to end, and
        // the root stays visible underneath.
        EXPECT_TRUE(shown->isBeingPresented());
        EXPECT_EQ(journal, QStringList({"next:loadView", "next:didLoad", "next:willAppear+"}));
        EXPECT_FALSE(completed);
        EXPECT_TRUE(window.rootViewController()->isVisible()) << "the old screen shows during the transition";
        if (style == ModalTransitionStyle::CoverVertical) {
            EXPECT_EQ(shown->pos().y(), window.height()) << "starts below the window";
        } else {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect());
            ASSERT_NE(effect, nullptr);
            EXPECT_EQ(effect->opacity(), 0.0);
        }

        // Jump the transition to its end instead of waiting for it.
        auto* animation = shown->findChild<QPropertyAnimation*>();
        // The transition runs as a QPropertyAnimation owned by the presented screen. Setting its
        // time to the total duration ends it at once, without waiting on the event loop.
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(animation->totalDuration());

        EXPECT_TRUE(completed);
        EXPECT_FALSE(shown->isBeingPresented());
        EXPECT_EQ(journal.last(), "next:didAppear+");
        EXPECT_EQ(shown->geometry(), window.rect());
        // Finishing removes the fade's opacity effect, puts the screen in the full window rect and
        // hides the covered root.
        EXPECT_EQ(shown->graphicsEffect(), nullptr);
        EXPECT_FALSE(window.rootViewController()->isVisible());
    }
}

TEST(ViewController, SheetLeavesThePresenterInSightAndFollowsTheWindow)
{
    QStringList journal;
    Window window;
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    window.makeKeyAndVisible();
    // No presentation style is set, so the default applies. These checks show it is a sheet: it
    // starts below the top, reaches the bottom, and leaves the root visible.
    auto sheet = std::make_unique<Journaled>("sheet", journal);
    ViewController* shown = sheet.get();
    window.rootViewController()->present(std::move(sheet), false);
    EXPECT_TRUE(window.rootViewController()->isVisible());
    EXPECT_GT(shown->y(), 0);
    EXPECT_EQ(shown->height(), window.height() - shown->y());

    // Resizing the window lays out both levels again: the root to the window rect and the sheet to
    // frameFor, at the new width of 500.
    window.resize(500, 900);
    EXPECT_EQ(window.rootViewController()->geometry(), window.rect());
    EXPECT_EQ(shown->geometry(), window.frameFor(shown));
    EXPECT_EQ(shown->width(), 500);
}

TEST(Window, LightAppearanceOverridesADarkDesktop)
{
    // The application palette is shared by every test, so it is saved here and restored at the
    // end.
    const QPalette desktop = QApplication::palette();
    QPalette dark = desktop;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);

    Window window;
    auto* label = new QLabel("text", &window);
    // Without an override, a child inherits the dark application palette.
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(30, 30, 30));

    window.setOverrideUserInterfaceStyle(UserInterfaceStyle::Light);
    EXPECT_EQ(window.overrideUserInterfaceStyle(), UserInterfaceStyle::Light);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));

    // Unspecified removes the override, and the inherited dark palette returns.
    window.setOverrideUserInterfaceStyle(UserInterfaceStyle::Unspecified);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(30, 30, 30));
    // This test uses only EXPECTs, which do not return on failure, so this restore always runs.
    QApplication::setPalette(desktop);
}

TEST(ViewController, BackgroundColourIsPaintedBehindTheContent)
{
    ViewController screen;
    // There is no colour by default (an invalid QColor). Setting one turns on autoFillBackground,
    // so the widget paints the colour behind its children.
    EXPECT_FALSE(screen.backgroundColor().isValid());
    screen.setBackgroundColor(Qt::white);
    EXPECT_EQ(screen.backgroundColor(), QColor(Qt::white));
    EXPECT_TRUE(screen.autoFillBackground());
}

namespace {

// A form as uic generates it: its labels are made in setupUi.
struct LabelForm {
    // The text holds markup, so plain and rich rendering can be told apart, and it is too long for
    // a 120-point label.
    static inline const QString longText = QStringLiteral("Senior <b>Captain</b>, Flight Operations Division");
    QLabel* value = nullptr;    // one line, right-aligned, too narrow for its text
    QLabel* wrapping = nullptr; // as narrow, but wraps
    QLabel* rich = nullptr;     // asks for rich text
    void setupUi(QWidget* view)
    {
        value = new QLabel(longText, view);
        value->setGeometry(0, 0, 120, 30);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        wrapping = new QLabel(longText, view);
        wrapping->setWordWrap(true);
        wrapping->setGeometry(0, 40, 120, 60);
        // This label sits under an extra child widget, one level below the view, and sets its
        // format explicitly.
        rich = new QLabel(new QWidget(view));
        rich->setTextFormat(Qt::RichText);
        rich->setText(QStringLiteral("<b>A</b>"));
    }
};

} // namespace

// A form's labels show their text as plain text unless the form chose a
// format; a screen that builds its labels by hand gets the same, and so do
// an alert's title and message.
TEST(ViewController, LabelsShowPlainTextUnlessTheyAskForRichText)
{
    LabelForm form;
    QWidget view;
    // After setUpForm, labels that kept Qt's default format show PlainText, and rich keeps the
    // RichText that setupUi chose.
    setUpForm(form, &view);
    for (const QLabel* label : {form.value, form.wrapping}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), LabelForm::longText);
    }
    EXPECT_EQ(form.rich->textFormat(), Qt::RichText) << "the form's own choice stays";

    struct ByHand : ViewController {
        QLabel* label = nullptr;
        // This label is built in loadView rather than by a form; it still ends up PlainText once
        // the screen loads.
        void loadView() override { label = new QLabel(QStringLiteral("<i>x</i>"), this); }
    };
    Window window;
    window.setRootViewController(std::make_unique<ByHand>());
    window.makeKeyAndVisible();
    EXPECT_EQ(static_cast<ByHand*>(window.rootViewController())->label->textFormat(), Qt::PlainText);

    // The title and message both contain markup, which must stay literal text and never be
    // rendered.
    AlertController alert(QStringLiteral("<b>제목</b>"), QStringLiteral("<img src=\"file:///dev/zero\">"));
    alert.loadViewIfNeeded();
    const auto labels = alert.findChildren<QLabel*>();
    // Exactly two labels are expected: the title and the message.
    ASSERT_EQ(labels.size(), 2);
    for (const QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

// A one-line label too narrow for its text draws the text's beginning and an
// ellipsis, right-aligned or not; one wide enough, or wrapping, draws it whole.
TEST(ViewController, OneLineLabelsTooNarrowForTheirTextEndInAnEllipsis)
{
    LabelForm form;
    QWidget view;
    setUpForm(form, &view);

    // displayedText gives what the label draws, which differs from text() when the text is elided.
    const QString shown = displayedText(*form.value);
    EXPECT_TRUE(shown.startsWith("Senior <b>")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(form.value->text(), LabelForm::longText);
    EXPECT_EQ(displayedText(*form.wrapping), LabelForm::longText);

    // What it draws is that elided text, placed as the label places text.
    auto* expected = new QLabel(&view);
    // A reference label with the elided text as plain text, the same alignment and the same
    // geometry must render identically, pixel for pixel.
    expected->setTextFormat(Qt::PlainText);
    expected->setText(shown);
    expected->setAlignment(form.value->alignment());
    expected->setGeometry(form.value->geometry());
    const QImage drawn = form.value->grab().toImage();
    EXPECT_EQ(drawn, expected->grab().toImage());
    // Against the full text the images differ, which shows the label draws the elided string
    // rather than clipping the whole one.
    expected->setText(form.value->text());
    EXPECT_NE(drawn, expected->grab().toImage()) << "not the whole text cut at its start";

    // At 600 points wide the text fits, so nothing is elided.
    form.value->resize(600, 30);
    EXPECT_EQ(displayedText(*form.value), form.value->text());
}

// A one-line label has room for one line: a line break in its text shows as
// a space (never a second line cut in half), and the line is elided as any.
TEST(ViewController, OneLineLabelsShowALineBreakAsASpace)
{
    QWidget view;
    auto* label = new QLabel(&view);
    label->setGeometry(0, 0, 330, 20);
    auto* expected = new QLabel(&view);
    expected->setGeometry(label->geometry());
    // Both labels are children of view before the defaults are applied, so the reference label
    // gets the same settings and the two grabs can match.
    applyLabelDefaults(view);

    const std::pair<QString, QString> cases[] = {
        {"줄바꿈 작성자\n둘째 줄", "줄바꿈 작성자 둘째 줄"},
        {"a\r\nb\rc" + QString(QChar::LineSeparator) + "d", "a b c d"},
    };
    // The cases cover LF, CRLF, a lone CR and the Unicode line separator; each break becomes a
    // single space, so CRLF gives one space, not two.
    for (const auto& [text, line] : cases) {
        label->setText(text);
        EXPECT_EQ(displayedText(*label), line);
        expected->setText(line);
        EXPECT_EQ(label->grab().toImage(), expected->grab().toImage()) << text.toStdString();
        EXPECT_EQ(label->text(), text) << "the text itself is kept";
    }

    // Six repeats overflow 330 points once they are joined into one line, so the result is elided
    // and still fits within the label's width.
    label->setText(QString("주차장 운영 담당\n").repeated(6));
    const QString shown = displayedText(*label);
    EXPECT_TRUE(shown.startsWith("주차장 운영 담당 주차장")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
}
