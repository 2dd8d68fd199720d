#pragma once
// The app's main storyboard, as the scene manifest in Info.plist names it
// ("UISceneStoryboardFile"). Each screen joins it from its own source file:
//   const platform::ui::StoryboardScene<MainController> scene(nvxmid::mainStoryboard(), QStringLiteral("MainVC"));
#include <QString>

namespace nvxmid {

inline QString mainStoryboard() { return QStringLiteral("Main"); }

} // namespace nvxmid
