#pragma once
// What the system does with addresses an app hands it: it names the app's
// own page in the system settings, and opens an address in the app that
// handles it. The desktop has no settings page per app, so that address is
// empty there; tests install a double that names one. Main thread only.
#include <QString>
#include <QUrl>

namespace platform::ui {

class SystemUrls {
public:
    virtual ~SystemUrls() = default;

    // The address of this app's page in the system settings, as text; empty
    // when the system has no such page.
    virtual QString openSettingsURLString() const;
    // Asks the system to open `url` (the desktop's handler for its scheme).
    virtual void open(const QUrl& url);

    // The process's instance: the one installed last, else the desktop's.
    static SystemUrls& shared();
    // Installs `urls` (not owned; nullptr restores the desktop's).
    static void setShared(SystemUrls* urls);
};

} // namespace platform::ui
