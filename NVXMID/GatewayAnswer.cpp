#include "NVXMID/GatewayAnswer.h"

#include "platform/foundation/Log.h"

namespace nvxmid {

std::optional<QJsonDocument> answerDocument(const platform::http::DataResponse& response)
{
    if (response.error) {
        platform::log(response.error->localizedDescription());
        return std::nullopt;
    }
    if (response.body.isEmpty()) return std::nullopt;
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        platform::log(parseError.errorString());
        return std::nullopt;
    }
    return document;
}

} // namespace nvxmid
