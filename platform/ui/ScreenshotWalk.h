#pragma once
// Pictures of the app's screens as a run goes, for runs without a display
// (the launch option --screenshots PATH; off by default). Each screen that
// comes on top of the window is saved once it has settled: when nothing in
// the window has been painted for settleTime (its answers have arrived), or
// at the latest when another screen covers it. A screen holding a paging
// scroll view with more than one page is saved once per page: the walk pages
// through it and puts it back. Files are numbered in order of saving
// ("01-ViewController.png", "02-MainController-page1.png", ...). Each file
// is logged ("Screenshot: <path>") and so is each finished screen
// ("Screenshots: <class> done"). Main thread.
#include "platform/foundation/WeakSelf.h"
#include "platform/ui/Window.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>

namespace platform::ui {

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

    QStringList savedFiles() const { return saved_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activity();
    void settled(quint64 generation);
    void followTop();
    void shoot(ViewController& screen);
    void save(QWidget& view, const QString& name);

    QPointer<Window> window_;
    QString folder_;
    QPointer<ViewController> current_;
    QSet<const ViewController*> done_;
    QStringList saved_;
    quint64 generation_ = 0;
    platform::WeakSelf<ScreenshotWalk> weakSelf_{this};
    bool shooting_ = false;
};

} // namespace platform::ui
