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
// left it readable by others: the folder itself, and in Preferences/,
// Documents/ and Library/ every folder and file, lose the group's and
// others' access (narrowToOwner); anything else in the folder is left alone.
// False (and `error` says which path and why) when a mode could not be set;
// a missing home is fine.
bool makeHomePrivate(const QString& path, QString* error = nullptr);

// Takes the group's and others' access away from the file or folder at
// `path` and leaves the owner's bits as they are: a mode is only ever
// narrowed, so a home the owner made read-only stays read-only. A link is
// neither changed nor followed, even one swapped in while this runs: the
// mode is read and changed through one handle on the entry itself. True
// when nothing needed doing, or for a missing entry, a link or anything that
// is no file or folder; false (and `error` says why) otherwise.
bool narrowToOwner(const QString& path, QString* error = nullptr);

// Removes what an atomic save of the file at `path` leaves when the process
// is killed between linking its new file under a temporary name and renaming
// it into place: regular files of this user beside it, named as the file
// with a dot and six letters or digits ("s.plist.Ab3dE9"), as QSaveFile
// names them. Each is a whole copy of the file, which must not outlive the
// file's own clearing. Links, other users' files and other names are left
// alone. Each removal is logged.
void removeSaveLeftovers(const QString& path);

// Makes the files and folders this process creates from now on private to
// its owner (umask 077), for writers that take their mode from the umask
// (SQLite, downloads). The app calls it at start.
void usePrivateFileModes();

} // namespace platform
