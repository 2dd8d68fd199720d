#pragma once
// An image as the screens use it: an asset of the app's bundle found by name
// (Assets/<name>.svg, else Assets/<name>.png), or a photo decoded from bytes.
// Vector assets stay vectors and draw sharp at any size. A value with shared,
// immutable data; main thread (drawing needs the GUI).
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

class QPainter;

namespace platform {
class Bundle;
}

namespace platform::ui {

class Image {
public:
    // The asset `name` of the main bundle; none when it has no such asset or
    // the file does not decode.
    static std::optional<Image> named(const QString& name);
    static std::optional<Image> named(const QString& name, const Bundle& bundle);
    // The most memory a decoded bitmap may take unless the caller says otherwise
    // (a 4096 x 4096 image at 32 bits a pixel).
    static constexpr int defaultAllocationLimitMiB = 64;
    // Bitmap bytes (PNG, JPEG, ...) or SVG text; none when they are neither,
    // or when the bitmap they declare would take more than
    // `allocationLimitMiB` of memory (refused before any pixel is allocated).
    static std::optional<Image> fromData(const QByteArray& data, int allocationLimitMiB = defaultAllocationLimitMiB);

    // The asset's name; empty for an image decoded from bytes.
    QString name() const;
    // The natural size in points.
    QSizeF size() const;
    bool isVector() const;

    // Draws the image stretched into `target`.
    void draw(QPainter& painter, const QRectF& target) const;
    // The image rendered at `size` pixels (its natural size when empty).
    QImage toImage(QSize size = {}) const;

private:
    struct Data;
    explicit Image(std::shared_ptr<const Data> data) : d_(std::move(data)) {}
    std::shared_ptr<const Data> d_;
};

} // namespace platform::ui
