// The views the screens are built from: images by asset name, fonts by
// design name, image views, the paging scroll view, the page control and
// tap recognisers, driven with real (offscreen) mouse events.
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Snapshot.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/WrappingLabel.h"
#include "support/TestEnvironment.h"
#include "support/Png.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// A 20 by 10 vector asset filled wholly with red, so any pixel inside it reads red at whatever
// size it is drawn; later tests rely on that colour and size.
const QByteArray squareSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10"><rect width="20" height="10" fill="#FF0000"/></svg>)";

// Each test first makes sure an Assets folder exists in the environment's bundle; writeAsset then
// drops files there under a file name, where Image::named looks them up.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir(env.bundlePath()).mkpath("Assets")); }
    // Fails the current test through ASSERT_TRUE when the file can't be opened for writing; the
    // bytes go in as given, so malformed content can be planted too.
    void writeAsset(const QString& file, const QByteArray& bytes)
    {
        QFile out(env.bundlePath() + "/Assets/" + file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    testsupport::TestEnvironment env;
};

// Keeps every offset the scroll view reports, in order, so a test can check both how many
// notifications came and what the last one was.
class RecordingDelegate : public ScrollViewDelegate {
public:
    void scrollViewDidScroll(ScrollView& scrollView) override { offsets.push_back(scrollView.contentOffset()); }
    std::vector<QPointF> offsets;
};

} // namespace

TEST_F(ViewsTest, ImagesAreFoundByAssetNameSvgFirstAndMissingOnesAreNone)
{
    // Both mark.svg and mark.png exist, so the checks below show the SVG wins: the result is a
    // vector of the SVG's 20 by 10 size, not the 4 by 4 PNG.
    writeAsset("mark.svg", squareSvg);
    writeAsset("mark.png", testsupport::pngBytes({4, 4}, Qt::blue));
    writeAsset("photo.png", testsupport::pngBytes({30, 40}, Qt::green));
    writeAsset("dot _odd.svg", squareSvg);
    writeAsset("broken.svg", "<svg");

    const auto mark = Image::named("mark");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->isVector());
    EXPECT_EQ(mark->name(), "mark");
    EXPECT_EQ(mark->size(), QSizeF(20, 10));
    // Drawn at 40 by 20, twice its own size, the centre pixel (20, 10) still falls inside the red
    // rectangle.
    EXPECT_EQ(mark->toImage({40, 20}).pixelColor(20, 10), QColor(Qt::red)) << "vectors render at any size";

    const auto photo = Image::named("photo");
    ASSERT_TRUE(photo);
    EXPECT_FALSE(photo->isVector());
    EXPECT_EQ(photo->size(), QSizeF(30, 40));
    EXPECT_TRUE(Image::named("dot _odd")) << "names may hold spaces";

    // An unknown name, a file that fails to parse, an empty name, and names holding a folder or a
    // parent step all give no image, even though Assets/mark.svg exists.
    for (const char* missing : {"nothing", "broken", "", "../Assets/mark", "Assets/mark"})
        EXPECT_FALSE(Image::named(missing)) << missing;

    // fromData judges the bytes, not a file name: PNG data gives a bitmap of its pixel size and
    // SVG data a vector; plain text or empty data gives none.
    EXPECT_EQ(Image::fromData(testsupport::pngBytes({3, 5}, Qt::black))->size(), QSizeF(3, 5));
    EXPECT_TRUE(Image::fromData(squareSvg)->isVector());
    EXPECT_FALSE(Image::fromData("not an image"));
    EXPECT_FALSE(Image::fromData({}));
}

TEST(ImageData, BitmapsThatWouldTakeMoreMemoryThanTheLimitAreRefused)
{
    const QByteArray large = testsupport::pngBytes({600, 600}); // 1.4 MB of pixels once decoded
    EXPECT_TRUE(Image::fromData(large));
    // At four bytes a pixel, 600 by 600 decodes to 1,440,000 bytes and 400 by 400 to 640,000. With
    // 1 as the limit the first is refused and the second passes, so the limit falls between them;
    // with no limit given the large one is accepted.
    EXPECT_FALSE(Image::fromData(large, 1));
    EXPECT_TRUE(Image::fromData(testsupport::pngBytes({400, 400}), 1)); // 0.6 MB
}

TEST_F(ViewsTest, ImageViewPlacesItsImageByContentModeAndAMissingNameLeavesItEmpty)
{
    writeAsset("mark.svg", squareSvg); // 20 x 10
    ImageView view;
    view.resize(100, 100);
    view.setImageName("mark");
    EXPECT_EQ(view.imageName(), "mark");
    // Worked for the 20 by 10 image in a 100 by 100 view. Fit scales by the smaller ratio, 5, to
    // 100 by 50 centred at y = 25. Fill scales by the larger ratio, 10, to 200 by 100 centred at x
    // = -50, overflowing both sides. Center keeps 20 by 10 at ((100 - 20) / 2, (100 - 10) / 2) =
    // (40, 45).
    const std::pair<ImageView::ContentMode, QRectF> cases[] = {
        {ImageView::ScaleToFill, {0, 0, 100, 100}},
        {ImageView::ScaleAspectFit, {0, 25, 100, 50}},
        {ImageView::ScaleAspectFill, {-50, 0, 200, 100}},
        {ImageView::Center, {40, 45, 20, 10}},
    };
    for (const auto& [mode, rect] : cases) {
        view.setContentMode(mode);
        EXPECT_EQ(view.imageRect(), rect) << mode;
    }
    // A name that finds no asset clears the image held before it, and with no image the rect is
    // empty rather than a stale one.
    view.setImageName("nothing");
    EXPECT_FALSE(view.image());
    EXPECT_EQ(view.imageRect(), QRectF());
}

TEST_F(ViewsTest, FontsComeFromTheBundleElseFromAReadableInstalledFamily)
{
    // A font file of the bundle named after the design's font is used.
    const QString installed = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    // Runs only where that system font file exists. The file is copied into the bundle's Fonts
    // folder under the design name, and fontNamed must load it from there, keeping bold and the
    // pixel size.
    if (QFile::exists(installed)) {
        ASSERT_TRUE(QDir(env.bundlePath()).mkpath("Fonts"));
        ASSERT_TRUE(QFile::copy(installed, env.bundlePath() + "/Fonts/BundledSans-Bold.ttf"));
        const auto bundled = fontNamed("BundledSans-Bold", 22);
        ASSERT_TRUE(bundled);
        EXPECT_EQ(QFontInfo(*bundled).family(), "DejaVu Sans");
        EXPECT_TRUE(QFontInfo(*bundled).bold());
        EXPECT_EQ(bundled->pixelSize(), 22);
    }

    // Without a file, the stand-in family reads Korean and keeps the weight.
    EXPECT_TRUE(QFontDatabase::families().contains(fallbackFontFamily()));
    // The fallback family must be installed and able to draw Korean; the streamed message names
    // the family when it isn't.
    EXPECT_TRUE(QFontDatabase::writingSystems(fallbackFontFamily()).contains(QFontDatabase::Korean))
        << fallbackFontFamily().toStdString() << ": install fonts-nanum (scripts/install-deps.sh)";
    // The weight comes from the suffix after the hyphen: Bold, Regular and Light map to their
    // QFont weights, and a name with no suffix is Normal.
    const std::pair<const char*, QFont::Weight> cases[] = {
        {"NorvaneSansApp-Bold", QFont::Bold}, {"NorvaneSansApp-Regular", QFont::Normal},
        {"NorvaneSansApp-Light", QFont::Light}, {"NorvaneSansApp", QFont::Normal}};
    for (const auto& [name, weight] : cases) {
        const auto font = fontNamed(name, 16);
        ASSERT_TRUE(font) << name;
        EXPECT_EQ(font->family(), fallbackFontFamily()) << name;
        EXPECT_EQ(font->weight(), weight) << name;
        EXPECT_EQ(font->pixelSize(), 16) << name;
        EXPECT_EQ(QFontInfo(*font).styleName(), "Regular") << name << ": every weight from one font file";
    }
    // An empty name and a zero size each give no font.
    EXPECT_FALSE(fontNamed("", 16));
    EXPECT_FALSE(fontNamed("NorvaneSansApp-Bold", 0));

    // Text without a named font comes from the same family, at the size it had.
    const QFont before = QApplication::font();
    // This changes the application-wide font, so the original is put back at the end to keep it
    // from reaching later tests; a fresh QLabel picks up the new family.
    useFallbackFontByDefault();
    EXPECT_EQ(QFontInfo(QLabel().font()).family(), fallbackFontFamily());
    EXPECT_EQ(QApplication::font().pointSizeF(), before.pointSizeF());
    QApplication::setFont(before);
}

TEST_F(ViewsTest, PagingScrollViewSettlesOnPagesAndReportsEveryOffset)
{
    QWidget window;
    window.resize(300, 300);
    // The scroll view sits at the window's origin, so the window coordinates used by the mouse
    // events below equal its own; its content is two pages of 200 side by side.
    auto* scroll = new ScrollView(&window);
    scroll->setGeometry(0, 0, 200, 100);
    scroll->setPagingEnabled(true);
    auto* page2 = new QWidget;
    page2->setGeometry(200, 0, 200, 100);
    // addSubview puts the page inside the scroll view's content view, as checked below, and that
    // content view is what moves when the offset changes.
    scroll->addSubview(page2);
    scroll->setContentSize({400, 100});
    RecordingDelegate delegate;
    scroll->setDelegate(&delegate);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(page2->parentWidget(), scroll->contentView());

    // Setting the offset in code tells the delegate once, with the new value. The page at content
    // x 200 then shows at 200 - 50 = 150 in the window, and the bounds take the offset as their
    // origin.
    scroll->setContentOffset({50, 0});
    ASSERT_EQ(delegate.offsets.size(), 1u);
    EXPECT_EQ(delegate.offsets.back(), QPointF(50, 0));
    EXPECT_EQ(page2->mapTo(&window, QPoint(0, 0)), QPoint(150, 0));
    EXPECT_EQ(scroll->bounds(), QRectF(50, 0, 200, 100));
    scroll->setContentOffset({0, 0});

    // A drag of a third of the page turns it; a small one springs back; the
    // content's ends hold.
    struct Drag {
        int from, to;
        double settles;
    };
    // Each drag starts where the last one settled. From 0, 150 to 80 is 70 pixels left, over a
    // third of 200 (about 67), so it settles on 200. From 200, another 20 to the left would pass
    // the content's end, so it stays at 200. 20 to 190 moves 170 back to 0, 150 to 10 turns
    // forward again, and 30 to 170 turns back.
    const Drag drags[] = {{150, 80, 200}, {150, 130, 200}, {20, 190, 0}, {150, 10, 200}, {30, 170, 0}};
    for (const Drag& d : drags) {
        // A press, a move halfway, a move to the end and a release, all through the window handle
        // like a real drag; the offset is read right after the release, so the page has settled by
        // the time the release returns.
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(d.from, 50));
        QTest::mouseMove(window.windowHandle(), QPoint((d.from + d.to) / 2, 50));
        QTest::mouseMove(window.windowHandle(), QPoint(d.to, 50));
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(d.to, 50));
        EXPECT_EQ(scroll->contentOffset(), QPointF(d.settles, 0)) << d.from << " -> " << d.to;
        EXPECT_EQ(delegate.offsets.back(), scroll->contentOffset());
    }
}

TEST(PageControl, KeepsTheCurrentPageInRangeAndAnImagePerPage)
{
    PageControl control;
    control.resize(100, 30);
    control.setNumberOfPages(2);
    // Pages out of range are clamped: with 2 pages, 5 becomes the last page, 1, and -1 becomes 0.
    control.setCurrentPage(5);
    EXPECT_EQ(control.currentPage(), 1);
    control.setCurrentPage(-1);
    EXPECT_EQ(control.currentPage(), 0);

    const auto dot = Image::fromData(squareSvg);
    // Images are kept per page index. The one for page 2 is dropped because only pages 0 and 1
    // exist, and page 0, never given one, has none.
    control.setIndicatorImage(dot, 1);
    control.setIndicatorImage(dot, 2); // no such page
    EXPECT_FALSE(control.indicatorImage(0));
    EXPECT_TRUE(control.indicatorImage(1));
    EXPECT_FALSE(control.indicatorImage(2));
    // An indicator with an image takes the image's own 20 by 10 size, and indicators are laid out
    // left to right without overlapping.
    EXPECT_EQ(control.indicatorRect(1).size(), QSizeF(20, 10));
    EXPECT_LT(control.indicatorRect(0).right(), control.indicatorRect(1).left());

    control.setBackgroundStyle(PageControl::BackgroundStyle::Prominent);
    control.setBackgroundColor(Qt::white);
    // With the prominent background style the control paints its background colour out to the
    // corner, and the red SVG is drawn at the centre of page 1's indicator.
    const QImage picture = snapshot(control);
    EXPECT_EQ(picture.pixelColor(1, 1), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(control.indicatorRect(1).center().toPoint()), QColor(Qt::red));
}

TEST(TapGestureRecognizer, FiresOnATapWhileTheViewTakesTouches)
{
    QWidget window;
    window.resize(200, 200);
    auto* button = new ImageView(&window);
    button->setGeometry(50, 50, 40, 40);
    int taps = 0;
    // The recognizer's unique_ptr is handed over; the returned raw pointer is the one
    // gestureRecognizers then lists for the view.
    TapGestureRecognizer* tap = addGestureRecognizer(
        *button, std::make_unique<TapGestureRecognizer>([&](TapGestureRecognizer& sender) {
            EXPECT_EQ(sender.view(), button);
            ++taps;
        }));
    EXPECT_EQ(gestureRecognizers(*button), std::vector<TapGestureRecognizer*>{tap});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The click lands at (60, 60), inside the button's 50 to 90 square.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(taps, 0) << "an image view lets touches pass until interaction is on";

    setUserInteractionEnabled(*button, true);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(taps, 1);

    // A press that is dragged away is no tap; a click beside the view neither.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseMove(window.windowHandle(), QPoint(150, 150));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(150, 150));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(120, 120));
    EXPECT_EQ(taps, 1);
}

// A wrapping label breaks a word wider than its line inside the word, so that
// nothing runs past its edge; given fewer lines than it needs it draws those
// from the top, the last ending in an ellipsis; a line break starts a line.
TEST(WrappingLabel, BreaksAWordWiderThanALineAndEndsInAnEllipsisWhenShort)
{
    WrappingLabel label;
    // A word with no place to break it, as a long token in an address.
    label.setText("안내: aHR0cHM6Ly9pbnRyYW5ldC5udngtYWlyLmV4YW1wbGUvbm90aWNlcy8yMDI0L2d1aWRl");
    // heightForWidth gives a height that fits every line at width 200, so displayedLines returns
    // the full wrap here.
    label.resize(200, label.heightForWidth(200));
    const QStringList lines = label.displayedLines();
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines.first(), "안내: ") << "wrapped at the space first";
    // Joined, the lines give back the text exactly, so breaking inside the long word neither loses
    // nor repeats anything; each line is trimmed before its width is measured.
    EXPECT_EQ(lines.join(""), label.text()) << "every character drawn, once";
    for (const QString& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line.trimmed()), 200) << line.toStdString();

    // Two and a half line heights: with a line height of 20 that is 50, room for 2 whole lines, so
    // the second line is cut and ends in U+2026 while staying within 200.
    label.resize(200, label.fontMetrics().height() * 5 / 2);
    const QStringList shown = label.displayedLines();
    ASSERT_EQ(shown.size(), 2) << "whole lines only";
    EXPECT_EQ(shown.first(), lines.first());
    EXPECT_TRUE(shown.last().startsWith(lines[1].left(5))) << shown.last().toStdString();
    EXPECT_TRUE(shown.last().endsWith(QChar(0x2026))) << shown.last().toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown.last()), 200);

    // The line break starts a second line and appears in neither of the displayed lines.
    label.setText("첫째 줄\n둘째 줄");
    label.resize(200, label.heightForWidth(200));
    EXPECT_EQ(label.displayedLines(), QStringList({"첫째 줄", "둘째 줄"}));
}
