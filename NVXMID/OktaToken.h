#pragma once
// The gateway's answer to the token exchange. Every field is required and
// must be a JSON string; only access_token is used. Pure value; any thread.
#include <QByteArray>
#include <QString>

namespace nvxmid {

struct OktaToken {
    QString token_type;
    QString access_token;
    QString refresh_token;
    QString expires_in;
    QString refresh_token_expires_in;

    // Throws DecodingError when the body is not such an object.
    static OktaToken decode(const QByteArray& body);
};

} // namespace nvxmid
