/*
 * Shows the signed-in profile from stored values. loadView builds the form and copies its widgets
 * into the outlets, so it must run before viewDidLoad. viewDidLoad calls setupView, which styles
 * each widget and fills its text from the standard user defaults. The back tap sends apigeeToken
 * to a new menu.
 */
#include "NVXMID/UserViewController.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/ProfilePhoto.h"
#include "NVXMID/ScreenSetUp.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_UserViewController.h"

#include <algorithm>

namespace nvxmid {
namespace {

using platform::ui::TapGestureRecognizer;

// Binds this class to the main storyboard's "UserVC" scene.
const platform::ui::StoryboardScene<UserViewController> scene(mainStoryboard(), QStringLiteral("UserVC"));

// A key absent from the store reads as the empty text, so its label shows blank.
QString stored(const QString& key) { return platform::UserDefaults::standard().string(key).value_or(QString()); }

} // namespace

UserViewController::UserViewController(QWidget* parent) : platform::ui::ViewController(parent) {}

UserViewController::~UserViewController() = default;

void UserViewController::loadView()
{
    ui_ = std::make_unique<Ui::UserViewController>();
    platform::ui::setUpForm(*ui_, this);
    backImg = ui_->backImg;
    userImg = ui_->userImg;
    userName = ui_->userName;
    userLayout = ui_->userLayout;
    sabunText = ui_->sabunText;
    sabunLayout = ui_->sabunLayout;
    groupText = ui_->groupText;
    groupLayout = ui_->groupLayout;
    positionText = ui_->positionText;
    positionLayout = ui_->positionLayout;
    phoneNumText = ui_->phoneNumText;
    phoneNumLayout = ui_->phoneNumLayout;
    emailText = ui_->emailText;
    emailLayout = ui_->emailLayout;
    title_label = ui_->title_label;
    sabun = ui_->sabun;
    company = ui_->company;
    position = ui_->position;
    phonenum = ui_->phonenum;
    email = ui_->email;
}

void UserViewController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
    setupView();
}

void UserViewController::setupView()
{
    onTap(backImg, [this](TapGestureRecognizer& sender) { BackClick(sender); });
    // The photo's file location, also read from the store; photoAtFileURL turns it into the image.
    const QString fileURL = stored(QStringLiteral("fileURL"));
    platform::ui::setFontNamed(title_label, QStringLiteral("NorvaneSansApp-Bold"), 20);

    if (userImg) {
        // Half the height as radius rounds a square view into a circle: 80 high gives radius 40.
        userImg->setCornerRadius(userImg->height() / 2.0);
        userImg->setBorder(1.0, Qt::transparent);
        userImg->setClipsToBounds(true);
        userImg->setImage(photoAtFileURL(fileURL));
    }

    if (userName) {
        userName->setText(stored(QStringLiteral("name")));
        platform::ui::setFontNamed(userName, QStringLiteral("NorvaneSansApp-Bold"), 16);
        // adjustSize first sizes the label to its whole text, and the check below then clips it to
        // the parent. At x 20 in a 300-wide area, a 330-wide label (right edge 349) is cut to 280.
        userName->adjustSize();
        // A name wider than its area ends in an ellipsis rather than running past it.
        if (const QWidget* area = userName->parentWidget(); area && userName->geometry().right() >= area->width())
            userName->resize(std::max(0, area->width() - userName->x()), userName->height());
    }
    // A 2-wide dark line along the bottom of the name block.
    if (userLayout) addBorder(userLayout, {RectEdge::bottom}, colorFromHex(QStringLiteral("#131313"), 1.0), 2.0);

    struct Row {
        QLabel* caption;
        QLabel* value;
        QWidget* view;
        const char* key;
        bool topBorder;
    };
    // Each row pairs a caption and a value label with the store key that fills the value; only the
    // first row has no line above it.
    const Row rows[] = {
        {sabun, sabunText, sabunLayout, "sabun", false},
        {company, groupText, groupLayout, "department", true},
        {position, positionText, positionLayout, "rank", true},
        {phonenum, phoneNumText, phoneNumLayout, "phoneNum", true},
        {email, emailText, emailLayout, "email", true},
    };
    const QColor line = colorFromHex(QStringLiteral("#f0f0f0"), 1.0);
    for (const Row& row : rows) {
        platform::ui::setFontNamed(row.caption, QStringLiteral("NorvaneSansApp-Light"), 15);
        if (row.value) {
            platform::ui::setFontNamed(row.value, QStringLiteral("NorvaneSansApp-Regular"), 15);
            row.value->setText(stored(QString::fromLatin1(row.key)));
            row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        // A row without a container gets no line, but its label is still filled.
        if (row.view && row.topBorder) addBorder(row.view, {RectEdge::top}, line, 1.0);
    }
}

void UserViewController::BackClick(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("back 클릭"));
    // apigeeToken is passed as it stands, an empty optional included.
    MenuController::presentNew(*this, apigeeToken);
}

} // namespace nvxmid
