/*
 * Reads a scene configuration from the main bundle's manifest, keeps a name-to-factory registry of
 * scene delegate classes, and moves a Scene through its activation states. connect() hands the
 * window to the delegate and brings the scene to foreground inactive. transition() walks one state
 * at a time through step(), which calls the delegate's will handler, changes the state, calls the
 * did handler and then tells the application. A transition asked for from inside a handler only
 * changes the target of the loop already running.
 */
#include "platform/ui/Scene.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <map>

namespace platform::ui {
namespace {

// A function-local static, so registrations from static initializers in other source files find
// the map already built, whatever the order of initialization.
std::map<QString, WindowSceneDelegate::Factory>& delegateClasses()
{
    static std::map<QString, WindowSceneDelegate::Factory> classes;
    return classes;
}

// SessionRole has a single value, so every role maps to the application-role key.
QString roleKey(SessionRole) { return QStringLiteral("UIWindowSceneSessionRoleApplication"); }

} // namespace

SceneConfiguration::SceneConfiguration(QString name, SessionRole role) : name_(std::move(name)), role_(role)
{
    const QVariantMap manifest = Bundle::main()->object(QStringLiteral("UIApplicationSceneManifest")).toMap();
    const QVariantMap configurations = manifest.value(QStringLiteral("UISceneConfigurations")).toMap();
    const QVariantList entries = configurations.value(roleKey(role)).toList();
    // The first entry with a matching name wins and later ones are ignored; with no match,
    // inManifest_ stays false and both names stay empty.
    for (const QVariant& entry : entries) {
        const QVariantMap fields = entry.toMap();
        if (fields.value(QStringLiteral("UISceneConfigurationName")).toString() != name_) continue;
        inManifest_ = true;
        delegateClassName_ = fields.value(QStringLiteral("UISceneDelegateClassName")).toString();
        storyboardName_ = fields.value(QStringLiteral("UISceneStoryboardFile")).toString();
        break;
    }
}

void WindowSceneDelegate::sceneWillConnect(Scene&, SceneSession&, const ConnectionOptions&) {}
void WindowSceneDelegate::sceneDidDisconnect(Scene&) {}
void WindowSceneDelegate::sceneDidBecomeActive(Scene&) {}
void WindowSceneDelegate::sceneWillResignActive(Scene&) {}
void WindowSceneDelegate::sceneWillEnterForeground(Scene&) {}
void WindowSceneDelegate::sceneDidEnterBackground(Scene&) {}

void WindowSceneDelegate::registerClass(const QString& className, Factory factory)
{
    // Registering a name again replaces the earlier factory.
    delegateClasses()[className] = std::move(factory);
}

std::unique_ptr<WindowSceneDelegate> WindowSceneDelegate::make(const QString& className)
{
    auto it = delegateClasses().find(className);
    if (it == delegateClasses().end()) return nullptr;
    return it->second();
}

// The window is released into a QPointer: the scene deletes it in its destructor, and the pointer
// reads null if the window is destroyed first.
Scene::Scene(SceneSession session, std::unique_ptr<WindowSceneDelegate> delegate, std::unique_ptr<Window> window,
             Application* application)
    : session_(std::move(session)), delegate_(std::move(delegate)), window_(window.release()),
      application_(application)
{
    if (window_) window_->setWindowScene(this);
}

Scene::~Scene()
{
    if (window_) {
        // The window must not report its own destruction to a dying scene.
        window_->setWindowScene(nullptr);
        delete window_.data();
    }
}

Window* Scene::window() const { return window_; }

void Scene::connect(const ConnectionOptions& options)
{
    // Only an unattached scene connects; a second call does nothing.
    if (state_ != ActivationState::Unattached) return;
    if (delegate_) {
        delegate_->setWindow(window_);
        delegate_->sceneWillConnect(*this, session_, options);
    }
    transition(ActivationState::ForegroundInactive);
    if (window_) window_->makeKeyAndVisible();
}

void Scene::disconnect()
{
    if (state_ == ActivationState::Unattached) return;
    // From ForegroundActive this passes through ForegroundInactive, so sceneWillResignActive runs
    // before sceneDidEnterBackground.
    transition(ActivationState::Background);
    if (window_) window_->setWindowScene(nullptr);
    // Set directly, since transition() refuses Unattached; neither handler nor application hears
    // of this last move.
    state_ = ActivationState::Unattached;
    if (delegate_) delegate_->sceneDidDisconnect(*this);
}

void Scene::resignActive()
{
    if (state_ == ActivationState::ForegroundActive) transition(ActivationState::ForegroundInactive);
}

void Scene::enterForeground()
{
    if (state_ == ActivationState::Background) transition(ActivationState::ForegroundInactive);
}

void Scene::transition(ActivationState target)
{
    if (target == ActivationState::Unattached) return; // only disconnect() detaches
    target_ = target;
    // A handler may move the scene again (a window it shows takes the
    // focus, say); that move starts once the current step has ended.
    if (inTransition_) return;
    inTransition_ = true;
    // Each pass rereads target_, so a handler's retarget steers the walk. Example: active to
    // Background takes two steps, active to inactive (sceneWillResignActive), then inactive to
    // Background (sceneDidEnterBackground).
    while (state_ != target_) {
        ActivationState next = target_;
        switch (state_) {
        case ActivationState::Unattached:
            next = ActivationState::ForegroundInactive;
            break;
        case ActivationState::ForegroundActive:
            next = ActivationState::ForegroundInactive;
            break;
        case ActivationState::ForegroundInactive:
            next = target_;
            break;
        case ActivationState::Background:
            next = ActivationState::ForegroundInactive;
            break;
        }
        step(next);
    }
    inTransition_ = false;
}

void Scene::step(ActivationState next)
{
    // "Will" handlers run while the scene is still in its old state, "did"
    // handlers once it is in the new one.
    const ActivationState from = state_;
    const bool resigning = from == ActivationState::ForegroundActive;
    // Entering ForegroundInactive from ForegroundActive is resigning; from Background or
    // Unattached it is entering the foreground. Moves to Active or Background have no will
    // handler.
    if (next == ActivationState::ForegroundInactive && delegate_) {
        if (resigning)
            delegate_->sceneWillResignActive(*this);
        else
            delegate_->sceneWillEnterForeground(*this);
    }
    state_ = next;
    if (delegate_) {
        if (next == ActivationState::ForegroundActive) delegate_->sceneDidBecomeActive(*this);
        if (next == ActivationState::Background) delegate_->sceneDidEnterBackground(*this);
    }
    // The application hears each single step, after the scene delegate.
    if (application_) application_->sceneDidChange(from, next);
}

} // namespace platform::ui
