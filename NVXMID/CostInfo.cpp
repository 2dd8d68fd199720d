/*
 * Builds a CostInfo from one gateway object. Year and month combine into month text only when both
 * are whole numbers. Cost and count are read independently, and the car-park code comes from the
 * caller.
 */
#include "NVXMID/CostInfo.h"

#include "NVXMID/GatewayJson.h"

namespace nvxmid {

QString monthText(qint64 year, qint64 month)
{
    return QString::number(year) + QLatin1Char('.') + QString::number(month);
}

CostInfo CostInfo::fromJson(const QJsonObject& object, const QString& parkingArea)
{
    const auto year = optionalInteger(object, QStringLiteral("parkingYear"));
    const auto month = optionalInteger(object, QStringLiteral("parkingMonth"));
    CostInfo info;
    if (year && month) info.parkingMonth = monthText(*year, *month);
    info.cost = optionalInteger(object, QStringLiteral("cost"));
    info.parkingCount = optionalInteger(object, QStringLiteral("parkingCount"));
    info.parkingArea = parkingArea;
    return info;
}

} // namespace nvxmid
