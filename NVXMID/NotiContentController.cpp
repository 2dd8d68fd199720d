/*
 * Shows a single notice handed over by the notice list. The title, the date and author lines, and
 * the plain text of the HTML body are filled in at load. The title block is then grown to fit the
 * title, taking room from the top of the body. Back builds a fresh notice list from the token and
 * the list this screen carried. The only input is what the presenter sets on apigeeToken,
 * noti_dict and noti before the view loads.
 */
#include "NVXMID/NotiContentController.h"

#include "NVXMID/DrawingHelpers.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/NotiController.h"
#include "NVXMID/ScreenSetUp.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_NotiContentController.h"

#include <algorithm>

namespace nvxmid {
namespace {

using platform::ui::TapGestureRecognizer;

// Joins the class to the main storyboard as "notiContent", the name that the notice list's
// didSelectRowAt requests.
const platform::ui::StoryboardScene<NotiContentController> scene(mainStoryboard(), QStringLiteral("notiContent"));

} // namespace

NotiContentController::NotiContentController(QWidget* parent) : platform::ui::ViewController(parent) {}

NotiContentController::~NotiContentController() = default;

void NotiContentController::loadView()
{
    ui_ = std::make_unique<Ui::NotiContentController>();
    platform::ui::setUpForm(*ui_, this);
    back_btn = ui_->back_btn;
    noti_title = ui_->noti_title;
    updateAt_label = ui_->updateAt_label;
    updateUser_label = ui_->updateUser_label;
    content_txt = ui_->content_txt;
    title_layout = ui_->title_layout;
    notiContent_title = ui_->notiContent_title;
}

void NotiContentController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
    // With no notice set, an empty NotiInfo is used, so the title and body are blank and the two
    // lines show only their prefixes.
    const NotiInfo notice = noti.value_or(NotiInfo{});
    if (noti_title) noti_title->setText(notice.title.value_or(QString()));
    if (updateAt_label) updateAt_label->setText(QStringLiteral("등록일자 : ") + notice.updateDt.value_or(QString()));
    if (updateUser_label)
        updateUser_label->setText(QStringLiteral("작성자 : ") + notice.updateUser.value_or(QString()));
    if (content_txt) {
        // The HTML is converted first and only its plain text is kept, so markup such as links and
        // emphasis is lost.
        content_txt->setText(htmlToAttributedString(notice.content.value_or(QString()))->toPlainText());
        // Read only: neither editable nor selectable, but a long body still
        // scrolls (wheel, drag, keys) so that all of it can be read.
        content_txt->setEditable(false);
        content_txt->setSelectable(false);
    }
    setupView();
}

void NotiContentController::viewDidAppear(bool animated)
{
    platform::ui::ViewController::viewDidAppear(animated);
    // Focus goes to the body once the screen is visible, so the arrow and page keys scroll it
    // straight away.
    if (content_txt) content_txt->setFocus(Qt::OtherFocusReason);
}

void NotiContentController::setupView()
{
    onTap(back_btn, [this](TapGestureRecognizer& sender) { BackClick(sender); });
    platform::ui::setFontNamed(notiContent_title, QStringLiteral("NorvaneSansApp-Bold"), 20);
    platform::ui::setFontNamed(noti_title, QStringLiteral("NorvaneSansApp-Bold"), 16);
    platform::ui::setFontNamed(updateAt_label, QStringLiteral("NorvaneSansApp-Regular"), 13);
    platform::ui::setFontNamed(updateUser_label, QStringLiteral("NorvaneSansApp-Regular"), 13);
    platform::ui::setFontNamed(content_txt, QStringLiteral("NorvaneSansApp-Regular"), 14);
    // Must run after the title font is set, since the height the title needs depends on the font.
    fitTitle();
    if (title_layout)
        addBorder(title_layout, {RectEdge::bottom}, colorFromHex(QStringLiteral("#131313"), 1.0), 0.5);
}

void NotiContentController::fitTitle()
{
    // All three widgets take part in the move, so if any one is missing the layout is left as the
    // form defines it.
    if (!noti_title || !title_layout || !content_txt) return;
    // The title takes the lines it needs; the lines below it and the body
    // move down, the body keeping its bottom edge and room to be read. A
    // title longer than that room shows its start and ends in an ellipsis
    // (the list shows it whole).
    constexpr int leastBodyHeight = 120;
    const int needed = noti_title->heightForWidth(noti_title->width());
    const int room = std::max(0, content_txt->height() - leastBodyHeight);
    // Example: body 400 high leaves room 400-120=280; a 20-high title that needs 60 grows by 40. A
    // title that needs 500 grows only by 280, and with a body of 120 or less it does not grow at
    // all.
    const int grow = std::clamp(needed - noti_title->height(), 0, room);
    if (grow == 0) return;
    noti_title->resize(noti_title->width(), noti_title->height() + grow);
    for (QWidget* below : {static_cast<QWidget*>(updateAt_label), static_cast<QWidget*>(updateUser_label)})
        if (below) below->move(below->x(), below->y() + grow);
    title_layout->resize(title_layout->width(), title_layout->height() + grow);
    // Only the top edge of the body moves down by the same amount, so its bottom edge stays where
    // it was.
    content_txt->setGeometry(content_txt->geometry().adjusted(0, grow, 0, 0));
}

void NotiContentController::BackClick(TapGestureRecognizer&)
{
    platform::log(QStringLiteral("back 클릭"));
    auto list = fullScreenScene<NotiController>(*this, QStringLiteral("notiVC"),
                                                platform::ui::ModalTransitionStyle::CoverVertical);
    if (!list) return;
    list->apigeeToken = apigeeToken;
    // The full list is passed back, so the rebuilt list shows the same rows without making a new
    // request.
    list->noti_dict = noti_dict;
    present(std::move(list), true);
}

} // namespace nvxmid
