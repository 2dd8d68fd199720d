#pragma once
// The first steps every screen takes with a gateway answer, in one place.
// Main thread (where the answers arrive).
#include "platform/http/HttpClient.h"

#include <QJsonDocument>
#include <optional>

namespace nvxmid {

// The parsed body of a successful answer. None for a failed request or a
// body that is not JSON (each logged in one line), and for an empty body
// (silently).
std::optional<QJsonDocument> answerDocument(const platform::http::DataResponse& response);

} // namespace nvxmid
