/*
 * Reads the token-exchange answer into an OktaToken field by field, each from the key of the same
 * name. decode checks nothing itself, so any rejection of the body comes from JsonReader;
 * expires_in is kept as text.
 */
#include "NVXMID/OktaToken.h"

#include "NVXMID/GatewayJson.h"

namespace nvxmid {

OktaToken OktaToken::decode(const QByteArray& body)
{
    const JsonReader json = JsonReader::document(body);
    OktaToken token;
    token.token_type = json.text(QStringLiteral("token_type"));
    token.access_token = json.text(QStringLiteral("access_token"));
    token.refresh_token = json.text(QStringLiteral("refresh_token"));
    token.expires_in = json.text(QStringLiteral("expires_in"));
    token.refresh_token_expires_in = json.text(QStringLiteral("refresh_token_expires_in"));
    return token;
}

} // namespace nvxmid
