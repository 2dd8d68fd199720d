#include "platform/foundation/AppHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <functional>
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

bool makeHomePrivate(const QString& path, QString* error)
{
    // Each entry by lstat: a link is skipped, whatever it points at.
    const std::function<bool(const QByteArray&, bool)> tighten = [&](const QByteArray& entry, bool deep) {
        struct stat info {};
        if (::lstat(entry.constData(), &info) != 0) return errno == ENOENT;
        const bool folder = S_ISDIR(info.st_mode);
        if (!folder && !S_ISREG(info.st_mode)) return true;
        const mode_t wanted = folder ? 0700 : 0600;
        if ((info.st_mode & 07777) != wanted && ::chmod(entry.constData(), wanted) != 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(QFile::decodeName(entry),
                                                      QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!folder || !deep) return true;
        bool ok = true;
        const QDir dir(QFile::decodeName(entry));
        const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        for (const QString& name : dir.entryList(all))
            ok = tighten(entry + '/' + QFile::encodeName(name), true) && ok;
        return ok;
    };
    // The folder itself and the app's own folders in it, whatever else a
    // home chosen by option may hold.
    const QByteArray home = QFile::encodeName(QDir(path).absolutePath());
    bool ok = tighten(home, false);
    for (const char* own : {"/Preferences", "/Documents", "/Library"}) ok = tighten(home + own, true) && ok;
    return ok;
}

void usePrivateFileModes() { ::umask(077); }

} // namespace platform
