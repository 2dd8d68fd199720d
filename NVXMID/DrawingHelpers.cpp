/*
 * Turns hexadecimal colour text into components and a QColor, and adds border widgets along a
 * view's edges. For colours, the text is trimmed and any "#" dropped, scanHex reads the number,
 * and the low 24 bits give red, green and blue. For borders, addBorder sizes each frame with
 * borderFrame from the view's current size and creates a BorderLayer child that paints it.
 */
#include "NVXMID/DrawingHelpers.h"

#include <QPainter>
#include <cmath>
#include <limits>

namespace nvxmid {
namespace {

// Either case counts; -1 marks a non-digit, which ends the scan.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

// Hexadecimal scan in the manner of a scanner's hex-integer read: leading
// whitespace skipped, optional 0x, digits until the first other character.
quint64 scanHex(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    // "0x" is skipped only when a hex digit follows, so "0x" alone or "0xG" reads just the leading
    // 0 and gives zero.
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))
        && i + 2 < text.size() && hexDigit(text[i + 2]) >= 0)
        i += 2;
    quint64 value = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) break;
        // Past 64 bits the result pins to the maximum instead of wrapping, which makes white:
        // seventeen F digits give white.
        if (value > (std::numeric_limits<quint64>::max() >> 4)) saturated = true;
        value = (value << 4) | static_cast<quint64>(d);
    }
    return saturated ? std::numeric_limits<quint64>::max() : value;
}

} // namespace

ColorComponents hexColorComponents(const QString& text, double alpha)
{
    QString s = text.trimmed().toUpper();
    if (s.startsWith(QLatin1Char('#'))) s.remove(0, 1);
    const quint64 value = scanHex(s);
    // Only bits 0-23 count: "FF8000" gives red 1, green 128/255, blue 0, and "80FF8000" gives the
    // same colour.
    return {static_cast<double>((value >> 16) & 0xFF) / 255.0, static_cast<double>((value >> 8) & 0xFF) / 255.0,
            static_cast<double>(value & 0xFF) / 255.0, alpha};
}

QColor colorFromHex(const QString& text, double alpha)
{
    const ColorComponents c = hexColorComponents(text, alpha);
    // Alpha is clamped to 0..1 only here; the components carry the caller's value unchanged.
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

// Example: the bottom edge of 100×40 with thickness 0.5 gives {0, 39.5, 100, 0.5}.
QRectF borderFrame(int edge, QSizeF size, double t)
{
    const double w = size.width();
    const double h = size.height();
    switch (edge) {
    case static_cast<int>(RectEdge::top): return {0, 0, w, t};
    case static_cast<int>(RectEdge::left): return {0, 0, t, h};
    case static_cast<int>(RectEdge::bottom): return {0, h - t, w, t};
    case static_cast<int>(RectEdge::right): return {w - t, 0, t, h};
    default: return {};
    }
}

BorderLayer::BorderLayer(QWidget* view, QRectF frame, QColor color) : QWidget(view), frame_(frame), color_(color)
{
    // Clicks reach the view beneath and no background is filled, so only the painted frame shows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The widget covers the whole pixels the frame touches; the frame itself
    // is painted with its fractional position, so half-point borders stay thin.
    setGeometry(frame.toAlignedRect());
    raise();
    show();
}

void BorderLayer::paintEvent(QPaintEvent*)
{
    if (frame_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(frame_.translated(-QPointF(geometry().topLeft())), color_);
}

void addBorder(QWidget* view, const std::vector<int>& edges, const QColor& color, double thickness)
{
    // Each layer is a Qt child of `view`, so it is deleted with the view.
    for (int edge : edges) new BorderLayer(view, borderFrame(edge, QSizeF(view->size()), thickness), color);
}

void addBorder(QWidget* view, const std::vector<RectEdge>& edges, const QColor& color, double thickness)
{
    std::vector<int> raw;
    for (RectEdge e : edges) raw.push_back(static_cast<int>(e));
    addBorder(view, raw, color, thickness);
}

std::vector<BorderLayer*> borderLayers(const QWidget* view)
{
    std::vector<BorderLayer*> out;
    for (QObject* child : view->children())
        if (auto* layer = dynamic_cast<BorderLayer*>(child)) out.push_back(layer);
    return out;
}

} // namespace nvxmid
