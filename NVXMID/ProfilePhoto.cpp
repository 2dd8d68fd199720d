#include "NVXMID/ProfilePhoto.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace nvxmid {
namespace {

// The last photo read and what identified its file then. The home and the
// profile screens show the same file; sharing one decoded bitmap saves one.
struct ReadPhoto {
    QString path;
    qint64 size = -1;
    QDateTime modified;
    platform::ui::Image image;
};

std::optional<ReadPhoto>& lastPhoto()
{
    static std::optional<ReadPhoto> last;
    return last;
}

} // namespace

QString photoFileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

std::optional<platform::ui::Image> photoAtFileURL(const QString& fileURL)
{
    QUrl address(fileURL, QUrl::StrictMode);
    if (!address.isValid()) address = QUrl(fileURL, QUrl::TolerantMode);
    if (!address.isValid() || !address.isLocalFile()) return std::nullopt;
    QFile file(address.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxPhotoBytes) return std::nullopt;
    const QFileInfo info(file);
    auto& last = lastPhoto();
    if (last && last->path == info.absoluteFilePath() && last->size == info.size()
        && last->modified == info.lastModified())
        return last->image;
    // Read no more than the limit, should the file grow meanwhile.
    const QByteArray bytes = file.read(maxPhotoBytes + 1);
    if (bytes.size() > maxPhotoBytes) return std::nullopt;
    auto image = platform::ui::Image::fromData(bytes);
    if (image) last = ReadPhoto{info.absoluteFilePath(), info.size(), info.lastModified(), *image};
    return image;
}

} // namespace nvxmid
