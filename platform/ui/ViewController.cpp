/*
 * Runs a screen's life cycle: the one-time view load, the appearance callbacks, modal presentation
 * over another screen in the same Window, and dismissal of a presented chain. Screens link through
 * presented_ and presenting_, forming a chain upward from a presenter. present() parents the new
 * screen to the window and starts its appearance. It then finishes the presentation at once, or
 * when the slide or fade animation ends. dismiss() tears the chain down from the top and shows
 * again a presenter that a full-screen presentation had hidden.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Form.h"
#include "platform/ui/Window.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <optional>
#include <vector>

namespace platform::ui {
namespace {
constexpr int transitionMilliseconds = 300;

std::optional<bool>& animationsSwitch()
{
    // Stays empty until setAnimationsEnabled is called; until then the platform name decides.
    static std::optional<bool> enabled;
    return enabled;
}

QString describe(const QObject* object)
{
    const char* className = object->metaObject()->className();
    return QString::fromLatin1(className);
}
} // namespace

void setAnimationsEnabled(bool enabled) { animationsSwitch() = enabled; }

bool areAnimationsEnabled()
{
    if (animationsSwitch()) return *animationsSwitch();
    // Nobody watches an offscreen window: transitions end at once there.
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

ViewController::ViewController(QWidget* parent) : QWidget(parent) {}

ViewController::~ViewController() = default;

void ViewController::loadViewIfNeeded()
{
    if (viewLoaded_) return;
    // The flag is set before loadView, so a call made during loading returns instead of loading
    // twice.
    viewLoaded_ = true;
    // A Designer form sizes its widget; a hosted screen keeps the frame its
    // window gave it.
    const QRect frame = geometry();
    loadView();
    // The label defaults hold also for a view built without setUpForm().
    applyLabelDefaults(*this);
    if (parentWidget()) setGeometry(frame);
    viewDidLoad();
}

void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}

Window* ViewController::viewWindow() const { return qobject_cast<Window*>(window()); }

void ViewController::setBackgroundColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setAutoFillBackground(color.isValid());
}

QColor ViewController::backgroundColor() const
{
    return autoFillBackground() ? palette().color(QPalette::Window) : QColor();
}

void ViewController::beginAppearance(bool animated)
{
    loadViewIfNeeded();
    viewWillAppear(animated);
}

void ViewController::endAppearance(bool animated) { viewDidAppear(animated); }

void ViewController::present(std::unique_ptr<ViewController> controller, bool animated, std::function<void()> completion)
{
    // A refused controller is destroyed by the unique_ptr when any of these early returns leaves
    // the function.
    if (!controller) return;
    Window* host = viewWindow();
    if (!host) {
        platform::log(QStringLiteral("Attempt to present %1 on %2 whose view is not in the window hierarchy.")
                          .arg(describe(controller.get()), describe(this)));
        return;
    }
    if (presented_) {
        platform::log(QStringLiteral("Attempt to present %1 on %2 which is already presenting %3.")
                          .arg(describe(controller.get()), describe(this), describe(presented_)));
        return;
    }

    ViewController* next = controller.release();
    // As a Qt child of the window, the screen is deleted with the window.
    next->setParent(host); // the window owns every screen it hosts
    presented_ = next;
    next->presenting_ = this;
    const QRect frame = host->frameFor(next);
    next->setGeometry(frame);
    next->beginAppearance(animated);
    next->show();
    next->raise();

    // Without animation, or when the window is hidden, the presentation completes before present()
    // returns.
    if (!animated || !areAnimationsEnabled() || !host->isVisible()) {
        next->finishPresentation(this, animated, completion);
        return;
    }

    QPropertyAnimation* animation = nullptr;
    if (next->transitionStyle_ == ModalTransitionStyle::CrossDissolve) {
        auto* effect = new QGraphicsOpacityEffect(next);
        effect->setOpacity(0.0);
        next->setGraphicsEffect(effect);
        animation = new QPropertyAnimation(effect, "opacity", next);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    } else {
        // Cover vertical starts the screen at the window's bottom edge: in a window 800 high with
        // a frame at (0,40), it slides from (0,800) to (0,40).
        next->move(frame.x(), host->height());
        animation = new QPropertyAnimation(next, "pos", next);
        animation->setStartValue(QPoint(frame.x(), host->height()));
        animation->setEndValue(frame.topLeft());
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    animation->setDuration(transitionMilliseconds);
    next->animation_ = animation;
    QPointer<ViewController> presenter = this;
    // The presenter is held weakly because it may be deleted during the transition;
    // finishPresentation then receives null and hides nothing.
    QObject::connect(animation, &QAbstractAnimation::finished, next, [next, presenter, animated, completion] {
        next->setGraphicsEffect(nullptr);
        next->animation_ = nullptr;
        // The frame is asked for again at the end, in case the window changed size during the
        // transition.
        next->setGeometry(next->viewWindow() ? next->viewWindow()->frameFor(next) : next->geometry());
        next->finishPresentation(presenter, animated, completion);
    });
    // The animation deletes itself when it stops, and animation_ is a QPointer, so
    // isBeingPresented turns false either way.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ViewController::dismiss(bool animated, std::function<void()> completion)
{
    // Called on a presenter, dismiss takes down that presenter's own chain. Called on a screen
    // that presents nothing, it takes down the screen that presented it.
    ViewController* presenter = presented_ ? this : presenting_.data();
    if (!presenter || !presenter->presented_) {
        if (completion) completion();
        return;
    }
    std::vector<ViewController*> stack;
    // Collects the chain from the first presented screen to the topmost: if A presents B and B
    // presents C, the list is [B, C], torn down in reverse with C first.
    for (ViewController* c = presenter->presented_; c; c = c->presented_) stack.push_back(c);
    presenter->presented_ = nullptr;
    // A presenter hidden by a full-screen presentation is shown again and gets viewWillAppear
    // before the chain goes, and viewDidAppear after.
    const bool covered = presenter->isHidden();
    if (covered) {
        presenter->show();
        presenter->beginAppearance(animated);
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ViewController* gone = *it;
        if (gone->animation_) {
            // A transition still running ends without finishing the presentation.
            QObject::disconnect(gone->animation_, nullptr, gone, nullptr);
            gone->animation_->stop();
        }
        gone->presented_ = nullptr;
        gone->presenting_ = nullptr;
        gone->hide();
        // The caller may be running inside it (an alert's button): delete it
        // once control is back in the event loop.
        gone->deleteLater();
    }
    if (covered) presenter->endAppearance(animated);
    if (completion) completion();
}

void ViewController::finishPresentation(ViewController* presenter, bool animated, const std::function<void()>& completion)
{
    // A full-screen presentation covers the presenter whole: it stays alive
    // but is no longer drawn.
    if (presenter && presentationStyle_ == ModalPresentationStyle::FullScreen) presenter->hide();
    endAppearance(animated);
    if (completion) completion();
}

} // namespace platform::ui
