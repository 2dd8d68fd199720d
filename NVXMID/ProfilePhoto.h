#pragma once
// The ID photo that the home screen downloaded: the file address it stores
// under "fileURL", and the image read back from it. Main thread (images are
// made there).
#include "platform/ui/Image.h"

#include <QString>
#include <QtGlobal>
#include <optional>

namespace nvxmid {

// The largest photo file the app downloads or reads: far above any ID photo,
// small enough that reading it whole does no harm.
constexpr qint64 maxPhotoBytes = 20 * 1024 * 1024;

// The address stored under "fileURL" for the file at `path`, fully encoded
// ("file:///home/a%20b/1.png"), so that a strict parse reads it back.
QString photoFileURL(const QString& path);

// The image in the file at the file address `fileURL`: the encoded form
// ("file:///home/a%20b/1.png"), or the raw one with spaces left in that
// earlier runs stored. None when it is no file address, the file cannot be
// read, is larger than maxPhotoBytes or does not decode within the image
// allocation limit. The file of the last photo read, unchanged (path, size and
// modification time), gives back that image: its bitmap is decoded once.
std::optional<platform::ui::Image> photoAtFileURL(const QString& fileURL);

} // namespace nvxmid
