#pragma once
// A notice's body arrives as HTML and is shown as its plain text: the text a
// browser would show, whatever elements come before it, with nothing the
// HTML names ever loaded. Qt's HTML import does the reading; this mends the
// two places where it would hide text that a browser shows. Main thread.
#include <QString>
#include <QTextDocument>
#include <memory>

namespace nvxmid {

// The text read as HTML (tags interpreted, entities decoded, block elements
// and line-break tags giving line breaks; script and style contents hidden).
// Nothing the HTML refers to is loaded: no image, style sheet or other
// resource, local or remote. An empty document when the text is not valid
// UTF-16 (it cannot be encoded).
std::unique_ptr<QTextDocument> htmlToAttributedString(const QString& text);

// `html` made ready for Qt's import, which reads two things otherwise than a
// browser: a <link> there is not empty, so all that follows it becomes its
// hidden content; and a <head> ends only at </head> or <body>, so a head left
// open hides the rest. Link tags are left out (they hold no text, and nothing
// they name is loaded here), a head is ended where a browser ends it (at the
// first text or element that has no place in a head), and a second head is
// left out. Tags are found as the import finds them, so both see the same.
QString mendHtmlForImport(const QString& html);

} // namespace nvxmid
