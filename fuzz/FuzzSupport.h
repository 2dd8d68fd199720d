#pragma once
// What the fuzz targets share: the input as Qt types, split into parts, and a
// check that stops the run when a property that must hold does not.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at the record separator (0x1E) into at most `count` parts;
// missing parts are empty. Seeds keep the parts of one input in one file.
inline QList<QByteArray> parts(const QByteArray& input, int count)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() < count - 1) {
        const qsizetype at = input.indexOf('\x1e', from);
        if (at < 0) break;
        out.append(input.mid(from, at - from));
        from = at + 1;
    }
    out.append(input.mid(from));
    while (out.size() < count) out.append(QByteArray());
    return out;
}

// Ends the run with a message (libFuzzer keeps the input) when `ok` is false.
inline void require(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

} // namespace fuzz
