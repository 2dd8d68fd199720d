#include "NVXMID/ViewController.h"

#include "NVXMID/MainStoryboard.h"
#include "platform/ui/Storyboard.h"
#include "ui_ViewController.h"

namespace nvxmid {
namespace {
const platform::ui::StoryboardScene<ViewController> scene(mainStoryboard(), QStringLiteral("ViewController"),
                                                          platform::ui::InitialScene{});
} // namespace

ViewController::ViewController(QWidget* parent) : platform::ui::ViewController(parent) {}

ViewController::~ViewController() = default;

void ViewController::loadView()
{
    ui_ = std::make_unique<Ui::ViewController>();
    ui_->setupUi(this);
}

void ViewController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
}

} // namespace nvxmid
