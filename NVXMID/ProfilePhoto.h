#pragma once
// The ID photo that the home screen downloaded, read back from the file
// address it stored under "fileURL". Main thread (images are made there).
#include "platform/ui/Image.h"

#include <QString>
#include <optional>

namespace nvxmid {

// The image in the file at the file address `fileURL`: the encoded form
// ("file:///home/a%20b/1.png"), or the raw one with spaces left in that
// earlier runs stored. None when it is no file address or the file cannot be
// read or decoded.
std::optional<platform::ui::Image> photoAtFileURL(const QString& fileURL);

} // namespace nvxmid
