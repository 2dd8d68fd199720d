// Pictures of the screens as a run goes: each screen once it has settled or
// when it is covered, every page of a paging view, in order; written off the
// main thread, each line logged only once what it reports is on disk.
#include "platform/foundation/Log.h"
#include "platform/ui/ScreenshotWalk.h"
#include "platform/ui/ScrollView.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// A screen of one plain colour, so each picture can be checked by its centre pixel.
class Plain : public ViewController {
    Q_OBJECT
public:
    explicit Plain(QColor color) { setBackgroundColor(color); }
};

// A screen with a two-page paging view: a red page, then a blue one.
class Pages : public ViewController {
    Q_OBJECT
public:
    void loadView() override
    {
        // A 390-wide viewport over 780 of content gives exactly two pages.
        pager = new ScrollView(this);
        pager->setGeometry(0, 0, 390, 400);
        pager->setPagingEnabled(true);
        pager->setContentSize(QSizeF(780, 400));
        // Page one at x 0 is red, and page two at x 390 is blue.
        for (const auto& [x, color] : {std::pair{0, QColor(Qt::red)}, std::pair{390, QColor(Qt::blue)}}) {
            auto* page = new QWidget;
            page->setGeometry(x, 0, 390, 400);
            page->setAutoFillBackground(true);
            page->setPalette(QPalette(color));
            pager->addSubview(page);
        }
    }
    ScrollView* pager = nullptr;
};

// The screens painted, in order (a picture is painted too as it is taken).
class PaintOrder : public QObject {
public:
    // Filters events for every object in the application, so paints of all screens are seen in the
    // order they happen.
    PaintOrder() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintOrder() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto* screen = qobject_cast<ViewController*>(watched)) screens << screen;
        // Returns false so each paint still reaches its screen.
        return false;
    }
    QList<ViewController*> screens;
};

class ScreenshotWalkTest : public ::testing::Test {
protected:
    // Pending paints are handled first, since a paint restarts the settling; the test scheduler
    // then moves on by settleTime so the screen painted last is taken.
    void settle()
    {
        QCoreApplication::processEvents();
        env.scheduler().advanceBy(ScreenshotWalk::settleTime);
    }
    // The files once every picture taken so far is written.
    static QStringList written(ScreenshotWalk& walk)
    {
        // Pictures are written off the main thread, so the list is read only after waiting for
        // those writes.
        walk.waitForWrites();
        return walk.savedFiles();
    }
    static QStringList names(ScreenshotWalk& walk)
    {
        QStringList names;
        for (const QString& file : written(walk)) names << QFileInfo(file).fileName();
        return names;
    }
    QColor centre(const QString& file) const
    {
        const QImage image(file);
        // y 200 lies inside the 400-high pages of Pages as well as on a plain screen.
        return image.pixelColor(image.width() / 2, 200);
    }

    testsupport::TestEnvironment env;
    platform::LogCapture log;
    QTemporaryDir shots;
    Window window;
};

} // namespace

TEST_F(ScreenshotWalkTest, SavesEachScreenOnceSettledOrCoveredAndEveryPageOfAPagingView)
{
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    QCoreApplication::processEvents();
    // One millisecond short of settleTime nothing is saved; the next millisecond takes the first
    // picture.
    env.scheduler().advanceBy(ScreenshotWalk::settleTime - 1ms);
    EXPECT_TRUE(written(walk).isEmpty()) << "not settled yet";
    env.scheduler().advanceBy(1ms);
    ASSERT_EQ(written(walk).size(), 1);

    // A screen covered before it settles is saved as it stood.
    auto* root = window.rootViewController();
    // Yellow is covered by Pages before it settles, so it is saved as it stood, as 02-Plain.
    root->present(std::make_unique<Plain>(Qt::yellow), false);
    QCoreApplication::processEvents();
    auto pages = std::make_unique<Pages>();
    Pages* shown = pages.get();
    window.topViewController()->present(std::move(pages), false);
    settle();
    // Scrolling back to the first page after the pages were saved must not add pictures.
    shown->pager->setContentOffset(QPointF(0, 0));
    settle(); // a settled screen is not saved again

    // Pictures are numbered with two digits in the order taken and named by the screen's class;
    // each page of a paging view adds a -pageN suffix.
    const QStringList expected{"01-Plain.png", "02-Plain.png", "03-Pages-page1.png", "04-Pages-page2.png"};
    ASSERT_EQ(names(walk), expected);
    EXPECT_EQ(centre(walk.savedFiles()[0]), QColor(Qt::green));
    EXPECT_EQ(centre(walk.savedFiles()[1]), QColor(Qt::yellow));
    EXPECT_EQ(centre(walk.savedFiles()[2]), QColor(Qt::red));
    EXPECT_EQ(centre(walk.savedFiles()[3]), QColor(Qt::blue));
    EXPECT_EQ(shown->pager->contentOffset(), QPointF(0, 0)) << "the pager is put back";
    EXPECT_TRUE(log.contains("Screenshot: " + walk.savedFiles()[3]));
    // The done line for a screen comes only once, after all its pages.
    EXPECT_EQ(log.lines().filter("Screenshots: Pages done").size(), 1);
}

TEST_F(ScreenshotWalkTest, ATourActsOnEachScreenOnceSavedAndReadyAndNamesItsPictures)
{
    bool ready = false;
    // Each step gives the screen class, the picture name, a readiness check and an act; clearing
    // the tour right after the walk is built still leaves this walk following it.
    ScreenshotWalk::setTour({
        {"Plain", "start", [&](ViewController&) { return ready; },
         [](ViewController& screen) { screen.present(std::make_unique<Plain>(Qt::yellow), false); }},
        {"Plain", "end", {}, {}},
    });
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    ScreenshotWalk::setTour({});
    settle();
    ASSERT_EQ(written(walk).size(), 1);
    // Three polls with the check false leave the act undone.
    env.scheduler().advanceBy(ScreenshotWalk::readyPoll * 3);
    EXPECT_EQ(window.topViewController(), window.rootViewController()) << "waits until the screen is ready";

    ready = true;
    // One poll after the check turns true runs the act, which presents yellow.
    env.scheduler().advanceBy(ScreenshotWalk::readyPoll);
    ASSERT_NE(window.topViewController(), window.rootViewController());
    EXPECT_FALSE(log.contains("Screenshots: tour done"));
    // The first settle lets the new screen paint, and the second lets it settle and be saved.
    settle(); // the new screen paints
    settle();
    // With a tour, pictures take the step names instead of class names.
    EXPECT_EQ(names(walk).join(" "), "01-start.png 02-end.png") << log.lines().join("\n").toStdString();
    EXPECT_EQ(centre(walk.savedFiles()[1]), QColor(Qt::yellow));
    EXPECT_EQ(log.lines().filter("Screenshots: tour done").size(), 1);
}

TEST_F(ScreenshotWalkTest, AStepOnTheSameScreenSavesItAgainOnceTheActHasChangedIt)
{
    ScreenshotWalk::setTour({
        {"Plain", "before", {}, [](ViewController& screen) { screen.setBackgroundColor(Qt::red); }},
        {"Plain", "after", {}, {}, true},
    });
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    ScreenshotWalk::setTour({});
    // Paints may come late on a busy machine, and each one restarts the settling.
    for (int i = 0; i < 10 && written(walk).size() < 2; ++i) settle();
    settle();
    settle(); // and not a third time
    ASSERT_EQ(names(walk).join(" "), "01-before.png 02-after.png") << log.lines().join("\n").toStdString();
    // The first picture is from before the act, the second from after it.
    EXPECT_EQ(centre(walk.savedFiles()[0]), QColor(Qt::green));
    EXPECT_EQ(centre(walk.savedFiles()[1]), QColor(Qt::red));
    EXPECT_EQ(log.lines().filter("Screenshots: tour done").size(), 1);
}

// Steps that the screen has nothing for are passed by with a line each; the
// act of the last of them is taken in place of the step's before, and the
// tour still ends.
TEST_F(ScreenshotWalkTest, StepsTheScreenHasNothingForArePassedByAndTheTourStillEnds)
{
    // Builds a check that always returns the given reason, so its step is passed by and the reason
    // is logged.
    const auto nothing = [](const char* reason) { return [reason](ViewController&) { return QString(reason); }; };
    ScreenshotWalk::setTour({
        {"Plain", "start", {}, [](ViewController& screen) { screen.setBackgroundColor(Qt::red); }},
        {"Plain", "picker", {}, [](ViewController& screen) { screen.setBackgroundColor(Qt::blue); }, true,
         nothing("nothing to pick")},
        {"Plain", "chosen", {},
         [](ViewController& screen) { screen.present(std::make_unique<Plain>(Qt::yellow), false); }, true,
         nothing("nothing chosen")},
        {"Plain", "end", {}, {}},
    });
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    ScreenshotWalk::setTour({});
    // Settles until the tour is done, at most ten times.
    for (int i = 0; i < 10 && !log.contains("Screenshots: tour done"); ++i) settle();

    ASSERT_EQ(names(walk).join(" "), "01-start.png 02-end.png") << log.lines().join("\n").toStdString();
    // Traced: start is saved green, chosen's act stands in for start's and presents yellow, and
    // end is saved yellow.
    EXPECT_EQ(centre(walk.savedFiles()[1]), QColor(Qt::yellow));
    EXPECT_EQ(window.rootViewController()->backgroundColor(), QColor(Qt::green)) << "the acts passed by are not taken";
    const QStringList lines = log.lines().filter("Screenshots: skipped");
    EXPECT_EQ(lines, QStringList({"Screenshots: skipped picker: nothing to pick",
                                  "Screenshots: skipped chosen: nothing chosen"}));
    EXPECT_EQ(log.lines().filter("Screenshots: tour done").size(), 1);
}

// A step still waiting for its screen to be ready when the tour has moved on
// to a screen shown over it is dropped: its act never comes.
TEST_F(ScreenshotWalkTest, AStepStillWaitingWhenTheTourHasMovedOnIsDropped)
{
    bool ready = false;
    // Start waits for readiness; its act would turn the root red.
    ScreenshotWalk::setTour({
        {"Plain", "start", [&](ViewController&) { return ready; },
         [](ViewController& screen) { screen.setBackgroundColor(Qt::red); }},
        {"Plain", "over", {}, {}},
    });
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    ScreenshotWalk::setTour({});
    settle();
    ASSERT_EQ(written(walk).size(), 1);
    // Presenting yellow over the waiting root lets the over step take the new screen.
    window.rootViewController()->present(std::make_unique<Plain>(Qt::yellow), false);
    for (int i = 0; i < 10 && written(walk).size() < 2; ++i) settle();
    ASSERT_EQ(names(walk).join(" "), "01-start.png 02-over.png") << log.lines().join("\n").toStdString();

    ready = true;
    // Readiness now comes too late: the dropped step's act never runs, so the root stays green.
    env.scheduler().advanceBy(ScreenshotWalk::readyPoll);
    settle();
    EXPECT_EQ(window.rootViewController()->backgroundColor(), QColor(Qt::green));
}

TEST_F(ScreenshotWalkTest, EachLineComesOnlyOnceItsFilesAreWholeOnDisk)
{
    ScreenshotWalk::setTour({
        {"Plain", "start", {}, [](ViewController& screen) { screen.present(std::make_unique<Pages>(), false); }},
        {"Pages", "end", {}, {}},
    });
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    // What the log says at any moment must already hold on disk: every file
    // it names is whole, and a screen's or the tour's end follows its files.
    auto checkLog = [&] {
        // Counts picture lines as it goes; each must name a file that already loads as an image.
        int files = 0;
        for (const QString& line : log.lines()) {
            if (line.startsWith("Screenshot: ")) {
                ++files;
                const QString path = line.mid(int(qstrlen("Screenshot: ")));
                EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            }
            // By either end line, all three pictures must already be logged.
            if (line == "Screenshots: Pages done" || line == "Screenshots: tour done") {
                EXPECT_EQ(files, 3) << line.toStdString();
            }
        }
    };
    {
        // Destroyed at the end of this block, possibly with writes still running; the checks after
        // the block see what the destructor wrote and logged.
        ScreenshotWalk walk(window, shots.path());
        ScreenshotWalk::setTour({});
        for (int i = 0; i < 10 && !log.contains("Screenshots: tour done"); ++i) {
            settle();
            checkLog();
        }
        checkLog();
        // The walk goes away with the last pictures perhaps still being written.
    }
    checkLog();
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.filter("Screenshot: ").size(), 3) << lines.join("\n").toStdString();
    EXPECT_EQ(lines.last(), "Screenshots: tour done");
    EXPECT_EQ(centre(shots.filePath("03-end-page2.png")), QColor(Qt::blue));
}

TEST_F(ScreenshotWalkTest, AWalkGoingAwayWritesAndLogsWhatItHasTaken)
{
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    {
        ScreenshotWalk walk(window, shots.path());
        settle();
    }
    // The filter matches both Screenshot: and Screenshots: lines, so exactly the picture line and
    // then the done line are expected.
    EXPECT_EQ(log.lines().filter("Screenshot").join("\n"),
              "Screenshot: " + shots.filePath("01-Plain.png") + "\nScreenshots: Plain done");
    EXPECT_EQ(centre(shots.filePath("01-Plain.png")), QColor(Qt::green));
}

TEST_F(ScreenshotWalkTest, ACoveredScreenIsTakenJustAfterTheFirstFrameOfTheScreenOnTop)
{
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    QCoreApplication::processEvents();
    auto* root = window.rootViewController();

    // Installed after the first frame, so only paints from here on are recorded.
    PaintOrder order;
    root->present(std::make_unique<Plain>(Qt::yellow), false);
    auto* top = window.topViewController();
    // Waits for the real paint of the yellow screen on top.
    ASSERT_TRUE(testsupport::waitUntil([&] { return order.screens.contains(top); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(names(walk), QStringList{"01-Plain.png"}) << "taken without waiting to settle";
    EXPECT_EQ(centre(walk.savedFiles()[0]), QColor(Qt::green)) << "taken as it stood";
    // The root is painted after the top because its picture is taken then.
    ASSERT_EQ(order.screens, (QList<ViewController*>{top, root})) << "the frame on top comes before the picture below";
}

TEST_F(ScreenshotWalkTest, ACoveredScreenDismissedBeforeTheNextFrameIsTakenBeforeItIsDeleted)
{
    window.setRootViewController(std::make_unique<Plain>(Qt::green));
    window.makeKeyAndVisible();
    ScreenshotWalk walk(window, shots.path());
    settle();
    auto* root = window.rootViewController();
    root->present(std::make_unique<Plain>(Qt::yellow), false);
    window.topViewController()->present(std::make_unique<Plain>(Qt::blue), false); // covers yellow
    // Dismissing from the root takes down yellow and blue together, before any frame is drawn.
    root->dismiss(false); // yellow and blue go, before any frame
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    // Yellow was covered, so it is taken before deletion; blue is never taken.
    ASSERT_EQ(names(walk).join(" ").toStdString(), "01-Plain.png 02-Plain.png");
    EXPECT_EQ(centre(walk.savedFiles()[1]), QColor(Qt::yellow));
}

#include "ScreenshotWalkTest.moc"
