#include "platform/foundation/AppHome.h"

#include <QDir>
#include <QStandardPaths>
#include <mutex>

namespace platform {
namespace {
std::mutex homeMutex;
QString& explicitHome()
{
    static QString home;
    return home;
}
} // namespace

QString AppHome::path()
{
    {
        std::lock_guard lock(homeMutex);
        if (!explicitHome().isEmpty()) return explicitHome();
    }
    const QString fromEnv = qEnvironmentVariable("NVXMID_HOME");
    if (!fromEnv.isEmpty()) return QDir(fromEnv).absolutePath();
    return QDir::homePath() + QStringLiteral("/.local/share/NVXMID");
}

void AppHome::setPath(const QString& path)
{
    std::lock_guard lock(homeMutex);
    explicitHome() = path.isEmpty() ? QString() : QDir(path).absolutePath();
}

QString AppHome::preferencesPath() { return path() + QStringLiteral("/Preferences"); }
QString AppHome::documentsPath() { return path() + QStringLiteral("/Documents"); }
QString AppHome::libraryPath() { return path() + QStringLiteral("/Library"); }

} // namespace platform
