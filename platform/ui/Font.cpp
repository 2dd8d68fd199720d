/*
 * Turns a design font name into a QFont. bundledFont looks in the main bundle for
 * Fonts/<name>.ttf, then .otf. It registers the first file found with the application font
 * database, once per path, and reads its family, style name, weight and style. fontNamed uses that
 * face when there is one. Otherwise it uses the cached fallback family, with a weight taken from
 * the text after the name's last dash. setFontNamed and useFallbackFontByDefault apply these
 * results to a widget and to the application.
 */
#include "platform/ui/Font.h"

#include "platform/foundation/Bundle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QRawFont>
#include <cmath>
#include <map>

namespace platform::ui {
namespace {

// What a registered font file gives for building a QFont. Weight and style stay normal when the
// file cannot be opened as a raw font.
struct LoadedFont {
    QString family;
    QString styleName;
    QFont::Weight weight = QFont::Normal;
    QFont::Style style = QFont::StyleNormal;
};

// Font files already handed to the font database, by path.
std::map<QString, std::optional<LoadedFont>>& loadedFiles()
{
    // A path maps to nullopt when registration failed or gave no family, so a failing file is
    // never registered twice.
    static std::map<QString, std::optional<LoadedFont>> files;
    return files;
}

std::optional<LoadedFont> bundledFont(const QString& name)
{
    // A slash is refused so that the lookup stays inside Fonts/.
    if (name.contains(QLatin1Char('/'))) return std::nullopt;
    const auto bundle = Bundle::main();
    for (const char* type : {"ttf", "otf"}) {
        const QString path = bundle->pathForResource(QStringLiteral("Fonts/") + name, QString::fromLatin1(type));
        if (path.isEmpty()) continue;
        // try_emplace adds an empty entry only on a path's first visit. Later calls skip
        // registration and reuse what was stored.
        auto [it, added] = loadedFiles().try_emplace(path);
        if (added) {
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (id >= 0 && !families.isEmpty()) {
                // Opened only to read the face's style name, weight and style.
                const QRawFont raw(path, 12);
                LoadedFont font;
                font.family = families.constFirst();
                font.styleName = raw.isValid() ? raw.styleName() : QString();
                font.weight = raw.isValid() ? static_cast<QFont::Weight>(raw.weight()) : QFont::Normal;
                font.style = raw.isValid() ? raw.style() : QFont::StyleNormal;
                it->second = font;
            }
        }
        // A failed .ttf lets the loop go on to try .otf.
        if (it->second) return it->second;
    }
    return std::nullopt;
}

QFont::Weight weightOf(const QString& name)
{
    // section(-1) takes the text after the last dash, so "Sans-SemiBold" gives "semibold" and
    // DemiBold. A name without a dash would return itself, which the next line catches.
    const QString style = name.section(QLatin1Char('-'), -1).toLower();
    if (!name.contains(QLatin1Char('-'))) return QFont::Normal;
    if (style == u"bold") return QFont::Bold;
    if (style == u"semibold") return QFont::DemiBold;
    if (style == u"medium") return QFont::Medium;
    if (style == u"light") return QFont::Light;
    if (style == u"thin") return QFont::Thin;
    return QFont::Normal;
}

} // namespace

QString fallbackFontFamily()
{
    // Installed families do not change while the app runs; every label with
    // a named font asks, so the list of all families is read once.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* candidate : {"NanumBarunGothic", "NanumGothic", "Noto Sans CJK KR", "DejaVu Sans"}) {
            if (families.contains(QString::fromLatin1(candidate))) return QString::fromLatin1(candidate);
        }
        // Used when none of the listed families is installed.
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

void useFallbackFontByDefault()
{
    QFont font = QApplication::font();
    font.setFamily(fallbackFontFamily());
    QApplication::setFont(font);
}

std::optional<QFont> fontNamed(const QString& name, double pointSize)
{
    // Written as !(pointSize > 0) so that NaN is refused as well as zero and negatives.
    if (name.isEmpty() || !(pointSize > 0)) return std::nullopt;
    QFont font;
    if (const auto loaded = bundledFont(name)) {
        font.setFamily(loaded->family);
        if (!loaded->styleName.isEmpty()) font.setStyleName(loaded->styleName);
        font.setWeight(loaded->weight);
        font.setStyle(loaded->style);
    } else {
        font.setFamily(fallbackFontFamily());
        font.setWeight(weightOf(name));
        // Every weight is drawn from the regular face, bold emboldened by
        // FreeType, rather than from a second multi-megabyte file whose
        // glyphs would each cost resident pages of their own.
        font.setStyleName(QStringLiteral("Regular"));
    }
    // Points are used as pixels, rounded half away from zero and at least 1: 22.5 gives 23, and
    // 0.4 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pointSize))));
    return font;
}

void setFontNamed(QWidget* view, const QString& name, double pointSize)
{
    if (!view) return;
    // Without a font, the widget keeps its current one.
    if (const auto font = fontNamed(name, pointSize)) view->setFont(*font);
}

} // namespace platform::ui
