#pragma once
// The launch and sign-in screen: the main storyboard's initial screen, shown
// when the app starts; nothing presents it and nothing dismisses it. For now
// it shows its white background and nothing else. Main thread only.
#include "platform/ui/ViewController.h"

#include <memory>

namespace Ui {
class ViewController;
}

namespace nvxmid {

class ViewController : public platform::ui::ViewController {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    void loadView() override;
    void viewDidLoad() override;

private:
    std::unique_ptr<Ui::ViewController> ui_;
};

} // namespace nvxmid
