#include "NVXMID/HtmlText.h"

#include <QVariant>
#include <algorithm>

namespace nvxmid {
namespace {

// A notice's body comes from the gateway: it may name images or style
// sheets, which must not make the app read files or reach other hosts.
class HtmlDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Elements that belong in a head; any other ends it.
bool belongsInHead(const QString& name)
{
    static const QStringList names = {QStringLiteral("base"),     QStringLiteral("link"),  QStringLiteral("meta"),
                                      QStringLiteral("noscript"), QStringLiteral("script"), QStringLiteral("style"),
                                      QStringLiteral("template"), QStringLiteral("title")};
    return names.contains(name);
}

// Reads HTML the way Qt's importer does (QTextHtmlParser): a tag runs from
// "<" to the next ">" after its name and attributes, attribute values may be
// quoted (and then hold ">"), "<!--" starts a comment that ends at "-->", any
// other "<!" ends at ">". Only positions matter here, not values.
class TagReader {
public:
    explicit TagReader(const QString& html) : text_(html) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    qsizetype pos() const { return pos_; }
    QChar next() { return text_.at(pos_++); }

    struct Tag {
        enum Kind { Start, End, Other } kind = Other;
        QString name;   // lower case
        bool closed = false; // a start tag ending in "/>"
    };

    // The tag whose "<" was just read; afterwards pos() is just past it.
    Tag readTag()
    {
        Tag tag;
        skipSpace();
        if (has(u'!')) {
            ++pos_;
            if (has(u'-') && has(u'-', 1)) {
                const qsizetype end = text_.indexOf(QStringLiteral("-->"), pos_ + 2);
                pos_ = end >= 0 ? end + 3 : text_.size();
            } else {
                skipPast(u'>');
            }
            return tag;
        }
        if (has(u'/')) {
            ++pos_;
            tag.kind = Tag::End;
            tag.name = word().toLower().trimmed();
            skipPast(u'>');
            return tag;
        }
        tag.kind = Tag::Start;
        tag.name = word().toLower();
        if (!atEnd() && text_.at(pos_).isSpace()) skipAttributes();
        while (!atEnd() && text_.at(pos_) != u'>') {
            if (text_.at(pos_) == u'/') tag.closed = true;
            ++pos_;
        }
        ++pos_;
        pos_ = std::min(pos_, text_.size());
        return tag;
    }

private:
    bool has(char16_t c, qsizetype ahead = 0) const
    {
        return pos_ + ahead < text_.size() && text_.at(pos_ + ahead) == c;
    }
    void skipSpace()
    {
        while (!atEnd() && text_.at(pos_).isSpace() && text_.at(pos_) != QChar::ParagraphSeparator) ++pos_;
    }
    void skipPast(char16_t c)
    {
        while (!atEnd() && text_.at(pos_++) != c) {
        }
    }
    // A word, quoted or not.
    QString word()
    {
        const qsizetype start = pos_;
        if (has(u'"')) {
            ++pos_;
            skipPast(u'"');
        } else if (has(u'\'')) {
            ++pos_;
            // A quote after a backslash does not end the value.
            while (!atEnd()) {
                const QChar c = text_.at(pos_++);
                if (c == u'\'' && text_.at(pos_ - 2) != u'\\') break;
            }
        } else {
            while (!atEnd()) {
                const QChar c = text_.at(pos_);
                if (c == u'>' || (c == u'/' && has(u'>', 1)) || c == u'<' || c == u'=' || c.isSpace()) break;
                ++pos_;
            }
        }
        return text_.mid(start, pos_ - start);
    }
    void skipAttributes()
    {
        while (!atEnd()) {
            skipSpace();
            if (has(u'>') || has(u'/')) return;
            if (word().isEmpty()) return;
            skipSpace();
            if (has(u'=')) {
                ++pos_;
                skipSpace();
                word();
            }
        }
    }

    const QString& text_;
    qsizetype pos_ = 0;
};

} // namespace

QString mendHtmlForImport(const QString& html)
{
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0; // html up to here is in `out`
    auto copyUpTo = [&](qsizetype at) {
        out += QStringView(html).mid(copied, at - copied);
        copied = at;
    };

    // Qt's import may carry the hiding of a hidden element (head, title,
    // style, script) over to the text right after its end tag; an empty
    // element there takes it, as Qt starts that element afresh.
    const QString afterHidden = QStringLiteral("<span></span>");
    auto isHidden = [](const QString& name) {
        return name == u"head" || name == u"title" || name == u"style" || name == u"script";
    };

    bool headOpen = false; // a head is open: a browser ends it at the first text or element with no place there
    bool headSeen = false; // a head was opened (explicitly or by its contents): a further <head> is ignored
    bool bodySeen = false; // text or a body element came
    QString inside;        // the head element (script, style, ...) whose contents are being read
    auto endHeadAt = [&](qsizetype at) {
        if (!headOpen) return;
        copyUpTo(at);
        out += QStringLiteral("</head>") + afterHidden;
        headOpen = false;
    };

    TagReader reader(html);
    while (!reader.atEnd()) {
        const qsizetype at = reader.pos();
        const QChar c = reader.next();
        if (c != u'<') {
            if (!inside.isEmpty() || c.isSpace()) continue;
            endHeadAt(at);
            bodySeen = true;
            continue;
        }
        const TagReader::Tag tag = reader.readTag();
        if (tag.kind == TagReader::Tag::End) {
            if (tag.name == inside) inside.clear();
            if (tag.name == u"head") headOpen = false;
            if (isHidden(tag.name)) {
                copyUpTo(reader.pos());
                out += afterHidden;
            }
            continue;
        }
        if (tag.kind != TagReader::Tag::Start) continue;
        if (tag.name == u"link") {
            copyUpTo(at);
            copied = reader.pos();
            continue;
        }
        if (!inside.isEmpty() || tag.name == u"html") continue;
        if (tag.name == u"head") {
            if (headSeen || bodySeen) {
                copyUpTo(at);
                copied = reader.pos();
            } else if (!tag.closed) {
                headOpen = headSeen = true;
            }
            continue;
        }
        if (belongsInHead(tag.name)) {
            if (!bodySeen) headSeen = true;
            if (!tag.closed && tag.name != u"base" && tag.name != u"meta") inside = tag.name;
            continue;
        }
        endHeadAt(at);
        bodySeen = true;
    }
    copyUpTo(html.size());
    return out;
}

std::unique_ptr<QTextDocument> htmlToAttributedString(const QString& text)
{
    auto document = std::make_unique<HtmlDocument>();
    // A lone surrogate has no UTF-8 form; the conversion would replace it.
    if (QString::fromUtf8(text.toUtf8()) != text) return document;
    document->setHtml(mendHtmlForImport(text));
    return document;
}

} // namespace nvxmid
