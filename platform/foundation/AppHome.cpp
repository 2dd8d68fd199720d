#include "platform/foundation/AppHome.h"

#include "platform/foundation/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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

namespace {

// An open file descriptor, closed with its owner.
class Handle {
public:
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_;
};

// A folder open for listing, closed with its owner.
class Listing {
public:
    // Takes over `fd`, a folder opened for reading (or -1, with errno set).
    explicit Listing(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (fd >= 0 && !dir_) {
            const int why = errno;
            ::close(fd);
            errno = why;
        }
    }
    ~Listing()
    {
        if (dir_) ::closedir(dir_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    bool isOpen() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }
    // The next entry's name, "." and ".." left out; none at the end.
    std::optional<QByteArray> next()
    {
        while (const dirent* entry = ::readdir(dir_)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") return name;
        }
        return std::nullopt;
    }

private:
    DIR* dir_;
};

bool failed(const QByteArray& path, QString* error)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// Sets the mode of the entry an O_PATH handle holds. Linux 6.6's fchmodat2
// does it on the handle itself; older kernels, through the handle's entry in
// /proc, as glibc does for fchmodat's AT_SYMLINK_NOFOLLOW. Either way the
// entry changed is the one the handle was opened on, never a link's target.
bool changeMode(int entry, mode_t mode)
{
#ifndef SYS_fchmodat2
    constexpr long SYS_fchmodat2 = 452;
#endif
    if (::syscall(SYS_fchmodat2, entry, "", mode, AT_EMPTY_PATH) == 0) return true;
    const QByteArray byHandle = "/proc/self/fd/" + QByteArray::number(entry);
    return ::chmod(byHandle.constData(), mode) == 0;
}

// Narrows the mode of `name` in the folder `folder` (or of the path `name`
// with AT_FDCWD) and, when `deep`, of everything under it. `shown` is the
// path that error texts name.
bool narrowAt(int folder, const QByteArray& name, const QByteArray& shown, bool deep, QString* error)
{
    // The handle is taken on the entry itself, a link included, and its mode
    // read from the handle: an entry swapped for a link is seen as the link.
    const Handle entry(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.isOpen()) return errno == ENOENT || failed(shown, error);
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return failed(shown, error);
    const bool isFolder = S_ISDIR(info.st_mode);
    if (!isFolder && !S_ISREG(info.st_mode)) return true;
    const mode_t mode = info.st_mode & 07777;
    const mode_t narrowed = mode & ~mode_t(S_IRWXG | S_IRWXO);
    if (narrowed != mode && !changeMode(entry.get(), narrowed)) return failed(shown, error);
    if (!isFolder || !deep) return true;

    Listing children(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!children.isOpen()) return failed(shown, error);
    bool ok = true;
    while (const auto child = children.next())
        ok = narrowAt(children.fd(), *child, shown + '/' + *child, true, error) && ok;
    return ok;
}

// True for "<file>.XXXXXX" where XXXXXX are six ASCII letters or digits.
bool isSaveLeftoverName(const QByteArray& name, const QByteArray& file)
{
    constexpr qsizetype suffixLength = 6;
    if (name.size() != file.size() + 1 + suffixLength || !name.startsWith(file) || name[file.size()] != '.')
        return false;
    const auto isLetterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const QByteArray suffix = name.right(suffixLength);
    return std::all_of(suffix.begin(), suffix.end(), isLetterOrDigit);
}

} // namespace

bool narrowToOwner(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    return narrowAt(AT_FDCWD, name, name, false, error);
}

bool makeHomePrivate(const QString& path, QString* error)
{
    const QByteArray home = QFile::encodeName(QDir(path).absolutePath());
    // The folder itself, unless the home path is a link, and the app's own
    // folders in the folder the path leads to (the user chose that path),
    // whatever else a home chosen by option may hold.
    bool ok = narrowAt(AT_FDCWD, home, home, false, error);
    const Handle folder(::open(home.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) return (errno == ENOENT || failed(home, error)) && ok;
    for (const char* own : {"Preferences", "Documents", "Library"})
        ok = narrowAt(folder.get(), own, home + '/' + own, true, error) && ok;
    return ok;
}

void removeSaveLeftovers(const QString& path)
{
    const QFileInfo file(path);
    const QByteArray name = QFile::encodeName(file.fileName());
    Listing beside(::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!beside.isOpen()) return;
    while (const auto candidate = beside.next()) {
        if (!isSaveLeftoverName(*candidate, name)) continue;
        // unlinkat removes a name, never what a link points at.
        struct stat info {};
        if (::fstatat(beside.fd(), candidate->constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid())
            continue;
        const QString shown = file.absoluteDir().filePath(QFile::decodeName(*candidate));
        if (::unlinkat(beside.fd(), candidate->constData(), 0) == 0)
            log(QStringLiteral("Removed %1, left by an interrupted save").arg(shown));
        else
            log(QStringLiteral("Could not remove %1, left by an interrupted save: %2")
                    .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void usePrivateFileModes() { ::umask(077); }

} // namespace platform
