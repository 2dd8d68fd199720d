/*
 * Hosts a root view controller and the controllers presented over it as direct children of a
 * phone-sized top-level widget, and turns Qt's window events into scene lifecycle calls.
 * setRootViewController and makeKeyAndVisible share rootAppeared_, so a root's beginAppearance and
 * endAppearance pair runs once, from whichever of the two finds the window ready first. frameFor
 * decides each hosted controller's geometry, and resizeEvent applies it again whenever the
 * window's size changes. event() passes activation, minimising, hiding and showing to the scene
 * given by setWindowScene, and tells it nothing while no scene is set.
 * setOverrideUserInterfaceStyle switches between the palette built here and a default palette.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Scene.h"
#include "platform/ui/ViewController.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

namespace platform::ui {
namespace {

// The phone's light appearance: white surfaces, black text, blue tint.
QPalette lightPalette()
{
    // All three colour groups get the same colours, except that disabled text and button text turn
    // grey, so an inactive window keeps its look.
    const QColor white(255, 255, 255);
    const QColor black(0, 0, 0);
    const QColor tint(0, 122, 255);
    const QColor grey(142, 142, 147);
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = group == QPalette::Disabled ? grey : black;
        p.setColor(group, QPalette::Window, white);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, white);
        p.setColor(group, QPalette::AlternateBase, QColor(242, 242, 247));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, grey);
        p.setColor(group, QPalette::Button, QColor(242, 242, 247));
        p.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? grey : tint);
        p.setColor(group, QPalette::BrightText, white);
        p.setColor(group, QPalette::Light, white);
        p.setColor(group, QPalette::Midlight, QColor(229, 229, 234));
        p.setColor(group, QPalette::Mid, QColor(199, 199, 204));
        p.setColor(group, QPalette::Dark, grey);
        p.setColor(group, QPalette::Shadow, QColor(60, 60, 67));
        p.setColor(group, QPalette::Highlight, tint);
        p.setColor(group, QPalette::HighlightedText, white);
        p.setColor(group, QPalette::Link, tint);
        p.setColor(group, QPalette::LinkVisited, tint);
        p.setColor(group, QPalette::ToolTipBase, white);
        p.setColor(group, QPalette::ToolTipText, black);
    }
    return p;
}

} // namespace

Window::Window(QWidget* parent) : QWidget(parent)
{
    // Starts at phoneSize, 390 by 844.
    resize(phoneSize);
}

Window::~Window() = default;

void Window::setRootViewController(std::unique_ptr<ViewController> controller)
{
    // QPointer nulls itself once the old root is deleted, so passing a null controller leaves the
    // window with no root.
    if (root_) delete root_.data();
    // The new root has not appeared yet; makeKeyAndVisible reads this flag to make it appear
    // later.
    rootAppeared_ = false;
    if (!controller) return;
    root_ = controller.release();
    root_->setParent(this);
    root_->setGeometry(rect());
    root_->show();
    // Lowered below its siblings so that screens presented over it stay on top.
    root_->lower();
    // An already visible window gets no further makeKeyAndVisible call, so the new root appears
    // here at once.
    if (isVisible()) {
        root_->beginAppearance(false);
        root_->endAppearance(false);
        rootAppeared_ = true;
    }
}

Scene* Window::windowScene() const { return scene_; }

void Window::setWindowScene(Scene* scene) { scene_ = scene; }

ViewController* Window::topViewController() const
{
    // Follows presentedViewController links from the root to the last one; with no root the result
    // is null.
    ViewController* top = root_;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

void Window::makeKeyAndVisible()
{
    // Only the first call after a root is set makes it appear; later calls just show and activate
    // the window.
    const bool appear = root_ && !rootAppeared_;
    // beginAppearance runs before the window is shown and endAppearance after, so the pair
    // brackets show().
    if (appear) root_->beginAppearance(false);
    show();
    activateWindow();
    if (appear) {
        rootAppeared_ = true;
        root_->endAppearance(false);
    }
}

void Window::setOverrideUserInterfaceStyle(UserInterfaceStyle style)
{
    style_ = style;
    // An empty palette hands the window back to the desktop's.
    setPalette(style == UserInterfaceStyle::Light ? lightPalette() : QPalette());
}

QRect Window::frameFor(const ViewController* controller) const
{
    // Null, the root, and controllers whose style is anything but Automatic fill the whole window.
    if (!controller || controller == root_ || controller->modalPresentationStyle() != ModalPresentationStyle::Automatic)
        return rect();
    // A sheet leaves the top of what lies beneath in sight.
    const int inset = height() / 16;
    // The inset is a sixteenth of the height in integer division: at 844 high, 844 / 16 gives 52.
    return rect().adjusted(0, inset, 0, 0);
}

bool Window::event(QEvent* event)
{
    // QWidget handles the event first, so isVisible and isMinimized below already reflect it.
    const bool handled = QWidget::event(event);
    // Without a scene, events pass through unchanged.
    if (!scene_) return handled;
    switch (event->type()) {
    case QEvent::WindowActivate:
        // An activation that arrives late, after the window was closed or
        // minimised, does not bring the scene back.
        if (isVisible() && !isMinimized()) scene_->activate();
        break;
    case QEvent::WindowDeactivate:
        // Focus moving to another window of this app (a dialog) keeps the
        // scene active; focus leaving the app does not.
        if (!QApplication::activeWindow()) scene_->resignActive();
        break;
    // A window restored from minimised reaches the foreground only if it is visible; a hidden one
    // stays in the background.
    case QEvent::WindowStateChange:
        if (isMinimized())
            scene_->enterBackground();
        else if (isVisible())
            scene_->enterForeground();
        break;
    case QEvent::Hide:
        // Hiding sends the scene to the background whatever the window state.
        scene_->enterBackground();
        break;
    case QEvent::Show:
        if (!isMinimized()) scene_->enterForeground();
        break;
    default:
        break;
    }
    return handled;
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only controllers parented directly to the window are laid out; one still being presented is
    // skipped and keeps its current geometry.
    for (auto* controller : findChildren<ViewController*>(Qt::FindDirectChildrenOnly)) {
        if (!controller->isBeingPresented()) controller->setGeometry(frameFor(controller));
    }
}

} // namespace platform::ui
