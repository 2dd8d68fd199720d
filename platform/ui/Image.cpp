/*
 * Image is a value around shared, const Data that holds either an SVG renderer or a decoded
 * bitmap. fromData chooses between them by sniffing the first bytes. named finds a bundle asset,
 * decodes it through fromData and copies the resulting Data to add the asset's name. size, draw
 * and toImage each take the vector path whenever svg is set. Copies of an Image share one Data.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/Bundle.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace platform::ui {

// A non-null svg means a vector image; otherwise bitmap holds the pixels.
struct Image::Data {
    QString name;
    QImage bitmap;
    // Rendering changes the renderer's state, hence not const.
    std::shared_ptr<QSvgRenderer> svg;
};

namespace {

std::shared_ptr<QSvgRenderer> svgFrom(const QByteArray& data)
{
    auto renderer = std::make_shared<QSvgRenderer>(data);
    if (!renderer->isValid()) return nullptr;
    // Makes render fill the target exactly, stretched like the bitmap path.
    renderer->setAspectRatioMode(Qt::IgnoreAspectRatio);
    return renderer;
}

bool looksLikeSvg(const QByteArray& data)
{
    // Only the first 512 bytes, trimmed, are inspected. Anything that does not look like SVG goes
    // to QImageReader.
    const QByteArray head = data.left(512).trimmed();
    return head.startsWith("<?xml") || head.startsWith("<svg") || head.contains("<svg");
}

} // namespace

std::optional<Image> Image::named(const QString& name) { return named(name, *Bundle::main()); }

std::optional<Image> Image::named(const QString& name, const Bundle& bundle)
{
    // A slash is refused so that lookups stay inside Assets/.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    // SVG is tried before PNG. A file that fails to open or decode lets the next type be tried.
    for (const char* type : {"svg", "png"}) {
        const QString path = bundle.pathForResource(QStringLiteral("Assets/") + name, QString::fromLatin1(type));
        if (path.isEmpty()) continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        auto image = fromData(file.readAll());
        if (!image) continue;
        // The decoded Data is const, so a copy is made to set the name. The copy shares the same
        // svg renderer.
        auto data = std::make_shared<Data>(*image->d_);
        data->name = name;
        return Image(std::move(data));
    }
    return std::nullopt;
}

std::optional<Image> Image::fromData(const QByteArray& bytes, int allocationLimitMiB)
{
    if (bytes.isEmpty()) return std::nullopt;
    auto data = std::make_shared<Data>();
    if (looksLikeSvg(bytes)) {
        data->svg = svgFrom(bytes);
        if (!data->svg) return std::nullopt;
        return Image(std::move(data));
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The limit is in MiB. The reader refuses an image whose declared size exceeds it, before
    // decoding.
    reader.setAllocationLimit(allocationLimitMiB);
    data->bitmap = reader.read();
    if (data->bitmap.isNull()) return std::nullopt;
    return Image(std::move(data));
}

QString Image::name() const { return d_->name; }

QSizeF Image::size() const
{
    // An SVG's natural size is its viewBox.
    if (d_->svg) return d_->svg->viewBoxF().size();
    return QSizeF(d_->bitmap.size());
}

bool Image::isVector() const { return d_->svg != nullptr; }

void Image::draw(QPainter& painter, const QRectF& target) const
{
    // An empty target draws nothing.
    if (target.isEmpty()) return;
    if (d_->svg) {
        d_->svg->render(&painter, target);
        return;
    }
    // save and restore keep the smoothing hint from staying on the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, d_->bitmap);
    painter.restore();
}

QImage Image::toImage(QSize pixels) const
{
    // An empty size means the natural size rounded: a 24.6 x 24.4 viewBox gives 25 x 24.
    if (pixels.isEmpty()) pixels = size().toSize();
    // A bitmap asked for at its own size is returned without redrawing.
    if (!d_->svg && pixels == d_->bitmap.size()) return d_->bitmap;
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent so that areas the image leaves uncovered stay clear.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return out;
}

} // namespace platform::ui
