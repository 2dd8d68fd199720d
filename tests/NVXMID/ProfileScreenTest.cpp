// The profile: what it shows from the profile store (with or without the
// home screen's values and photo), its borders, and "back" to a new menu.
#include "ScreenFixture.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/ProfilePhoto.h"
#include "platform/foundation/AppHome.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

using nvxmid::UserViewController;

namespace {

// Adds the two steps the profile tests repeat: writing a photo where the profile screen looks for
// it, and showing the profile screen with a chosen token.
class ProfileScreen : public testsupport::ScreenFixture {
protected:
    // A photo file in the documents folder, stored under "fileURL" as the
    // home screen stores it.
    QString storePhoto(const QString& name)
    {
        // The documents folder may not exist yet in the temporary home, so it is created before
        // the PNG is written; mkpath also succeeds when it already exists.
        QDir().mkpath(platform::AppHome::documentsPath());
        const QString path = QDir(platform::AppHome::documentsPath()).filePath(name);
        // A 40x40 image, so the test can compare the loaded photo's size against these numbers.
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        // The stored value is a file URL string, not a plain path; a bare path finds no photo, as
        // the ProfilePhoto cases show.
        defaults().set("fileURL", QUrl::fromLocalFile(path).toString());
        // The path is returned so a caller can delete the file and test a missing photo.
        return path;
    }
    UserViewController& showProfile(std::optional<QString> token = std::nullopt)
    {
        // The token is set in the prepare step, before the window shows the screen, as a presenter
        // would set it; the default nullopt means no token.
        return show<UserViewController>("UserVC", [&](UserViewController& p) { p.apigeeToken = token; });
    }
};

} // namespace

TEST_F(ProfileScreen, ShowsTheStoredProfileWithItsPhotoFontsAndBorders)
{
    const std::pair<const char*, const char*> stored[] = {
        {"name", "홍길동"},       {"sabun", "12345"},         {"department", "운항본부"},
        {"rank", "대리"},         {"phoneNum", "010-1234-5678"}, {"email", "gildong.hong@nvx-air.example"},
    };
    // The values are UTF-8 literals, converted with fromUtf8 so the Korean text compares equal to
    // the labels.
    for (const auto& [key, value] : stored) defaults().set(key, QString::fromUtf8(value));
    storePhoto("12345.png");
    UserViewController& profile = showProfile();

    EXPECT_EQ(profile.userName->text(), "홍길동");
    // Each value label is paired with its expected text, and all of them share right alignment and
    // the regular 15-point face.
    const std::pair<QLabel*, const char*> values[] = {
        {profile.sabunText, "12345"},         {profile.groupText, "운항본부"},
        {profile.positionText, "대리"},       {profile.phoneNumText, "010-1234-5678"},
        {profile.emailText, "gildong.hong@nvx-air.example"},
    };
    for (const auto& [label, text] : values) {
        EXPECT_EQ(label->text(), QString::fromUtf8(text));
        // Only the horizontal bits are compared, so any vertical alignment on the label does not
        // matter.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(label->font(), *platform::ui::fontNamed("NorvaneSansApp-Regular", 15));
    }
    // The company line and the title use the light and bold faces instead of the regular one.
    EXPECT_EQ(profile.company->font(), *platform::ui::fontNamed("NorvaneSansApp-Light", 15));
    EXPECT_EQ(profile.title_label->font(), *platform::ui::fontNamed("NorvaneSansApp-Bold", 20));

    // The photo, cut to a circle.
    ASSERT_TRUE(profile.userImg->image());
    // The 40x40 size shows that the image came from the file storePhoto wrote.
    EXPECT_EQ(profile.userImg->image()->size(), QSizeF(40, 40));
    // A corner radius of half the height turns a square view into a circle, and clipsToBounds
    // applies it to the image.
    EXPECT_EQ(profile.userImg->cornerRadius(), profile.userImg->height() / 2.0);
    EXPECT_TRUE(profile.userImg->clipsToBounds());

    // Borders: a dark line under the name; none above the employee number,
    // a light one above each of the four rows below it.
    const auto nameLine = nvxmid::borderLayers(profile.userLayout);
    // Exactly one border on the name area: a 2-point line flush with its bottom edge, so an area
    // 80 tall puts it at y 78.
    ASSERT_EQ(nameLine.size(), 1u);
    EXPECT_EQ(nameLine[0]->frame(), QRectF(0, profile.userLayout->height() - 2.0, profile.userLayout->width(), 2.0));
    EXPECT_EQ(nameLine[0]->color(), QColor(0x13, 0x13, 0x13));
    // The employee-number row sits directly under the dark line, so it gets no light border of its
    // own.
    EXPECT_TRUE(nvxmid::borderLayers(profile.sabunLayout).empty());
    // data() takes the raw QWidget* out of each row's pointer wrapper, so the four rows fit in one
    // list.
    for (QWidget* row : {profile.groupLayout.data(), profile.positionLayout.data(), profile.phoneNumLayout.data(),
                         profile.emailLayout.data()}) {
        const auto borders = nvxmid::borderLayers(row);
        // On failure the row's object name is printed, to show which row had the wrong count.
        ASSERT_EQ(borders.size(), 1u) << row->objectName().toStdString();
        // A 1-point line across the full width, at the top edge of the row.
        EXPECT_EQ(borders[0]->frame(), QRectF(0, 0, row->width(), 1.0));
        EXPECT_EQ(borders[0]->color(), QColor(0xf0, 0xf0, 0xf0));
    }
}

TEST_F(ProfileScreen, BeforeTheHomeScreenStoredAnythingOrWithThePhotoGoneOnlyWhatIsThereShows)
{
    // Only name and email are set; the other four keys are absent, as before the home screen
    // stored them.
    defaults().set("email", "younghee.kim@nvx-air.example");
    defaults().set("name", "김영희");
    // storePhoto writes fileURL and the file is deleted at once, so the stored address points at
    // nothing.
    QFile::remove(storePhoto("gone.png"));
    UserViewController& profile = showProfile();

    EXPECT_EQ(profile.userName->text(), "김영희");
    EXPECT_EQ(profile.emailText->text(), "younghee.kim@nvx-air.example");
    // Absent keys leave their labels empty, with no placeholder text.
    for (QLabel* empty : {profile.sabunText.data(), profile.groupText.data(), profile.positionText.data(),
                          profile.phoneNumText.data()})
        EXPECT_EQ(empty->text(), "");
    EXPECT_FALSE(profile.userImg->image());
    // Neither gap logs anything; the lines are joined into the failure message.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('|').toStdString();
}

TEST_F(ProfileScreen, BackPresentsANewMenuWithTheTokenHandedBackAbsentOrNot)
{
    // Two passes, the first with no token and the second with one from the sandbox gateway; each
    // shows a new profile in a window of its own.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional(gateway.issueAccessToken())}) {
        UserViewController& profile = showProfile(token);
        tap(profile.backImg);
        auto* menu = topAs<nvxmid::MenuController>();
        ASSERT_TRUE(menu);
        // The menu is presented over the profile, not set as a new root.
        EXPECT_EQ(menu->presentingViewController(), &profile);
        EXPECT_EQ(menu->modalTransitionStyle(), platform::ui::ModalTransitionStyle::CoverVertical);
        EXPECT_EQ(menu->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
        // The profile passes its token on unchanged, including when there is none.
        EXPECT_EQ(menu->apigeeToken, token);
        EXPECT_TRUE(log.contains("back 클릭"));
        // Waits for the menu's requests before the next pass, so the count below covers both
        // menus.
        EXPECT_TRUE(settle());
    }
    // Only the menu that holds a token asks for the notice list, so the two passes together make
    // exactly one request.
    EXPECT_EQ(gateway.requests(sandbox::Gateway::noticeListPath).size(), 1) << "only the menu with a token asks";
}

TEST_F(ProfileScreen, LongValuesShowTheirBeginningAndEndInAnEllipsis)
{
    // A rank far wider than its label, which forces the label to elide it.
    const QString rank = "Senior Captain, Flight Operations Standards and Training Division";
    defaults().set("rank", rank);
    defaults().set("department", "운항본부");
    // Four copies of the name joined by spaces; trimmed drops the last space, which leaves a name
    // too long for its area.
    defaults().set("name", QString("Maximilian Alexander ").repeated(4).trimmed());
    UserViewController& profile = showProfile();

    // displayedText gives the text as drawn, which differs from text() once it is elided.
    const QString shown = platform::ui::displayedText(*profile.positionText);
    EXPECT_TRUE(shown.startsWith("Senior Captain")) << shown.toStdString();
    // U+2026 is the ellipsis character; ending on it means the start is kept and the rest is cut.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The label keeps the whole value; only the drawing is shortened.
    EXPECT_EQ(profile.positionText->text(), rank);
    EXPECT_EQ(platform::ui::displayedText(*profile.groupText), "운항본부") << "a value that fits is whole";

    // right() is inclusive, so a name that stays inside its area ends at width - 1 or before.
    EXPECT_LE(profile.userName->geometry().right(), profile.userLayout->width() - 1) << "within its area";
    EXPECT_TRUE(platform::ui::displayedText(*profile.userName).startsWith("Maximilian Alexander"));
    EXPECT_TRUE(platform::ui::displayedText(*profile.userName).endsWith(QChar(0x2026)));
}

TEST(ProfilePhoto, ReadsTheFileAtAnEncodedOrRawFileAddressWithinTheSizeLimitAndNothingElse)
{
    QTemporaryDir root;
    // The folder and file names contain spaces, so the encoded and raw URL forms differ.
    ASSERT_TRUE(QDir(root.path()).mkpath("my docs"));
    const QString path = root.filePath("my docs/photo 1.png");
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path, "PNG"));
    // A file with a .png name whose bytes are not an image, so the name alone is not enough.
    QFile notAnImage(root.filePath("notes.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly) && notAnImage.write("text") == 4);
    notAnImage.close();
    // Padded with zeros, the PNG still decodes (decoders stop at its end): only
    // the size check tells these two apart.
    const QString atLimit = root.filePath("at limit.png");
    const QString overLimit = root.filePath("over limit.png");
    // resize extends the copies with zero bytes, to exactly maxPhotoBytes and to one byte more.
    ASSERT_TRUE(QFile::copy(path, atLimit) && QFile::resize(atLimit, nvxmid::maxPhotoBytes));
    ASSERT_TRUE(QFile::copy(path, overLimit) && QFile::resize(overLimit, nvxmid::maxPhotoBytes + 1));

    // Only file URLs that lead to a readable image of at most maxPhotoBytes give a photo; every
    // other address gives none.
    const std::pair<QString, bool> cases[] = {
        {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), true},
        {"file://" + path, true}, // spaces left raw, as earlier runs stored it
        {QUrl::fromLocalFile(root.filePath("gone.png")).toString(), false},
        {QUrl::fromLocalFile(notAnImage.fileName()).toString(), false},
        {QUrl::fromLocalFile(atLimit).toString(), true},
        {QUrl::fromLocalFile(overLimit).toString(), false},
        {"https://gateway.example/photo.png", false},
        {path, false},
        {"", false},
    };
    for (const auto& [address, shows] : cases) {
        const auto photo = nvxmid::photoAtFileURL(address);
        // On failure the address is printed, to name the failing case.
        EXPECT_EQ(photo.has_value(), shows) << address.toStdString();
        if (photo) {
            // Every accepted case points at a copy of the 6x4 image, the padded one included.
            EXPECT_EQ(photo->size(), QSizeF(6, 4));
        }
    }
}

TEST(ProfilePhoto, AnUnchangedFileSharesOneBitmapAndAReplacedOneIsReadAgain)
{
    QTemporaryDir root;
    const QString path = root.filePath("photo.png");
    // The same address is used for every read, so only the file behind it changes.
    const QString address = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QImage red(6, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path, "PNG"));

    const auto first = nvxmid::photoAtFileURL(address);
    const auto second = nvxmid::photoAtFileURL(address);
    ASSERT_TRUE(first && second);
    // Equal bit pointers show that both reads share one bitmap and the file was not decoded twice.
    EXPECT_EQ(first->toImage().constBits(), second->toImage().constBits());

    // A new photo moved into place, as a download does: same path, other file.
    QImage blue(8, 4, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(path + ".part", "PNG"));
    // The new file is written beside the old one and renamed over it, so the same path now names a
    // file with another size and colour.
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(path + ".part", path));
    const auto replaced = nvxmid::photoAtFileURL(address);
    ASSERT_TRUE(replaced);
    // 8x4 and blue instead of the earlier 6x4 red show that the file was read again.
    EXPECT_EQ(replaced->size(), QSizeF(8, 4));
    EXPECT_EQ(replaced->toImage().pixelColor(0, 0), QColor(Qt::blue));
}
