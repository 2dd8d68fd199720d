#pragma once
// One notice, the main storyboard's "notiContent": its title, the update-date
// and author lines, and the body, which arrives as HTML and is shown as its
// plain text in a text view the user cannot touch. It makes no request. Back
// presents a new notice list built from the list it carried; nothing is
// dismissed. Main thread only.
#include "NVXMID/HtmlText.h"
#include "NVXMID/NotiInfo.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class NotiContentController;
}

namespace nvxmid {

class NotiContentController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit NotiContentController(QWidget* parent = nullptr);
    ~NotiContentController() override;

    // Connected by the screen's form.
    QPointer<platform::ui::ImageView> back_btn;
    QPointer<QLabel> noti_title;
    QPointer<QLabel> updateAt_label;
    QPointer<QLabel> updateUser_label;
    QPointer<platform::ui::TextView> content_txt;
    QPointer<QWidget> title_layout;
    QPointer<QLabel> notiContent_title;

    // Set by the notice list; handed on unchanged.
    std::optional<QString> apigeeToken;
    // The whole list, kept only to rebuild the list on back.
    std::optional<QList<NotiInfo>> noti_dict;
    // The notice shown.
    std::optional<NotiInfo> noti;

    void loadView() override;
    void viewDidLoad() override;
    // The body takes the keys, so that it reads on by keyboard at once.
    void viewDidAppear(bool animated) override;
    virtual void setupView();
    // A new notice list from the token and the list.
    virtual void BackClick(platform::ui::TapGestureRecognizer& sender);

private:
    void fitTitle();

    std::unique_ptr<Ui::NotiContentController> ui_;
};

} // namespace nvxmid
