#pragma once
// The app's home folder, the way a phone gives each app its container:
// Preferences/ (user-defaults files), Documents/ (the ID photo) and Library/
// (the persistent container). Chosen at start-up by option or by the
// NVXMID_HOME environment variable; tests point it at a temporary folder.
#include <QString>

namespace platform {

class AppHome {
public:
    // The home folder: the one set last, else $NVXMID_HOME, else
    // ~/.local/share/NVXMID.
    static QString path();
    static void setPath(const QString& path);

    static QString preferencesPath(); // <home>/Preferences
    static QString documentsPath();   // <home>/Documents
    static QString libraryPath();     // <home>/Library
};

} // namespace platform
