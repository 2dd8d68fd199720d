// The gateway's answers: the user-info (profile) answer, the token exchange,
// and the records read field by field from a "content" array (notices,
// parking records and charges). A profile that decodes encodes to a text that
// decodes to the same profile.
#include "FuzzSupport.h"
#include "NVXMID/CostInfo.h"
#include "NVXMID/GatewayJson.h"
#include "NVXMID/NotiInfo.h"
#include "NVXMID/OktaToken.h"
#include "NVXMID/ParkingInfo.h"
#include "NVXMID/UserInfo.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    try {
        const nvxmid::UserInfo info = nvxmid::UserInfo::decode(body);
        fuzz::require(nvxmid::UserInfo::decode(info.encode()) == info, "a decoded profile encodes to itself");
    } catch (const nvxmid::DecodingError&) {
    }
    try {
        (void)nvxmid::OktaToken::decode(body);
    } catch (const nvxmid::DecodingError&) {
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue content = document.object().value(QStringLiteral("content"));
    for (const QJsonValue& element : content.toArray()) {
        const QJsonObject object = element.toObject();
        (void)nvxmid::NotiInfo::fromJson(object);
        (void)nvxmid::ParkingInfo::fromJson(object);
        (void)nvxmid::CostInfo::fromJson(object, QStringLiteral("P1"));
    }
    return 0;
}
