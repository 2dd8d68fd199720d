/*
 * Checks the mobile card error types: each case's numeric code, text form, domain and English
 * message, how messages are looked up in the host app's string table, equality and hashing, and
 * catching through the common MobileCardError base. kCases drives the first test. Each row holds a
 * factory, so every error is built inside the test after its environment exists, which matters
 * because what() keeps the text current when the error is made.
 */
#include "vlmmcard/Errors.h"

#include "support/TestEnvironment.h"

#include <QSet>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unordered_set>

using namespace vlmmcard;

namespace {

// One row per error case; text holds the exact UTF-8 bytes expected, so the escaped multibyte
// sequences in some rows must match byte for byte.
struct ErrorCase {
    std::function<std::unique_ptr<MobileCardError>()> make;
    int code;
    const char* textForm;
    const char* domain;
    const char* text; // UTF-8, byte for byte
};

// Captures the case by value and returns a factory; each call builds a new E on the heap, owned by
// the caller through the unique_ptr.
template <typename E>
std::function<std::unique_ptr<MobileCardError>()> make(typename E::Case c)
{
    return [c] { return std::make_unique<E>(c); };
}

// code is the case's position within its own type, counting from zero for each of KeyError,
// DataError and CardError, and textForm is the case's name.
const ErrorCase kCases[] = {
    {make<KeyError>(KeyError::Case::notFound), 0, "notFound", "vlmmcard.KeyError", "Cannot find mobile card key."},
    {make<KeyError>(KeyError::Case::duplicate), 1, "duplicate", "vlmmcard.KeyError",
     "Key is duplicated. Use only one key.(info.plist or function)"},
    {make<DataError>(DataError::Case::invalidDataSize), 0, "invalidDataSize", "vlmmcard.DataError",
     "Invalid data size (Data must be expected 16 digit)"},
    {make<DataError>(DataError::Case::invalidDataFormat), 1, "invalidDataFormat", "vlmmcard.DataError",
     "Invalid data format (Data must be within Hex range)"},
    {make<DataError>(DataError::Case::invalidDataNumberFormat), 2, "invalidDataNumberFormat", "vlmmcard.DataError",
     "Invalid data format (Data must be numbers)"},
    {make<DataError>(DataError::Case::notBase64Format), 3, "notBase64Format", "vlmmcard.DataError",
     "Mobile Card Key is not base64 format"},
    {make<CardError>(CardError::Case::success), 0, "success", "vlmmcard.CardError", "success"},
    {make<CardError>(CardError::Case::unknown), 1, "unknown", "vlmmcard.CardError", "This is a temporary state."},
    {make<CardError>(CardError::Case::resetting), 2, "resetting", "vlmmcard.CardError",
     "This state indicates that Bluetooth is trying to reconnect."},
    {make<CardError>(CardError::Case::unsupported), 3, "unsupported", "vlmmcard.CardError",
     "A state that indicates this device doesn\xE2\x80\x99t support the Bluetooth low energy central or client role."},
    {make<CardError>(CardError::Case::unauthorized), 4, "unauthorized", "vlmmcard.CardError",
     "A state that indicates the application isn\xE2\x80\x99t authorized to use the Bluetooth low energy role."},
    {make<CardError>(CardError::Case::poweredOff), 5, "poweredOff", "vlmmcard.CardError",
     "A state that indicates Bluetooth is currently powered off."},
    {make<CardError>(CardError::Case::notDetermined), 6, "notDetermined", "vlmmcard.CardError",
     "The user has not chosen whether the app can use location services."},
    {make<CardError>(CardError::Case::restricted), 7, "restricted", "vlmmcard.CardError",
     "The app is not authorized to use location services."},
    {make<CardError>(CardError::Case::denied), 8, "denied", "vlmmcard.CardError",
     "The user denied the use of location services for the app or they are disabled globally in Settings."},
    {make<CardError>(CardError::Case::authorizedAlways), 9, "authorizedAlways", "vlmmcard.CardError",
     "The user authorized the app to start location services at any time."},
    {make<CardError>(CardError::Case::authorizedWhenInUse), 10, "authorizedWhenInUse", "vlmmcard.CardError",
     "The user authorized the app to start location services while it is in use."},
    {make<CardError>(CardError::Case::etc), 11, "etc", "vlmmcard.CardError", "unknown error occured."},
};

} // namespace

TEST(Errors, WithoutAStringTableEveryCaseGivesItsEnglishTextCodeAndName)
{
    // A fresh environment with no string table, so every lookup falls back to the English text.
    testsupport::TestEnvironment env;
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(c.textForm);
        const auto error = c.make();
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->textForm(), QString::fromLatin1(c.textForm));
        EXPECT_EQ(error->domain(), QString::fromLatin1(c.domain));
        // errorDescription is compared as UTF-8 bytes and what() as a C string, so both must carry
        // exactly the row's bytes.
        EXPECT_EQ(error->errorDescription().toUtf8(), QByteArray(c.text));
        EXPECT_EQ(error->localizedDescription(), text);
        EXPECT_STREQ(error->what(), c.text);
    }
}

TEST(Errors, MessagesComeFromTheHostAppsStringTableOnEveryAccess)
{
    testsupport::TestEnvironment env;
    // Made before the table is installed; its description changes later but its what() does not.
    const KeyError notFound(KeyError::Case::notFound);
    EXPECT_EQ(notFound.errorDescription(), QStringLiteral("Cannot find mobile card key."));

    // Installing the table after construction still changes errorDescription, because the lookup
    // runs on each call.
    env.setStrings({{QStringLiteral("Cannot find mobile card key."), QStringLiteral("모바일 카드 키가 없습니다.")}});
    EXPECT_EQ(notFound.errorDescription(), QStringLiteral("모바일 카드 키가 없습니다."));
    EXPECT_EQ(notFound.localizedDescription(), QStringLiteral("모바일 카드 키가 없습니다."));
    // what() keeps the text the error was made with.
    EXPECT_STREQ(notFound.what(), "Cannot find mobile card key.");
    // An error made after the table is installed captures the translated text in what().
    EXPECT_STREQ(KeyError(KeyError::Case::notFound).what(), "모바일 카드 키가 없습니다.");
    // Cases the table does not translate stay English.
    EXPECT_EQ(KeyError(KeyError::Case::duplicate).errorDescription(),
              QStringLiteral("Key is duplicated. Use only one key.(info.plist or function)"));
}

TEST(Errors, EqualityAndHashingGoByTheCase)
{
    testsupport::TestEnvironment env;
    const CardError denied(CardError::Case::denied);
    const CardError deniedToo(CardError::Case::denied);
    const CardError restricted(CardError::Case::restricted);
    EXPECT_TRUE(denied == deniedToo);
    EXPECT_FALSE(denied == restricted);
    EXPECT_TRUE(denied == CardError::Case::denied);
    // Equal cases must hash alike under std::hash and under qHash with the same seed, so the
    // standard and Qt containers below merge them.
    EXPECT_EQ(std::hash<CardError>{}(denied), std::hash<CardError>{}(deniedToo));
    EXPECT_EQ(qHash(denied, 7), qHash(deniedToo, 7));

    // Three inserts of two distinct cases leave two entries.
    const std::unordered_set<CardError> set{denied, deniedToo, restricted};
    EXPECT_EQ(set.size(), 2u);
    const QSet<DataError> qset{DataError(DataError::Case::invalidDataSize), DataError(DataError::Case::invalidDataSize)};
    EXPECT_EQ(qset.size(), 1);
    EXPECT_FALSE(KeyError(KeyError::Case::notFound) == KeyError(KeyError::Case::duplicate));
}

TEST(Errors, AreCaughtThroughTheCommonBase)
{
    testsupport::TestEnvironment env;
    try {
        // Thrown as the concrete type and caught by const reference to the base, so nothing is
        // sliced and dynamic_cast recovers the CardError.
        throw CardError(CardError::Case::poweredOff);
    } catch (const MobileCardError& e) {
        // What the host app logs: "<text form> : <localized description>".
        EXPECT_EQ(e.textForm() + QStringLiteral(" : ") + e.localizedDescription(),
                  QStringLiteral("poweredOff : A state that indicates Bluetooth is currently powered off."));
        // poweredOff is the sixth CardError case, hence code 5.
        EXPECT_EQ(e.code(), 5);
        ASSERT_NE(dynamic_cast<const CardError*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const CardError&>(e).errorCase(), CardError::Case::poweredOff);
    }
}
