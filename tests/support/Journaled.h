#pragma once
// A screen that writes its life-cycle calls into a shared journal, as
// "<name>:<call>" ("+" marks an animated appearance). Link platform::ui.
#include "platform/ui/ViewController.h"

#include <QStringList>

namespace testsupport {

class Journaled : public platform::ui::ViewController {
public:
    Journaled(QString name, QStringList& journal) : name_(std::move(name)), journal_(journal) {}
    ~Journaled() override { journal_ << name_ + QStringLiteral(":deleted"); }
    void loadView() override
    {
        journal_ << name_ + QStringLiteral(":loadView");
        resize(100, 100); // as a Designer form's setupUi does
    }
    void viewDidLoad() override { journal_ << name_ + QStringLiteral(":didLoad"); }
    void viewWillAppear(bool animated) override
    {
        journal_ << name_ + (animated ? QStringLiteral(":willAppear+") : QStringLiteral(":willAppear"));
    }
    void viewDidAppear(bool animated) override
    {
        journal_ << name_ + (animated ? QStringLiteral(":didAppear+") : QStringLiteral(":didAppear"));
    }

private:
    QString name_;
    QStringList& journal_;
};

} // namespace testsupport
