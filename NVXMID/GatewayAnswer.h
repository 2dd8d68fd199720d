#pragma once
// The first steps every screen takes with a gateway request and its answer,
// in one place. Main thread (where requests start and answers arrive).
#include "platform/http/HttpClient.h"

#include <QJsonDocument>
#include <optional>

namespace nvxmid {

// A GET of `address` with `parameters` that carries the gateway `token` as
// a bearer credential, tied to `screen`: its completion is dropped with it.
platform::http::Request gatewayRequest(QObject* screen, const QString& address, const QString& token,
                                       platform::http::Parameters parameters = {});

// The parsed body of a successful answer. None for a failed request or a
// body that is not JSON (each logged in one line), and for an empty body
// (silently).
std::optional<QJsonDocument> answerDocument(const platform::http::DataResponse& response);

} // namespace nvxmid
