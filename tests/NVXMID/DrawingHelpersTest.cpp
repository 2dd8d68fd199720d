/*
 * Checks the drawing helpers. hexColorComponents turns hex text into 0..1 colour components with a
 * given alpha. borderFrame places a strip of a given width along one edge of a size. addBorder
 * adds one fixed layer per edge to a view, and borderLayers lists those layers.
 */
#include "NVXMID/DrawingHelpers.h"

#include <gtest/gtest.h>

using namespace nvxmid;

TEST(ColorFromHex, ReadsSixDigitsAsRedGreenBlue)
{
    struct Case {
        const char* text;
        // Expected values are written out of 255 and compared after dividing by 255, so F0 = 240
        // becomes 240/255 ≈ 0.941.
        int red, green, blue; // out of 255
    } cases[] = {
        {"#f0f0f0", 240, 240, 240},
        {"f0f0f0", 240, 240, 240},
        {"#F0F0F0", 240, 240, 240},
        {"  #f0f0f0\n", 240, 240, 240},
        {"#131313", 19, 19, 19},
        {"#002F87", 0, 47, 135},
        {"##f0f0f0", 0, 0, 0},         // the second "#" stops the reading at once
        {"#FFF", 0, 15, 255},          // no shorthand: 0x000FFF
        {"#80f0e0d0", 240, 224, 208},  // only the last six digits count
        {"#abZ123", 0, 0, 171},        // reading stops at Z: 0xAB
        {"0xf0f0f0", 240, 240, 240},
        {"", 0, 0, 0},
        {"#ffffffffffffffffff", 255, 255, 255}, // saturates to all bits set
    };
    for (const auto& c : cases) {
        const ColorComponents got = hexColorComponents(QString::fromUtf8(c.text), 0.5);
        EXPECT_DOUBLE_EQ(got.red, c.red / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(got.green, c.green / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(got.blue, c.blue / 255.0) << c.text;
        // Alpha 0.5 passes through unchanged in every case, including text that reads as zero.
        EXPECT_DOUBLE_EQ(got.alpha, 0.5) << c.text;
    }
    // colorFromHex gives the same parse as a QColor: the digit pairs 00, 2F and 87 give 0, 47 and
    // 135.
    EXPECT_EQ(colorFromHex("#002F87", 1.0), QColor(0, 47, 135));
}

TEST(BorderFrame, PlacesEachEdgeAndIgnoresCombinations)
{
    // By the expected frames, edges are single bits: 1 top, 2 left, 4 bottom, 8 right. 5 (top and
    // bottom) and 0 both give an empty rect. For example, bottom with width 2 on height 40 starts
    // at y = 40 − 2 = 38.
    const QSizeF size(300, 40);
    struct Case {
        int edge;
        QRectF frame;
    } cases[] = {
        {1, {0, 0, 300, 2}},  {2, {0, 0, 2, 40}}, {4, {0, 38, 300, 2}},
        {8, {298, 0, 2, 40}}, {5, {}},            {0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(borderFrame(c.edge, size, 2), c.frame) << c.edge;
}

TEST(AddBorder, AddsFixedLayersInListOrderOnTopOfTheView)
{
    QWidget view;
    view.resize(300, 40);
    QWidget child(&view);
    addBorder(&view, {RectEdge::bottom, RectEdge::right}, QColor(Qt::red), 1.0);
    auto layers = borderLayers(&view);
    ASSERT_EQ(layers.size(), 2u);
    // Layers follow the list order: bottom at y = 40 − 1 = 39, then right at x = 300 − 1 = 299.
    EXPECT_EQ(layers[0]->frame(), QRectF(0, 39, 300, 1));
    EXPECT_EQ(layers[1]->frame(), QRectF(299, 0, 1, 40));
    // The newest border layer is the view's last child, above the earlier child widget.
    EXPECT_EQ(view.children().last(), layers[1]);

    view.resize(500, 80); // borders keep the size they were given
    addBorder(&view, {RectEdge::bottom}, QColor(Qt::red), 0.5);
    layers = borderLayers(&view);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0]->frame(), QRectF(0, 39, 300, 1));
    // The new bottom uses the new size and width, at y = 80 − 0.5 = 79.5, while the first layer
    // keeps its 300-wide frame.
    EXPECT_EQ(layers[2]->frame(), QRectF(0, 79.5, 500, 0.5));

    // An empty edge list adds no layer.
    addBorder(&view, std::vector<int>{}, QColor(Qt::red), 1.0);
    EXPECT_EQ(borderLayers(&view).size(), 3u);
}
