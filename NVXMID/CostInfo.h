#pragma once
// The parking charge of one month for one car, as one object of the
// gateway's monthly-cost answer ("content") describes it, with the car-park
// code the charges were asked for. Every field is optional; numbers are
// taken only as whole JSON numbers (GatewayJson.h). Pure value; any thread.
#include <QJsonObject>
#include <QString>
#include <optional>

namespace nvxmid {

struct CostInfo {
    std::optional<qint64> cost;
    // "parkingYear" "." "parkingMonth" without zero padding ("2024.3"); absent
    // unless both are whole numbers.
    std::optional<QString> parkingMonth;
    std::optional<qint64> parkingCount; // days parked
    // Not from the answer: the car-park code the request was made with.
    std::optional<QString> parkingArea;

    static CostInfo fromJson(const QJsonObject& object, const QString& parkingArea);
    bool operator==(const CostInfo&) const = default;
};

// The month text of a year and a month: 2024 and 3 give "2024.3".
QString monthText(qint64 year, qint64 month);

} // namespace nvxmid
