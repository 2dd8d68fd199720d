#include "platform/ui/ScreenshotWalk.h"

#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Snapshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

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

// One thread that encodes and writes the pictures in the order they were
// taken. What follows each job (its log line) runs on the main thread, in the
// same order, once the job is done: posted to the walk, or at once in wait().
class ScreenshotWalk::Writer {
public:
    // `written` is whether the file could be written (always true for a job without a picture).
    using Then = std::function<void(bool written)>;

    explicit Writer(ScreenshotWalk& walk) : walk_(walk) {}
    ~Writer()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Writes `image` as PNG at `path`, or only orders `then` after the jobs before when `path` is empty.
    void add(QImage image, QString path, Then then)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(image), std::move(path), std::move(then)});
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    // Blocks until the queue is empty and runs what follows each job.
    void wait()
    {
        {
            std::unique_lock lock(mutex_);
            idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
        }
        deliver();
    }

    // Main thread: runs what follows the jobs done so far.
    void deliver()
    {
        std::deque<std::pair<Then, bool>> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(done_);
        }
        for (auto& [then, written] : done) then(written);
    }

private:
    struct Job {
        QImage image;
        QString path;
        Then then;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, with nothing left to write
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            const bool written = job.path.isEmpty() || savePng(job.image, job.path);
            lock.lock();
            busy_ = false;
            const bool first = done_.empty();
            done_.emplace_back(std::move(job.then), written);
            if (first)
                QMetaObject::invokeMethod(&walk_, [this] { deliver(); }, Qt::QueuedConnection);
            if (queue_.empty()) idle_.notify_all();
        }
    }

    ScreenshotWalk& walk_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    std::deque<std::pair<Then, bool>> done_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

ScreenshotWalk::ScreenshotWalk(Window& window, QString folder, QObject* parent)
    : QObject(parent), window_(&window), folder_(std::move(folder)), tour_(launchTour()),
      writer_(std::make_unique<Writer>(*this))
{
    QCoreApplication::instance()->installEventFilter(this);
    activity();
}

ScreenshotWalk::~ScreenshotWalk()
{
    QCoreApplication::instance()->removeEventFilter(this);
    // Screens covered a moment ago are still taken, but nothing is done on them.
    ending_ = true;
    shootCovered();
    // Nothing taken is lost, and its lines are still logged.
    writer_->wait();
    writer_.reset();
}

void ScreenshotWalk::waitForWrites() { writer_->wait(); }

QString ScreenshotWalk::folder() { return launchFolder(); }

void ScreenshotWalk::setFolder(const QString& folder) { launchFolder() = folder; }

void ScreenshotWalk::setTour(QList<ScreenshotStep> steps) { launchTour() = std::move(steps); }

bool ScreenshotWalk::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::Paint && type != QEvent::Show && type != QEvent::DeferredDelete) || shooting_ || !window_)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    if (type == QEvent::Paint) {
        // Covered screens are taken once this frame is out.
        if (!covered_.isEmpty() && !coveredPosted_) {
            coveredPosted_ = true;
            QMetaObject::invokeMethod(this, [this] { shootCovered(); }, Qt::QueuedConnection);
        }
        activity();
    } else if (type == QEvent::DeferredDelete) {
        // A covered screen dismissed before that frame is taken while it is still whole.
        auto* screen = qobject_cast<ViewController*>(widget);
        if (screen && covered_.contains(screen)) shootCovered();
    } else if (qobject_cast<ViewController*>(widget)) {
        followTop(); // a screen presented and covered before it was ever painted is still seen
    }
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
    shootCovered(); // first, as they were covered before this one settled
    if (current_ && !done_.contains(current_)) shoot(*current_);
}

void ScreenshotWalk::followTop()
{
    if (!window_) return;
    ViewController* top = window_->topViewController();
    if (top == current_) return;
    // The screen being covered is saved as it stands, if it never settled.
    if (current_ && !done_.contains(current_)) {
        done_.insert(current_);
        covered_ << current_;
    }
    current_ = top;
}

void ScreenshotWalk::shootCovered()
{
    coveredPosted_ = false;
    const QList<QPointer<ViewController>> screens = std::exchange(covered_, {});
    for (const QPointer<ViewController>& screen : screens)
        if (screen && window_) shoot(*screen);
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
    afterWrites(QStringLiteral("Screenshots: %1 done").arg(className));
    if (!onTour || ending_) return;
    const qsizetype step = nextStep_++;
    if (nextStep_ == tour_.size()) afterWrites(QStringLiteral("Screenshots: tour done"));
    if (tour_[step].act) takeStep(&screen, step, std::chrono::milliseconds(0));
}

void ScreenshotWalk::takeStep(QPointer<ViewController> screen, qsizetype step, std::chrono::milliseconds waited)
{
    // A poll that lands once the screen is gone or a later step has begun
    // (another screen of the tour was taken meanwhile) does nothing.
    if (!screen || !window_ || nextStep_ != step + 1) return;
    const ScreenshotStep& s = tour_[step];
    if (!s.ready || s.ready(*screen) || waited >= readyLimit) {
        // The steps after this one that the screen has nothing for are passed by.
        qsizetype acting = step;
        while (acting + 1 < tour_.size() && tour_[acting + 1].sameScreen && tour_[acting + 1].skip) {
            const QString reason = tour_[acting + 1].skip(*screen);
            if (reason.isEmpty()) break;
            const ScreenshotStep& passed = tour_[++acting];
            afterWrites(QStringLiteral("Screenshots: skipped %1: %2")
                            .arg(passed.picture.isEmpty() ? passed.screen : passed.picture, reason));
        }
        if (acting != step) {
            nextStep_ = acting + 1;
            if (nextStep_ == tour_.size()) afterWrites(QStringLiteral("Screenshots: tour done"));
        }
        if (tour_[acting].act) tour_[acting].act(*screen);
        if (acting + 1 < tour_.size() && tour_[acting + 1].sameScreen && screen) {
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
    const QString path = QDir(folder_).filePath(QStringLiteral("%1-%2.png").arg(++taken_, 2, 10, QLatin1Char('0')).arg(name));
    writer_->add(snapshot(view), path, [this, path](bool written) {
        if (!written) {
            platform::log(QStringLiteral("Screenshot: cannot write %1").arg(path));
            return;
        }
        saved_ << path;
        platform::log(QStringLiteral("Screenshot: %1").arg(path));
    });
}

void ScreenshotWalk::afterWrites(QString line)
{
    writer_->add({}, {}, [line = std::move(line)](bool) { platform::log(line); });
}

} // namespace platform::ui
