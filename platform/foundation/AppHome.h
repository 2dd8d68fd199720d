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

// Creates `path` and its missing parents, each new one private to its owner
// (0700): the home holds the user's e-mail, phone number and photo. Folders
// that exist keep their mode. False on failure.
bool makePrivateFolder(const QString& path);

// Makes an existing home private to its owner, as an older build may have
// left it readable by others: the folder itself 0700, and in Preferences/,
// Documents/ and Library/ every folder 0700 and every file 0600; anything
// else in the folder is left alone. Symbolic links are neither changed nor
// followed. False (and `error` says which path and why) when a mode could
// not be set; a missing home is fine.
bool makeHomePrivate(const QString& path, QString* error = nullptr);

// Makes the files and folders this process creates from now on private to
// its owner (umask 077), for writers that take their mode from the umask
// (SQLite, downloads). The app calls it at start.
void usePrivateFileModes();

} // namespace platform
