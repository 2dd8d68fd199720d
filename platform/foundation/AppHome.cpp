#include "platform/foundation/AppHome.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include <sys/stat.h>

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

bool makePrivateFolder(const QString& path)
{
    const QString absolute = QDir(path).absolutePath();
    if (QFileInfo(absolute).isDir()) return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !makePrivateFolder(parent)) return false;
    return QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) || QFileInfo(absolute).isDir();
}

void usePrivateFileModes() { ::umask(077); }

} // namespace platform
