/*
 * Builds the error objects for key, data and card cases. Each constructor takes the table row at
 * its case's position and passes it to MobileCardError, with a domain name and the case's integer
 * as the code. MobileCardError keeps a pointer to that row. It looks the message up once, at
 * construction, among the main bundle's localized strings, and stores it so that what() can hand
 * out a stable pointer. The static_asserts tie each table's length to its enumeration's last case.
 */
#include "vlmmcard/Errors.h"

#include "platform/foundation/Bundle.h"

#include <iterator>

namespace vlmmcard {
namespace {

// The tables follow the declaration order of each enumeration: a row's
// position is its case's code. Texts are UTF-8; the apostrophes in two of the
// Bluetooth texts are U+2019.
constexpr const char* kKeyComment = "Key Error";
constexpr const char* kDataComment = "Data Error";
constexpr const char* kBleComment = "Bluetooth Low Energy";
constexpr const char* kLocationComment = "Core Location for iBeacon";


using Row = MobileCardError::CaseInfo;

// Row 0 is notFound and row 1 is duplicate. The constructors index this table by the case's value.
const Row keyRows[] = {
    {"notFound", "Cannot find mobile card key.", kKeyComment},
    {"duplicate", "Key is duplicated. Use only one key.(info.plist or function)", kKeyComment},
};

const Row dataRows[] = {
    {"invalidDataSize", "Invalid data size (Data must be expected 16 digit)", kDataComment},
    {"invalidDataFormat", "Invalid data format (Data must be within Hex range)", kDataComment},
    {"invalidDataNumberFormat", "Invalid data format (Data must be numbers)", kDataComment},
    {"notBase64Format", "Mobile Card Key is not base64 format", kDataComment},
};

// Twelve rows, from success at code 0 to etc at code 11. Only etc uses its own literal as its
// comment.
const Row cardRows[] = {
    {"success", "success", kBleComment},
    {"unknown", "This is a temporary state.", kBleComment},
    {"resetting", "This state indicates that Bluetooth is trying to reconnect.", kBleComment},
    {"unsupported",
     "A state that indicates this device doesn\u2019t support the Bluetooth low energy central or client role.",
     kBleComment},
    {"unauthorized", "A state that indicates the application isn\u2019t authorized to use the Bluetooth low energy role.",
     kBleComment},
    {"poweredOff", "A state that indicates Bluetooth is currently powered off.", kBleComment},
    {"notDetermined", "The user has not chosen whether the app can use location services.", kLocationComment},
    {"restricted", "The app is not authorized to use location services.", kLocationComment},
    {"denied",
     "The user denied the use of location services for the app or they are disabled globally in Settings.",
     kLocationComment},
    {"authorizedAlways", "The user authorized the app to start location services at any time.", kLocationComment},
    {"authorizedWhenInUse", "The user authorized the app to start location services while it is in use.",
     kLocationComment},
    {"etc", "unknown error occured.", "etc"},
};

// A table one row short or one row long fails to compile. The row order is not checked, so a new
// case must be added at the same position in both the enumeration and its table.
static_assert(std::size(keyRows) == static_cast<size_t>(KeyError::Case::duplicate) + 1);
static_assert(std::size(dataRows) == static_cast<size_t>(DataError::Case::notBase64Format) + 1);
static_assert(std::size(cardRows) == static_cast<size_t>(CardError::Case::etc) + 1);

} // namespace

// what_ is filled by calling errorDescription(), which reads info_. The text is therefore the
// localization in effect when the error is made; a later change of language does not alter it.
MobileCardError::MobileCardError(const char* domain, const CaseInfo& info, int code)
    : domain_(domain), info_(&info), code_(code), what_(errorDescription().toStdString())
{
}

// Domain strings are ASCII literals, so Latin-1 decoding is enough.
QString MobileCardError::domain() const { return QString::fromLatin1(domain_); }

// The case's name from its row, such as "invalidDataSize".
QString MobileCardError::textForm() const { return QString::fromLatin1(info_->name); }

QString MobileCardError::errorDescription() const
{
    // The host app's table, never one of the library's own: a host app
    // translates the library's messages alongside its own.
    return platform::Bundle::main()->localizedString(QString::fromUtf8(info_->text), QString::fromUtf8(info_->comment));
}

QString MobileCardError::localizedDescription() const { return errorDescription(); }

// The pointer stays valid only as long as this error object lives.
const char* MobileCardError::what() const noexcept { return what_.c_str(); }

// For example, KeyError::Case::duplicate gives row 1 and code 1.
KeyError::KeyError(Case errorCase)
    : MobileCardError("vlmmcard.KeyError", keyRows[static_cast<int>(errorCase)], static_cast<int>(errorCase)),
      case_(errorCase)
{
}

DataError::DataError(Case errorCase)
    : MobileCardError("vlmmcard.DataError", dataRows[static_cast<int>(errorCase)],
                      static_cast<int>(errorCase)),
      case_(errorCase)
{
}

// For example, Case::etc gives row 11 and code 11, with the text "unknown error occured.".
CardError::CardError(Case errorCase)
    : MobileCardError("vlmmcard.CardError", cardRows[static_cast<int>(errorCase)],
                      static_cast<int>(errorCase)),
      case_(errorCase)
{
}

} // namespace vlmmcard
