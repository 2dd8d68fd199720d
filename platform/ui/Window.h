#pragma once
// The app's window: a phone-sized top-level widget that hosts the root
// screen and, above it, every screen presented since, each filling the
// window. It tells its scene when it is activated, deactivated, minimised,
// hidden or shown again. Main thread only.
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <memory>

namespace platform::ui {

class Scene;

// Unspecified follows the desktop's theme.
enum class UserInterfaceStyle { Unspecified, Light };

class Window : public QWidget {
    Q_OBJECT
public:
    // A phone's screen in points.
    static constexpr QSize phoneSize{390, 844};

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // The screen at the bottom of the stack. Setting it replaces the old root
    // (which is deleted) and, when the window is visible, makes the new one
    // appear.
    ViewController* rootViewController() const { return root_; }
    void setRootViewController(std::unique_ptr<ViewController> controller);
    // The screen on top: the last one presented, else the root.
    ViewController* topViewController() const;

    // Shows and activates the window; the root screen appears (loads its
    // view once, then viewWillAppear and viewDidAppear).
    void makeKeyAndVisible();

    // Light forces a light palette on the window and everything in it,
    // whatever the desktop's theme.
    UserInterfaceStyle overrideUserInterfaceStyle() const { return style_; }
    void setOverrideUserInterfaceStyle(UserInterfaceStyle style);

    Scene* windowScene() const;
    void setWindowScene(Scene* scene);

    // Geometry of a hosted screen, by its presentation style.
    QRect frameFor(const ViewController* controller) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<ViewController> root_;
    QPointer<Scene> scene_;
    UserInterfaceStyle style_ = UserInterfaceStyle::Unspecified;
    bool rootAppeared_ = false;
};

} // namespace platform::ui
