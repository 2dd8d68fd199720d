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
    // Depth first, each entry by lstat: a link is skipped, whatever it points at.
    const std::function<bool(const QByteArray&)> tighten = [&](const QByteArray& entry) {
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
        if (!folder) return true;
        bool ok = true;
        const QDir dir(QFile::decodeName(entry));
        const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        for (const QString& name : dir.entryList(all))
            ok = tighten(entry + '/' + QFile::encodeName(name)) && ok;
        return ok;
    };
    return tighten(QFile::encodeName(QDir(path).absolutePath()));
}

void usePrivateFileModes() { ::umask(077); }

} // namespace platform
