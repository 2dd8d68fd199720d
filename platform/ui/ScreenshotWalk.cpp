#include "platform/ui/ScreenshotWalk.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <cmath>

namespace platform::ui {
namespace {

QString& launchFolder()
{
    static QString folder;
    return folder;
}

QList<ScreenshotStep>& launchTour()
{
    static QList<ScreenshotStep> tour;
    return tour;
}

// The class name without its namespace.
QString screenName(const ViewController& screen)
{
    const QString name = QString::fromLatin1(screen.metaObject()->className());
    return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
}

} // namespace

ScreenshotWalk::ScreenshotWalk(Window& window, QString folder, QObject* parent)
    : QObject(parent), window_(&window), folder_(std::move(folder)), tour_(launchTour())
{
    QCoreApplication::instance()->installEventFilter(this);
    activity();
}

ScreenshotWalk::~ScreenshotWalk() { QCoreApplication::instance()->removeEventFilter(this); }

QString ScreenshotWalk::folder() { return launchFolder(); }

void ScreenshotWalk::setFolder(const QString& folder) { launchFolder() = folder; }

void ScreenshotWalk::setTour(QList<ScreenshotStep> steps) { launchTour() = std::move(steps); }

bool ScreenshotWalk::eventFilter(QObject* watched, QEvent* event)
{
    const bool paint = event->type() == QEvent::Paint;
    if ((!paint && event->type() != QEvent::Show) || shooting_ || !window_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    if (paint)
        activity();
    else if (qobject_cast<ViewController*>(widget))
        followTop(); // a screen presented and covered before it was ever painted is still seen
    return false;
}

void ScreenshotWalk::activity()
{
    followTop();
    const quint64 generation = ++generation_;
    platform::dispatch::Scheduler::current().postMain(
        weakSelf_.bind([generation](ScreenshotWalk& self) { self.settled(generation); }), settleTime);
}

void ScreenshotWalk::settled(quint64 generation)
{
    if (generation != generation_ || !window_) return;
    followTop();
    if (current_ && !done_.contains(current_)) shoot(*current_);
}

void ScreenshotWalk::followTop()
{
    if (!window_) return;
    ViewController* top = window_->topViewController();
    if (top == current_) return;
    // The screen being covered is saved as it stands, if it never settled.
    if (current_ && !done_.contains(current_)) shoot(*current_);
    current_ = top;
}

void ScreenshotWalk::shoot(ViewController& screen)
{
    done_.insert(&screen);
    shooting_ = true;
    const QString className = screenName(screen);
    const bool onTour = nextStep_ < tour_.size() && tour_[nextStep_].screen == className;
    const QString name = onTour && !tour_[nextStep_].picture.isEmpty() ? tour_[nextStep_].picture : className;
    ScrollView* pager = nullptr;
    for (ScrollView* view : screen.findChildren<ScrollView*>()) {
        if (view->isPagingEnabled() && view->width() > 0 && view->contentSize().width() > view->width() + 0.5) {
            pager = view;
            break;
        }
    }
    if (!pager) {
        save(screen, name);
    } else {
        const QPointF start = pager->contentOffset();
        const int pages = static_cast<int>(std::lround(pager->contentSize().width() / pager->width()));
        for (int page = 0; page < pages; ++page) {
            pager->setContentOffset(QPointF(page * pager->width(), start.y()));
            save(screen, QStringLiteral("%1-page%2").arg(name).arg(page + 1));
        }
        pager->setContentOffset(start);
    }
    shooting_ = false;
    platform::log(QStringLiteral("Screenshots: %1 done").arg(className));
    if (!onTour) return;
    const qsizetype step = nextStep_++;
    if (nextStep_ == tour_.size()) platform::log(QStringLiteral("Screenshots: tour done"));
    if (tour_[step].act) takeStep(&screen, step, std::chrono::milliseconds(0));
}

void ScreenshotWalk::takeStep(QPointer<ViewController> screen, qsizetype step, std::chrono::milliseconds waited)
{
    if (!screen || !window_) return;
    const ScreenshotStep& s = tour_[step];
    if (!s.ready || s.ready(*screen) || waited >= readyLimit) {
        s.act(*screen);
        if (step + 1 < tour_.size() && tour_[step + 1].sameScreen && screen) {
            done_.remove(screen.data());
            activity(); // settles even when the act painted nothing
        }
        return;
    }
    platform::dispatch::Scheduler::current().postMain(
        weakSelf_.bind(
            [screen, step, waited](ScreenshotWalk& self) { self.takeStep(screen, step, waited + readyPoll); }),
        readyPoll);
}

void ScreenshotWalk::save(QWidget& view, const QString& name)
{
    const QString path = QDir(folder_).filePath(QStringLiteral("%1-%2.png").arg(saved_.size() + 1, 2, 10, QLatin1Char('0')).arg(name));
    if (!saveSnapshot(view, path)) {
        platform::log(QStringLiteral("Screenshot: cannot write %1").arg(path));
        return;
    }
    saved_ << path;
    platform::log(QStringLiteral("Screenshot: %1").arg(path));
}

} // namespace platform::ui
