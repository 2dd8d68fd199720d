// A notice's HTML body as it is made ready for the import: any text is read
// to its end, a text without tags is left as it is, and what is added (head
// ends and the empty elements after hidden ones) stays in proportion to the
// tags read.
#include "FuzzSupport.h"
#include "NVXMID/HtmlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString html = QString::fromUtf8(fuzz::bytes(data, size));
    const QString mended = nvxmid::mendHtmlForImport(html);
    if (!html.contains(QLatin1Char('<'))) fuzz::require(mended == html, "a text without tags is left as it is");
    const qsizetype tags = html.count(QLatin1Char('<'));
    fuzz::require(mended.size() <= html.size() + 32 * tags, "additions in proportion to the tags");
    return 0;
}
