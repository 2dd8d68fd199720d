#pragma once
// The profile, the main storyboard's "UserVC": the ID photo as a circle, the
// name, and five rows (employee number, department, rank, phone number,
// e-mail), all read once from the profile store when the view loads; a
// missing value shows empty and a missing photo file leaves the photo blank.
// It makes no request. Its back image presents a new menu with the gateway
// token handed back; nothing is dismissed. Main thread only.
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class UserViewController;
}

namespace nvxmid {

class UserViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit UserViewController(QWidget* parent = nullptr);
    ~UserViewController() override;

    // Connected by the screen's form.
    QPointer<platform::ui::ImageView> backImg;
    QPointer<platform::ui::ImageView> userImg;
    QPointer<QLabel> userName;
    QPointer<QWidget> userLayout;
    QPointer<QLabel> sabunText;
    QPointer<QWidget> sabunLayout;
    QPointer<QLabel> groupText;
    QPointer<QWidget> groupLayout;
    QPointer<QLabel> positionText;
    QPointer<QWidget> positionLayout;
    QPointer<QLabel> phoneNumText;
    QPointer<QWidget> phoneNumLayout;
    QPointer<QLabel> emailText;
    QPointer<QWidget> emailLayout;
    QPointer<QLabel> title_label;
    QPointer<QLabel> sabun;
    QPointer<QLabel> company;
    QPointer<QLabel> position;
    QPointer<QLabel> phonenum;
    QPointer<QLabel> email;

    // Set by the menu; handed back to the next menu unchanged.
    std::optional<QString> apigeeToken;

    void loadView() override;
    void viewDidLoad() override;
    // Shows the profile as the store holds it now.
    virtual void setupView();
    // A new menu, with this screen's gateway token.
    virtual void BackClick(platform::ui::TapGestureRecognizer& sender);

private:
    std::unique_ptr<Ui::UserViewController> ui_;
};

} // namespace nvxmid
