#pragma once
// A screen: a widget with the phone's view-controller life cycle. Its view
// loads once (loadView, then viewDidLoad) before it first appears; each time
// it comes into view it gets viewWillAppear, then viewDidAppear once any
// transition has ended. A screen presents another full screen over itself;
// nothing is dismissed, so every screen presented earlier stays alive
// underneath in the window. Main thread only.
//
// A screen built from a Qt Designer form holds the generated class and sets
// it up in loadView() (Form.h):
//   void MainController::loadView() { platform::ui::setUpForm(ui_, this); }
// Whichever way the view is built, its labels get the label defaults of
// Form.h (plain text, one-line text elided at its end).
#include <QAbstractAnimation>
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace platform::ui {

class Storyboard;
class Window;

enum class ModalTransitionStyle { CoverVertical, CrossDissolve };
// Automatic presents as a sheet that leaves the top of the presenting
// screen in sight; full screen covers it; over full screen fills the window
// but leaves the presenting screen drawn beneath (alerts).
enum class ModalPresentationStyle { Automatic, FullScreen, OverFullScreen };

// Transitions animate when animations are enabled. They are by default,
// except on the offscreen platform (tests), where they end at once.
void setAnimationsEnabled(bool enabled);
bool areAnimationsEnabled();

class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Loads the view the first time it is called: loadView(), then
    // viewDidLoad(). Later calls do nothing.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return viewLoaded_; }

    // The storyboard this screen was instantiated from (none when it was
    // made directly).
    std::shared_ptr<const Storyboard> storyboard() const { return storyboard_; }
    void setStoryboard(std::shared_ptr<const Storyboard> storyboard) { storyboard_ = std::move(storyboard); }

    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }

    // Presents `controller` over this screen in the same window, animated
    // with its own transition style (slide up or fade in) or at once; its
    // view loads and it gets viewWillAppear at once, viewDidAppear and then
    // `completion` when the transition has ended. The window takes
    // ownership. Nothing happens (a console line says why) when this screen
    // is in no window or already presents a screen; the controller is then
    // deleted.
    void present(std::unique_ptr<ViewController> controller, bool animated, std::function<void()> completion = {});

    // Takes down the screen this one presents, and every screen above it
    // (on a screen that presents nothing: the one that presented it), at
    // once; they are deleted. A presenter that was covered full screen shows
    // again and appears (viewWillAppear, viewDidAppear). Then `completion`.
    void dismiss(bool animated, std::function<void()> completion = {});

    ViewController* presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const { return presenting_; }
    // True while a presentation transition into this screen runs.
    bool isBeingPresented() const { return animation_ != nullptr; }

    // The window hosting this screen, if any.
    Window* viewWindow() const;

    // Paints the view's background (the phone view's background colour).
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const;

    // Life-cycle hooks; the defaults do nothing. The platform calls them,
    // tests may too.
    // Builds the view's content (set up a Designer form here).
    virtual void loadView() {}
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);

private:
    friend class Window;
    // Appearance calls made by the window and by present().
    void beginAppearance(bool animated);
    void endAppearance(bool animated);
    void finishPresentation(ViewController* presenter, bool animated, const std::function<void()>& completion);

    bool viewLoaded_ = false;
    std::shared_ptr<const Storyboard> storyboard_;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::Automatic;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
    QPointer<QAbstractAnimation> animation_;
};

} // namespace platform::ui
