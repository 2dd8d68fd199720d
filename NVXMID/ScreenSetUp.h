#pragma once
// Two steps every screen of the app repeats: making a view answer a tap, and
// taking the next screen from the storyboard ready to cover the whole screen.
// Main thread.
#include "platform/ui/Storyboard.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace nvxmid {

// Makes `view` call `action` when tapped; nothing when the form did not
// connect it. Interaction goes on because image views and labels let
// touches pass through otherwise.
inline void onTap(QWidget* view, platform::ui::TapGestureRecognizer::Action action)
{
    if (!view) return;
    platform::ui::addGestureRecognizer(*view, std::make_unique<platform::ui::TapGestureRecognizer>(std::move(action)));
    platform::ui::setUserInteractionEnabled(*view, true);
}

// The scene `identifier` of `presenter`'s storyboard, full screen with
// `transition`; none when there is no storyboard or the scene is no `Screen`.
template <class Screen>
std::unique_ptr<Screen> fullScreenScene(const platform::ui::ViewController& presenter, const QString& identifier,
                                        platform::ui::ModalTransitionStyle transition)
{
    const auto board = presenter.storyboard();
    if (!board) return nullptr;
    auto screen = board->template instantiateViewController<Screen>(identifier);
    if (!screen) return nullptr;
    screen->setModalTransitionStyle(transition);
    screen->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
    return screen;
}

} // namespace nvxmid
