#pragma once
// Small drawing helpers shared by the screens: a colour from hexadecimal text
// and thin borders along chosen edges of a view. The arithmetic is kept in
// pure functions; only colorFromHex and addBorder touch Qt's widgets.
// Main thread only.
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <vector>

namespace nvxmid {

struct ColorComponents {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// Reads a colour text such as "#f0f0f0": trimmed, upper-cased, one leading
// "#" dropped, then read as a hexadecimal number (optional "0x", digits up to
// the first other character, saturating at 64 bits); bits 16-23, 8-15 and
// 0-7 give red, green and blue over 255. Never fails: no digits give black.
ColorComponents hexColorComponents(const QString& text, double alpha);
QColor colorFromHex(const QString& text, double alpha);

// The rectangle edges, with the platform's raw values.
enum class RectEdge : int { top = 1, left = 2, bottom = 4, right = 8 };

// The frame of a border along `edge` of a layer of `size`; any other edge
// value (a combination, or none) gives a zero-sized frame.
QRectF borderFrame(int edge, QSizeF size, double thickness);

// A border drawn over its view: a fixed rectangle filled with one colour,
// sized once when added and never resized.
class BorderLayer : public QWidget {
public:
    BorderLayer(QWidget* view, QRectF frame, QColor color);
    QRectF frame() const { return frame_; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF frame_;
    QColor color_;
};

// Adds one BorderLayer per edge, in list order, on top of `view`'s other
// children, each sized from the view's size at this moment.
void addBorder(QWidget* view, const std::vector<RectEdge>& edges, const QColor& color, double thickness);
void addBorder(QWidget* view, const std::vector<int>& edges, const QColor& color, double thickness);

// The border layers of `view`, oldest first.
std::vector<BorderLayer*> borderLayers(const QWidget* view);

} // namespace nvxmid
