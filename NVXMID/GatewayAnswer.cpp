/*
 * Builds bearer-authenticated gateway requests tied to a screen and turns responses into parsed
 * JSON, logging transport and parse failures.
 */
#include "NVXMID/GatewayAnswer.h"

#include "platform/foundation/Log.h"

namespace nvxmid {

platform::http::Request gatewayRequest(QObject* screen, const QString& address, const QString& token,
                                       platform::http::Parameters parameters)
{
    platform::http::Request request;
    request.url = address;
    request.parameters = std::move(parameters);
    // The token is sent as UTF-8 after "Bearer ".
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    request.context = screen;
    return request;
}

std::optional<QJsonDocument> answerDocument(const platform::http::DataResponse& response)
{
    if (response.error) {
        platform::log(response.error->localizedDescription());
        return std::nullopt;
    }
    // Checked before parsing, so an empty body gives none with no log line.
    if (response.body.isEmpty()) return std::nullopt;
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    // Only parse success is tested, so a top-level array is returned just as an object is.
    if (parseError.error != QJsonParseError::NoError) {
        platform::log(parseError.errorString());
        return std::nullopt;
    }
    return document;
}

} // namespace nvxmid
