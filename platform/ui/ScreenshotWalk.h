#pragma once
// Pictures of the app's screens as a run goes, for runs without a display
// (the launch option --screenshots PATH; off by default). Each screen that
// comes on top of the window is saved once it has settled: when nothing in
// the window has been painted for settleTime (its answers have arrived), or
// at the latest when another screen covers it (then once the screen on top
// has shown its first frame, so the picture never holds that frame back;
// a covered screen dismissed before that is taken as it goes). A screen holding a paging
// scroll view with more than one page is saved once per page: the walk pages
// through it and puts it back. Files are numbered in order of saving
// ("01-ViewController.png", "02-MainController-page1.png", ...). Each file
// is logged ("Screenshot: <path>") and so is each finished screen
// ("Screenshots: <class> done").
//
// Pictures are taken on the main thread but encoded and written on the
// walk's own writer thread, so saving never holds up the app; each line is
// logged once what it reports is on disk, in the order of taking.
//
// An app may set a tour, a guided walk through its screens: each step names
// the screen it waits for and what to do there once that screen is saved
// (tap something that brings the next screen). Steps are taken in order; a
// step's screen is saved under the step's picture name. When the last step's
// screen is saved the walk logs "Screenshots: tour done", after every file.
// Main thread; the walk waits for its writes as it goes away.
#include "platform/foundation/WeakSelf.h"
#include "platform/ui/Window.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace platform::ui {

struct ScreenshotStep {
    // The class name of the screen, without its namespace.
    QString screen;
    // The name its pictures take in place of the class name; empty: the class name.
    QString picture;
    // Whether the screen is ready for `act` (its answers have come); none:
    // at once. A screen that is not ready within readyLimit is acted on anyway.
    std::function<bool(ViewController&)> ready;
    // What the user does there; none for the last step.
    std::function<void(ViewController&)> act;
    // The step stays on the screen of the step before, which the act of that
    // step changed without bringing another screen: the screen is saved again
    // under this step's picture once it has settled.
    bool sameScreen = false;
    // For a step on the same screen: why the screen has nothing for it (a
    // picker with nothing to pick), or empty when it has. Asked on the screen
    // of the step before once that is saved and ready, before its act. A step
    // with a reason is passed by: no picture, the line "Screenshots: skipped
    // <picture>: <reason>", and its own act is taken in place of the act of
    // the step before (steps passed by in a row: the act of the last).
    std::function<QString(ViewController&)> skip = {};
};

class ScreenshotWalk : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds settleTime{700};

    // Watches `window` and saves into `folder` (made when missing).
    ScreenshotWalk(Window& window, QString folder, QObject* parent = nullptr);
    ~ScreenshotWalk() override;

    // The folder the launch option named; empty when none.
    static QString folder();
    static void setFolder(const QString& folder);
    // The tour the next walks take; empty: none.
    static void setTour(QList<ScreenshotStep> steps);
    static constexpr std::chrono::milliseconds readyLimit{10000};
    static constexpr std::chrono::milliseconds readyPoll{100};

    // The files written and logged so far.
    QStringList savedFiles() const { return saved_; }
    // Blocks until every picture taken so far is written, and logs them.
    void waitForWrites();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activity();
    void settled(quint64 generation);
    void followTop();
    void shootCovered();
    void shoot(ViewController& screen);
    void save(QWidget& view, const QString& name);
    void afterWrites(QString line);
    void takeStep(QPointer<ViewController> screen, qsizetype step, std::chrono::milliseconds waited);

    QPointer<Window> window_;
    QString folder_;
    QPointer<ViewController> current_;
    // Covered before they settled, waiting for the next frame to be shown.
    QList<QPointer<ViewController>> covered_;
    bool coveredPosted_ = false;
    bool ending_ = false;
    QSet<const ViewController*> done_;
    QStringList saved_;
    quint64 generation_ = 0;
    platform::WeakSelf<ScreenshotWalk> weakSelf_{this};
    bool shooting_ = false;
    QList<ScreenshotStep> tour_;
    qsizetype nextStep_ = 0;
    int taken_ = 0;
    class Writer;
    std::unique_ptr<Writer> writer_;
};

} // namespace platform::ui
