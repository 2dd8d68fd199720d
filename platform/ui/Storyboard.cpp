/*
 * Storyboards live in a process-wide map keyed by name. registerScene() fills that map, creating
 * the storyboard on first use of a name and adding the scene's factory. Instantiation looks up a
 * factory, calls it, and tags the new controller with a shared pointer to the storyboard it came
 * from.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/Log.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {
namespace {
std::map<QString, std::shared_ptr<Storyboard>>& registry()
{
    // A function-local static is built on its first call. Scene registrations running during
    // static initialisation in other source files therefore find it ready in any order.
    static std::map<QString, std::shared_ptr<Storyboard>> storyboards;
    return storyboards;
}
} // namespace

Storyboard::Storyboard(QString name) : name_(std::move(name)) {}

std::shared_ptr<Storyboard> Storyboard::named(const QString& name)
{
    auto it = registry().find(name);
    // Lookup only: an unknown name creates nothing.
    return it == registry().end() ? nullptr : it->second;
}

void Storyboard::registerScene(const QString& storyboard, const QString& identifier, Factory factory, bool initial)
{
    // operator[] inserts an empty pointer for a new name; it is filled on the next line.
    auto& slot = registry()[storyboard];
    if (!slot) slot = std::make_shared<Storyboard>(storyboard);
    slot->addScene(identifier, std::move(factory), initial);
}

void Storyboard::addScene(const QString& identifier, Factory factory, bool initial)
{
    // Registering the same identifier again replaces its factory. The last scene marked initial
    // wins.
    scenes_[identifier] = std::move(factory);
    if (initial) initial_ = identifier;
}

std::unique_ptr<ViewController> Storyboard::instantiateInitialViewController() const
{
    if (!initial_) return nullptr;
    auto it = scenes_.find(*initial_);
    if (it == scenes_.end()) return nullptr;
    return make(it->second);
}

std::unique_ptr<ViewController> Storyboard::instantiateViewController(const QString& identifier) const
{
    auto it = scenes_.find(identifier);
    if (it == scenes_.end()) {
        platform::log(QStringLiteral("Storyboard (%1) doesn't contain a view controller with identifier '%2'")
                          .arg(name_, identifier));
        return nullptr;
    }
    return make(it->second);
}

std::unique_ptr<ViewController> Storyboard::make(const Factory& factory) const
{
    // A factory may return none; that is passed on without a storyboard.
    auto controller = factory();
    if (controller) {
        // A storyboard made on the stack is not shared; its screens then
        // simply know no storyboard.
        controller->setStoryboard(weak_from_this().lock());
    }
    return controller;
}

} // namespace platform::ui
