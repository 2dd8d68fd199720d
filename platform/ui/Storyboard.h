#pragma once
// A storyboard: screens by identifier and the initial screen, each a factory
// that makes a new screen on every instantiation and marks it with the
// storyboard it came from. Storyboards are found by name in a process-wide
// registry that screens join from their own source file:
//   const platform::ui::StoryboardScene<MainController> scene(QStringLiteral("Main"), QStringLiteral("MainVC"));
// Main thread only (registrations made during static initialisation are fine).
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace platform::ui {

class ViewController;

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    using Factory = std::function<std::unique_ptr<ViewController>()>;

    explicit Storyboard(QString name);

    // The registered storyboard of that name; none when no scene was
    // registered under it.
    static std::shared_ptr<Storyboard> named(const QString& name);
    // Adds a scene to the registered storyboard `storyboard` (created on
    // first use). With `initial`, the scene is the storyboard's initial one.
    static void registerScene(const QString& storyboard, const QString& identifier, Factory factory,
                              bool initial = false);

    QString name() const { return name_; }

    void addScene(const QString& identifier, Factory factory, bool initial = false);
    bool hasScene(const QString& identifier) const { return scenes_.count(identifier) != 0; }

    // A new instance of the initial screen; none when there is no initial scene.
    std::unique_ptr<ViewController> instantiateInitialViewController() const;
    // A new instance of the screen with that identifier; none (and a console
    // line) when the storyboard has no such scene.
    std::unique_ptr<ViewController> instantiateViewController(const QString& identifier) const;
    // The same, kept only when the screen is a T: another class yields none.
    template <class T>
    std::unique_ptr<T> instantiateViewController(const QString& identifier) const
    {
        auto controller = instantiateViewController(identifier);
        if (auto* typed = dynamic_cast<T*>(controller.get())) {
            controller.release();
            return std::unique_ptr<T>(typed);
        }
        return nullptr;
    }

private:
    std::unique_ptr<ViewController> make(const Factory& factory) const;

    QString name_;
    std::map<QString, Factory> scenes_;
    std::optional<QString> initial_;
};

// Registers screen class T under `identifier` in the storyboard `storyboard`
// when constructed; declare one at namespace scope in the screen's source file.
struct InitialScene {};
template <class T>
struct StoryboardScene {
    StoryboardScene(const QString& storyboard, const QString& identifier)
    {
        Storyboard::registerScene(storyboard, identifier, [] { return std::make_unique<T>(); });
    }
    StoryboardScene(const QString& storyboard, const QString& identifier, InitialScene)
    {
        Storyboard::registerScene(storyboard, identifier, [] { return std::make_unique<T>(); }, true);
    }
};

} // namespace platform::ui
