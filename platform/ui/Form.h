#pragma once
// Designer forms (a scene's, a cell's or a card face's .ui file) and the
// labels they make, with the phone's label defaults:
// - Text is shown as plain text. Most labels show text from outside the app
//   (gateway answers, stored profile values), and Qt's guess would render
//   anything that looks like markup; an image tag would make it read a file.
//   A label that really wants rich text says so where it is made (its
//   textFormat in the form).
// - A one-line label shows a line break in its text as a space, and a text
//   that does not fit as its beginning and an ellipsis at the end, never a
//   second line cut in half or a text cut at its start or in mid-letter.
// Main thread.
//
//   void MainController::loadView() { platform::ui::setUpForm(*ui_, this); }
#include <QLabel>
#include <QString>
#include <QWidget>

namespace platform::ui {

// Gives every label under `view` those defaults: a label whose text format
// is left to Qt's guess (Qt::AutoText) shows plain text, one that chose a
// format keeps it.
void applyLabelDefaults(QWidget& view);

// Builds `form` on `view` (the generated setupUi), its labels with the
// defaults above.
template <class Form>
void setUpForm(Form& form, QWidget* view)
{
    form.setupUi(view);
    applyLabelDefaults(*view);
}

// `text` with each line break in it (CR LF counting as one) replaced by `with`.
QString replaceLineBreaks(const QString& text, const QString& with);

// What a label with those defaults draws at its present size: its text, or
// for a one-line plain-text label, the text on one line (line breaks as
// spaces), elided at its end when too wide; for a WrappingLabel, the lines it
// draws.
QString displayedText(const QLabel& label);

} // namespace platform::ui
