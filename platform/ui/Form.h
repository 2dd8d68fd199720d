#pragma once
// Designer forms (a scene's, a cell's or a card face's .ui file) and the
// labels they make. Most labels show text from outside the app (gateway
// answers, stored profile values), so a form's label shows what it is given
// as plain text: Qt's guess would render anything that looks like markup,
// and an image tag would make it read a file. A label that really wants rich
// text says so where it is made (its textFormat in the form). Main thread.
//
//   void MainController::loadView() { platform::ui::setUpForm(*ui_, this); }
#include <QWidget>

namespace platform::ui {

// Every label under `view` whose text format is left to Qt's guess
// (Qt::AutoText) shows plain text instead; labels that chose a format keep it.
void showPlainTextInLabels(QWidget& view);

// Builds `form` on `view` (the generated setupUi), with its labels' text
// shown as plain text.
template <class Form>
void setUpForm(Form& form, QWidget* view)
{
    form.setupUi(view);
    showPlainTextInLabels(*view);
}

} // namespace platform::ui
