#pragma once
// Fonts by the names the designs use, such as "NorvaneSansApp-Bold" at 22
// points. A font file in the main bundle's Fonts/ folder named after the font
// ("NorvaneSansApp-Bold.ttf" or ".otf") is loaded and used; otherwise an
// installed family that also reads Korean stands in, its regular face with
// the weight the name's style ends in ("-Bold", "-Light", else regular; a
// bolder weight is emboldened from that face). One point is one
// pixel (the window is measured in points). Main thread.
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

namespace platform::ui {

// None for an empty name or a size that is not positive.
std::optional<QFont> fontNamed(const QString& name, double pointSize);
// Gives `view` that font; without one (or without a view) nothing changes.
void setFontNamed(QWidget* view, const QString& name, double pointSize);

// The installed family that stands in for fonts the bundle lacks.
QString fallbackFontFamily();

// Makes that family the application's default font too (same size), so that
// text without a named font is drawn from the same font files as the rest:
// each further font file costs the pages of every glyph drawn from it.
void useFallbackFontByDefault();

} // namespace platform::ui
