#pragma once
// `data` in gzip form, as a server sends a "Content-Encoding: gzip" body.
// Link ZLIB::ZLIB.
#include <QByteArray>
#include <stdexcept>
#include <zlib.h>

namespace testsupport {

inline QByteArray gzip(const QByteArray& data)
{
    QByteArray out(static_cast<qsizetype>(compressBound(static_cast<uLong>(data.size()))) + 64, Qt::Uninitialized);
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) // 16: the gzip wrapper
        throw std::runtime_error("deflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

} // namespace testsupport
