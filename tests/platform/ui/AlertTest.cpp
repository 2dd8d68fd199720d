/*
 * Tests modal presentation over a window's root screen. An alert fills the window without hiding
 * the screen beneath it, takes itself down before its action handler runs, and is deleted later.
 * Dismissing from a screen removes what that screen presents, and a full-screen presentation hides
 * the root until it is dismissed. Journaled screens record lifecycle events such as name:didAppear
 * and name:deleted into a shared list, which each test clears before the step under test.
 */
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/Journaled.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

using namespace platform::ui;
using testsupport::Journaled;

namespace {

// Objects released with deleteLater are destroyed only when DeferredDelete events are delivered;
// flushing them here lets the tests see deletion without a running event loop.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

TEST(Alert, TapClosesTheAlertOverTheStillVisibleScreenThenRunsTheHandler)
{
    QStringList journal;
    Window window;
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    window.makeKeyAndVisible();
    ViewController* root = window.rootViewController();
    // Drops the root's own appearance events so the later checks see only what the alert causes.
    journal.clear();

    auto alert = std::make_unique<AlertController>("Title", "Message");
    QStringList handled;
    alert->addAction(AlertAction("OK", AlertAction::Style::Default, [&](const AlertAction& action) {
        handled << action.title();
        // The alert is already down: the screen beneath may present again.
        EXPECT_EQ(root->presentedViewController(), nullptr);
        root->present(std::make_unique<Journaled>("next", journal), false);
    }));
    alert->addAction(AlertAction("Cancel", AlertAction::Style::Cancel));
    // The QPointer turns null once the alert is deleted, which the end of the test checks.
    QPointer<AlertController> shown = alert.get();
    root->present(std::move(alert), false);

    ASSERT_EQ(root->presentedViewController(), shown);
    EXPECT_EQ(shown->geometry(), window.rect());
    EXPECT_TRUE(root->isVisible()) << "an alert leaves the screen beneath drawn";
    QStringList texts;
    for (auto* label : shown->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, QStringList({"Title", "Message"}));
    EXPECT_EQ(shown->button("Nope"), nullptr);
    ASSERT_NE(shown->button("OK"), nullptr);

    shown->button("OK")->click();
    EXPECT_EQ(handled, QStringList{"OK"});
    EXPECT_TRUE(journal.contains("next:didAppear"));
    EXPECT_FALSE(journal.contains("root:willAppear")) << "the screen beneath never left";
    runDeferredDeletes();
    EXPECT_TRUE(shown.isNull());
}

TEST(Alert, DismissTakesDownTheStackAndTheCoveredScreenAppearsAgain)
{
    QStringList journal;
    Window window;
    window.setRootViewController(std::make_unique<Journaled>("root", journal));
    window.makeKeyAndVisible();
    ViewController* root = window.rootViewController();
    auto first = std::make_unique<Journaled>("first", journal);
    // Full screen is what hides the root below, and so what makes the root appear again once first
    // is dismissed.
    first->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    ViewController* firstPtr = first.get();
    root->present(std::move(first), false);
    firstPtr->present(std::make_unique<Journaled>("second", journal), false);
    ASSERT_FALSE(root->isVisible());
    journal.clear();

    bool completed = false;
    // A screen that presents one takes down what it presents, not itself.
    firstPtr->dismiss(false, [&] { completed = true; });
    // With no animation, the completion has already run when dismiss returns.
    EXPECT_TRUE(completed);
    runDeferredDeletes();
    EXPECT_EQ(journal, QStringList({"second:deleted"}));
    EXPECT_EQ(firstPtr->presentedViewController(), nullptr);

    root->dismiss(false);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_TRUE(root->isVisible());
    runDeferredDeletes();
    // Root appears again before first is deleted, because deletion waits for the deferred-delete
    // flush.
    EXPECT_EQ(journal, QStringList({"second:deleted", "root:willAppear", "root:didAppear", "first:deleted"}));
    EXPECT_EQ(window.topViewController(), root);
}
