#pragma once
// The notice list, the main storyboard's "notiVC": one row per notice that
// the menu fetched, in the gateway's order, with its title and update date;
// a tap opens the notice. It makes no request: the gateway token and the list
// are kept only to hand on. Back presents a new menu (with the token, not the
// list); nothing is dismissed. Main thread only.
#include "NVXMID/NotiInfo.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class NotiController;
}

namespace nvxmid {

class NotiController : public platform::ui::ViewController,
                       public platform::ui::TableViewDataSource,
                       public platform::ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit NotiController(QWidget* parent = nullptr);
    ~NotiController() override;

    // Connected by the screen's form.
    QPointer<platform::ui::ImageView> backImg;
    QPointer<platform::ui::TableView> notiTableView;
    QPointer<QLabel> noti_title;

    // Set by the presenter; handed on unchanged.
    std::optional<QString> apigeeToken;
    std::optional<QList<NotiInfo>> noti_dict;

    void loadView() override;
    void viewDidLoad() override;
    virtual void setupView();
    // A new menu with the gateway token.
    virtual void BackClick(platform::ui::TapGestureRecognizer& sender);

    int numberOfRowsInSection(platform::ui::TableView& tableView, int section) override;
    // Logs the notice's title and top flag, then fills a NotiTableViewCell.
    platform::ui::TableViewCell* cellForRowAt(platform::ui::TableView& tableView,
                                              const platform::ui::IndexPath& indexPath) override;
    double heightForRowAt(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;
    // Deselects the row and presents the notice with the token and the list.
    void didSelectRowAt(platform::ui::TableView& tableView, const platform::ui::IndexPath& indexPath) override;

private:
    std::unique_ptr<Ui::NotiController> ui_;
};

} // namespace nvxmid
