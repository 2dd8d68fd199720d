// Query and form parameters: every text percent-encodes to bytes that decode
// back to its UTF-8, and names and values of any kind make a query that
// keeps the address valid.
#include "FuzzSupport.h"
#include "platform/http/HttpClient.h"

using platform::http::HttpClient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = fuzz::parts(fuzz::bytes(data, size), 5);
    platform::http::Parameters parameters;
    for (int i = 0; i + 1 < input.size(); i += 2) {
        const QString name = QString::fromUtf8(input[i]);
        const QString value = QString::fromUtf8(input[i + 1]);
        fuzz::require(QByteArray::fromPercentEncoding(HttpClient::percentEncode(value)) == value.toUtf8(),
                      "percent-encoding round trip");
        parameters[name] = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    (void)HttpClient::encodeParameters(parameters);
    const QUrl address = HttpClient::addressWithQuery(QStringLiteral("https://gw.example.test/etc-lumeta-pub/a"),
                                                      parameters);
    fuzz::require(address.isValid(), "a query keeps the address valid");
    (void)HttpClient::addressWithQuery(QString::fromUtf8(input[4]), parameters);
    return 0;
}
