#pragma once
// Trusts one extra CA (a sandbox's) for the life of the guard, then the
// system's CAs alone again, so no test leaves its CA to the next. Link
// platform::http.
#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

namespace testsupport {

class ScopedExtraTrustedCa {
public:
    ScopedExtraTrustedCa() = default;
    explicit ScopedExtraTrustedCa(const QString& pemPath) { trust(pemPath); }
    ~ScopedExtraTrustedCa() { platform::http::HttpClient::setExtraTrustedCaFile(QString()); }
    ScopedExtraTrustedCa(const ScopedExtraTrustedCa&) = delete;
    ScopedExtraTrustedCa& operator=(const ScopedExtraTrustedCa&) = delete;

    // For fixtures whose CA file exists only once their servers run.
    void trust(const QString& pemPath)
    {
        EXPECT_TRUE(platform::http::HttpClient::setExtraTrustedCaFile(pemPath)) << pemPath.toStdString();
    }
};

} // namespace testsupport
