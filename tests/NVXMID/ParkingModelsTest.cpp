// The parking records and monthly charges read field by field from the
// gateway's JSON: exact types, nothing converted, absent fields left absent.
#include "NVXMID/CostInfo.h"
#include "NVXMID/ParkingInfo.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using nvxmid::CostInfo;
using nvxmid::ParkingInfo;

namespace {

// Table-driven checks of how ParkingInfo and CostInfo are built from single JSON objects parsed by
// this helper, which also fails the test on malformed JSON. A field is taken only when its JSON
// type matches. A wrong type, a fraction, an out-of-range number or a differently cased key leaves
// the field empty. CostInfo joins year and month as "year.month" only when both are present, and
// takes its area from the car-park code passed in.
QJsonObject object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    return document.object();
}

TEST(ParkingInfo, TakesEachFieldOnlyWithItsJsonType)
{
    struct Case {
        const char* json;
        ParkingInfo expected;
    };
    // 2.0 is accepted as the integer 2, while 2.5 and 1e30 are not, so only whole-valued numbers
    // within range count as integers.
    const Case cases[] = {
        {R"({"no": 1, "carNumber": "12가3456", "carName": "쏘나타", "parkingLotCode": "HQ-A", "paymentStatus": "PAID"})",
         {1, "12가3456", "쏘나타", "HQ-A", "PAID"}},
        {"{}", {}},
        {R"({"no": "1", "carNumber": 3456, "carName": null, "parkingLotCode": ["HQ-A"], "paymentStatus": true})", {}},
        {R"({"no": 2.0, "parkingLotCode": ""})", {2, {}, {}, "", {}}},
        {R"({"no": 2.5, "extra": 1})", {}},
        {R"({"no": 1e30})", {}},
        {R"({"NO": 3, "carnumber": "x"})", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParkingInfo::fromJson(object(c.json)), c.expected) << c.json;
}

TEST(CostInfo, JoinsYearAndMonthAndKeepsTheQueriedCarPark)
{
    struct Case {
        const char* json;
        CostInfo expected;
    };
    const Case cases[] = {
        {R"({"cost": 150000, "parkingYear": 2024, "parkingMonth": 3, "parkingCount": 21, "parkingArea": "B"})",
         {150000, "2024.3", 21, "HQ-A"}},
        {R"({"parkingYear": 2023, "parkingMonth": 12})", {{}, "2023.12", {}, "HQ-A"}},
        {R"({"cost": 90000, "parkingMonth": 3, "parkingCount": 4})", {90000, {}, 4, "HQ-A"}},
        {R"({"parkingYear": 2024})", {{}, {}, {}, "HQ-A"}},
        {R"({"cost": "150000", "parkingYear": "2024", "parkingMonth": 3, "parkingCount": 1.5})", {{}, {}, {}, "HQ-A"}},
        {R"({"cost": null, "parkingYear": 2024.0, "parkingMonth": 3.0})", {{}, "2024.3", {}, "HQ-A"}},
    };
    // The second argument is the queried car-park code; every expected area is HQ-A, even where
    // the body names area B.
    for (const Case& c : cases) EXPECT_EQ(CostInfo::fromJson(object(c.json), "HQ-A"), c.expected) << c.json;
}

} // namespace
