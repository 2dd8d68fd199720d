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
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return platform::ui::Image::fromData(file.readAll());
}

} // namespace nvxmid
