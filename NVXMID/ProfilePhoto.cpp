#include "NVXMID/ProfilePhoto.h"

#include <QFile>
#include <QUrl>

namespace nvxmid {

QString photoFileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

std::optional<platform::ui::Image> photoAtFileURL(const QString& fileURL)
{
    QUrl address(fileURL, QUrl::StrictMode);
    if (!address.isValid()) address = QUrl(fileURL, QUrl::TolerantMode);
    if (!address.isValid() || !address.isLocalFile()) return std::nullopt;
    QFile file(address.toLocalFile());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxPhotoBytes) return std::nullopt;
    // Read no more than the limit, should the file grow meanwhile.
    const QByteArray bytes = file.read(maxPhotoBytes + 1);
    if (bytes.size() > maxPhotoBytes) return std::nullopt;
    return platform::ui::Image::fromData(bytes);
}

} // namespace nvxmid
