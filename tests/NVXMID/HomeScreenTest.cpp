// The ID-card home screen driven through the sandbox gateway over TLS: what
// the answers put on both faces and into the store, the photo's three cases
// and its failures, gate authorisation, the access card it starts (checked
// by a simulated door reader), the page indicator, the menu tap and the
// wallet request.
#include "HomeScreenFixture.h"

#include "NVXMID/GatewayTokenHolder.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/PassKitHelper.h"
#include "platform/bluetooth/sim/Air.h"
#include "platform/foundation/AppHome.h"
#include "platform/ui/Storyboard.h"
#include "sandbox/reader/DoorReader.h"
#include "support/Png.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;
using nvxmid::MainController;
using platform::wallet::PassLibrary;
using sandbox::Gateway;
using sandbox::GatewayPerson;

namespace {

// What both faces show, row by row.
struct Faces {
    // Everything both faces show, in the order facesOf reads it: the front's name, title and title
    // image, the back's logo, then the back's three caption and value rows.
    QString name, title, titleImage, logo;
    QString caption1, value1, caption2, value2, caption3, value3;
    bool operator==(const Faces&) const = default;
};

// Lets googletest print a Faces value when an EXPECT_EQ fails. The fields are joined with " | " in
// declaration order.
void PrintTo(const Faces& f, std::ostream* os)
{
    *os << QStringList{f.name, f.title, f.titleImage, f.logo, f.caption1, f.value1, f.caption2, f.value2, f.caption3,
                       f.value3}
               .join(" | ")
               .toStdString();
}

// Reads the live widgets of a presented screen. The logo comes from the back face's airline image,
// not from the front.
Faces facesOf(const MainController& home)
{
    const nvxmid::main_front& f = *home.frontView;
    const nvxmid::main_back& b = *home.backView;
    return {f.profile_name->text(),   f.title_label->text(),        f.title_img->imageName(),
            b.back_airline_img->imageName(), b.back_sabun->text(),  b.back_sabun_txt->text(),
            b.back_department->text(), b.back_department_text->text(), b.back_rank->text(),
            b.back_rank_text->text()};
}

// Returns a copy of a built-in sandbox person so a test can change it and add it back. An unknown
// email records a non-fatal failure and returns a default person, so the test still runs to its
// end.
GatewayPerson fixturePerson(const QString& email)
{
    for (const GatewayPerson& person : Gateway::fixturePeople())
        if (person.email == email) return person;
    ADD_FAILURE() << email.toStdString();
    return {};
}

// The store keys written from the user-info answer. Tests seed them with "stale" or check that
// they are absent.
const QStringList profileKeys{"sabun", "department", "rank", "nameEng", "expireDt", "phoneNum", "name"};

class HomeScreen : public testsupport::HomeScreenFixture {
protected:
    // Photos are saved under the app's documents folder, so expected file paths are built the same
    // way.
    QString documents(const QString& name) const { return QDir(platform::AppHome::documentsPath()).filePath(name); }
    // An empty QSize means the front face shows no photo.
    QSize shownPhotoSize(const MainController& home) const
    {
        const auto& image = home.frontView->profile_img->image();
        return image ? image->size().toSize() : QSize();
    }
    // Counts only the requests the gateway recorded on its photo path. Downloads from another host
    // are not seen here.
    int photoRequests() const { return gateway.requests(Gateway::photoPath).size(); }
};

} // namespace

// Runs without the fixture, since it checks only the pure helpers. Each table row is an input and
// the expected result, traced case by case.
TEST(HomeScreenRules, EmployeeFlagCardNumberExpiryPageAndPhotoName)
{
    // Each row is the email, the employee domain and the expected flag. 0 means the domain text
    // appears somewhere in the email, compared with letter case. An empty email or an empty domain
    // gives 1.
    const std::tuple<QString, QString, int> flags[] = {
        {"gildong.hong@nvx-air.example", "nvx-air.example", 0},
        {"nvx-air.example@mail.example", "nvx-air.example", 0}, // anywhere, the local part too
        {"kim@NVX-AIR.example", "nvx-air.example", 1},          // letter case counts
        {"kim@partner-works.example", "nvx-air.example", 1},
        {"", "nvx-air.example", 1},
        {"kim@nvx-air.example", "", 1},
    };
    for (const auto& [email, domain, flag] : flags) EXPECT_EQ(nvxmid::employeeFlag(email, domain), flag) << email.toStdString();

    // Shorter numbers are padded on the right with '0' up to 16 characters, so "12345" becomes
    // "12345" plus eleven zeros. Sixteen characters come back unchanged, and longer numbers are
    // not cut.
    EXPECT_EQ(nvxmid::cardNumber("12345"), "1234500000000000");
    EXPECT_EQ(nvxmid::cardNumber(""), "0000000000000000");
    EXPECT_EQ(nvxmid::cardNumber("1234567890123456"), "1234567890123456");
    EXPECT_EQ(nvxmid::cardNumber("123456789012345678"), "123456789012345678");

    // A date followed by a time keeps only the date. Shorter text such as "2025-9-30" comes back
    // whole, and no expiry gives an empty string.
    EXPECT_EQ(nvxmid::expiryText(QString("2025-09-30 23:59:59")), "2025-09-30");
    EXPECT_EQ(nvxmid::expiryText(QString("2025-9-30")), "2025-9-30");
    EXPECT_EQ(nvxmid::expiryText(std::nullopt), "");

    // Each row is the offset, the width and the expected page. The offset over the width is
    // rounded to the nearest page, with halves going away from zero: 0.49 gives 0, 0.5 gives 1 and
    // -0.5 gives -1. A width of 0 gives no page at all.
    const std::tuple<double, double, std::optional<int>> pages[] = {
        {0, 330, 0},      {0.49 * 330, 330, 0}, {0.5 * 330, 330, 1}, {330, 330, 1},
        {-0.5 * 330, 330, -1}, {100, 0, std::nullopt}, {0, 0, std::nullopt},
    };
    for (const auto& [offset, width, page] : pages) EXPECT_EQ(nvxmid::pageForOffset(offset, width), page) << offset;

    // Only the last path component survives, whether it follows '/' or '\'. "..", "a/..", a
    // trailing separator and the empty name give nothing. "..png" is an ordinary name and is kept.
    const std::pair<QString, std::optional<QString>> names[] = {
        {"12345.jpg", "12345.jpg"},        {"../../escape.png", "escape.png"}, {"/etc/passwd", "passwd"},
        {"photos\\dir\\win.png", "win.png"}, {"..", std::nullopt},           {"a/..", std::nullopt},
        {"folder/", std::nullopt},         {"", std::nullopt},                {"..png", "..png"},
    };
    for (const auto& [name, safe] : names) EXPECT_EQ(nvxmid::safePhotoFileName(name), safe) << name.toStdString();
}

// Runs five people through a first screen whose exchange succeeds. A second screen then fails its
// exchange and must show the same faces from the store alone.
TEST_F(HomeScreen, AnswersFillBothFacesByLayoutAndTheNextScreenShowsThemFromTheStore)
{
    // The partner with a photo is added again with a long expiry that includes a time.
    GatewayPerson longExpiry = fixturePerson(Gateway::partnerWithPhoto);
    longExpiry.expireDt = "2025-09-30 23:59:59";
    gateway.addPerson(longExpiry);
    // A copy of the partner without a photo gets an email of its own, so both people stay
    // available with different expiry texts.
    GatewayPerson shortExpiry = fixturePerson(Gateway::partnerWithoutPhoto);
    shortExpiry.email = "short.expiry@partner-works.example";
    shortExpiry.expireDt = "2025-9-30";
    gateway.addPerson(shortExpiry);

    // The fixed captions, title and images of an employee card. The lambda below fills in the name
    // and the three values.
    const Faces employeeCaptions{{}, "임직원 EMPLOYEE", "group22", "group22", "사번 Employee No.", {}, "소속 Department", {},
                                 "직급 Rank", {}};
    const auto employee = [&](QString name, QString number, QString department, QString rank) {
        Faces f = employeeCaptions;
        f.name = name, f.value1 = number, f.value2 = department, f.value3 = rank;
        return f;
    };
    // A partner card puts the department in the title row. It shows the number and expiry on the
    // back, and its facility row is always "TRB".
    const auto partner = [](QString name, QString department, QString number, QString expiry) {
        return Faces{name, department, "rectangle219", "group25", "출입증번호 ID Number", number, "만료일자 Expiry Date",
                     expiry, "출입건물 Authorized Facility", "TRB"};
    };
    struct Case {
        QString email;
        int gubun;
        Faces faces;
        QVariantMap stored; // an invalid value: the key is absent
    };
    // Each expected store entry is compared directly. An invalid QVariant stands for a key that
    // must be absent after the answer, whether the answer removed the stale value or never wrote
    // one.
    const Case cases[] = {
        {Gateway::employeeWithPhoto, 0, employee("HONG GILDONG", "12345", "운항본부", "대리"),
         {{"sabun", "12345"}, {"department", "운항본부"}, {"rank", "대리"}, {"nameEng", "HONG GILDONG"},
          {"expireDt", "2027-12-31"}, {"phoneNum", "010-1234-5678"}, {"name", {}}}},
        {Gateway::employeeWithoutPhoto, 0, employee("", "20190077", "정비본부", "과장"),
         {{"sabun", "20190077"}, {"nameEng", {}}, {"expireDt", "2026-06-30"}}},
        {Gateway::partnerWithPhoto, 1, partner("박민수", "파트너웍스", "P0042", "2025-09-30"),
         {{"sabun", "P0042"}, {"rank", "사원"}, {"name", "박민수"}, {"expireDt", "2025-09-30 23:59:59"}}},
        {Gateway::partnerWithoutPhoto, 1, partner("이지우", "파트너웍스", "P0077", ""),
         {{"name", "이지우"}, {"expireDt", {}}, {"phoneNum", "010-4444-0077"}}},
        {"short.expiry@partner-works.example", 1, partner("이지우", "파트너웍스", "P0077", "2025-9-30"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email.toStdString());
        // Every key starts as "stale", so a key the answer leaves alone would still read "stale".
        // "name" starts absent instead.
        for (const QString& key : profileKeys) defaults().set(key, "stale");
        defaults().remove("name");
        // Log checks below must see only lines from this person's screens.
        log.clear();

        MainController& home = presentAndSettle(c.email);
        // gubun is 0 for an employee and 1 for a partner, matching employeeFlag.
        EXPECT_EQ(defaults().integer("gubun"), c.gubun);
        EXPECT_TRUE(log.contains(c.gubun == 0 ? "임직원" : "협력사"));
        // One log line is exactly the gubun number, apart from the labelled line.
        EXPECT_TRUE(log.lines().contains(QString::number(c.gubun)));
        // The logged user-info address includes the gateway host and the email query.
        EXPECT_TRUE(log.contains("확인 : " + gateway.host() + Gateway::userInfoPath + "?email="));
        EXPECT_EQ(facesOf(home), c.faces);
        // object() returns an invalid value for a missing key, so the expected invalid entries
        // check for absence.
        for (auto it = c.stored.begin(); it != c.stored.end(); ++it)
            EXPECT_EQ(defaults().object(it.key()), it.value()) << it.key().toStdString();

        // A later screen whose exchange fails shows the same card from the store.
        MainController& later = present(c.email, std::nullopt);
        // No ID token, so no answer arrives. The faces must come only from the values the first
        // screen stored.
        ASSERT_TRUE(settle());
        EXPECT_EQ(facesOf(later), c.faces);
        // The later screen logs the stored gubun under its own label.
        EXPECT_TRUE(log.contains(QStringLiteral("협력사 구분 : %1").arg(c.gubun)));
    }
}

// Covers two failures: a refused request and an answer for an unknown person. Both leave the
// screen showing the same thing.
TEST_F(HomeScreen, AFailedOrEmptyAnswerStoresNothingAndSendsNoGateRequest)
{
    // An app whose User-Token key is not the gateway's: the gateway refuses it.
    setBundle({{"UserTokenKey", QString(32, 'x')}});
    // The refused request still carries a non-empty User-Token header. The 403 is logged, and only
    // one user-info request line appears.
    MainController& refused = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_FALSE(gateway.requests(Gateway::userInfoPath).value(0).header("User-Token").isEmpty());
    EXPECT_TRUE(log.contains("데이터 : ") && log.contains("403"));
    ASSERT_EQ(log.lines().filter("확인 : ").size(), 1);

    // Restores the default bundle, so the gateway accepts the key and answers for an unknown
    // email.
    setBundle({});
    MainController& nobody = presentAndSettle("nobody@nvx-air.example");
    for (const QString& key : profileKeys) EXPECT_FALSE(defaults().contains(key)) << key.toStdString();
    EXPECT_TRUE(gateway.requests(Gateway::gateAuthPath).isEmpty());
    EXPECT_EQ(photoRequests(), 0);
    // Without a stored card number the shared card is never given a uid.
    EXPECT_FALSE(card()._uid.has_value()) << "no card number, no card";
    // Both screens fall back to the same faces, because neither answer filled them.
    EXPECT_EQ(facesOf(nobody), facesOf(refused));
}

// The photo file exists before the screen does. Its address is stored as fileURL, so a person
// without a photo keeps showing it.
TEST_F(HomeScreen, APersonWithoutImagesGetsValuesStoredAndGateRequestedAndKeepsThePhotoShown)
{
    QFile kept(documents("kept.png"));
    ASSERT_TRUE(QDir().mkpath(platform::AppHome::documentsPath()));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    // A 30×40 PNG, so the shown size identifies this file rather than the gateway's 240×300
    // portrait.
    kept.write(testsupport::pngBytes({30, 40}));
    kept.close();
    defaults().set("fileURL", QUrl::fromLocalFile(kept.fileName()).toString());

    MainController& home = presentAndSettle(Gateway::employeeWithoutPhoto);
    EXPECT_EQ(defaults().string("sabun"), QStringLiteral("20190077"));
    const auto gates = gateway.requests(Gateway::gateAuthPath);
    ASSERT_EQ(gates.size(), 1);
    // The gate query names type P and the stored card number.
    EXPECT_EQ(gates[0].rawQuery, "type=P&userId=20190077");
    // The gate request uses the newest access token the gateway issued, the one the exchange
    // produced.
    EXPECT_EQ(gates[0].header("Authorization"), "Bearer " + gateway.issuedAccessTokens().last().toUtf8());
    // The gateway's own gate answer produces two labelled lines, as in GateAnswersAreOnlyLogged.
    EXPECT_EQ(log.lines().filter("게이트 : ").size(), 2);
    EXPECT_EQ(photoRequests(), 0);
    // No download address is stored when the answer has no photo.
    EXPECT_FALSE(defaults().contains("downloadURL"));
    EXPECT_EQ(shownPhotoSize(home), QSize(30, 40));
}

// Downloads depend on the stored downloadURL. The same address reuses the kept file, and a
// different address downloads again.
TEST_F(HomeScreen, ThePhotoIsDownloadedOnceThenShownFromTheKeptFileUntilItsAddressChanges)
{
    const QString address = gateway.host() + Gateway::photoPath;
    const QString target = documents("12345.jpg");

    // The first answer downloads with the person's id as the query and with the exchanged bearer
    // token.
    MainController& first = presentAndSettle(Gateway::employeeWithPhoto);
    ASSERT_EQ(photoRequests(), 1);
    const auto download = gateway.requests(Gateway::photoPath)[0];
    EXPECT_EQ(download.rawQuery, "id=9001");
    EXPECT_EQ(download.header("Authorization"), "Bearer " + gateway.issuedAccessTokens().last().toUtf8());
    EXPECT_EQ(defaults().string("downloadURL"), address);
    // Only a download that replaces an earlier address stores fileName.
    EXPECT_FALSE(defaults().contains("fileName")) << "the first download stores no file name";
    EXPECT_EQ(defaults().string("fileURL"), QUrl::fromLocalFile(target).toString());
    EXPECT_TRUE(log.contains("다운로드 완료"));
    EXPECT_TRUE(log.lines().contains("사진 경로 : " + QUrl::fromLocalFile(target).toString()));
    EXPECT_EQ(shownPhotoSize(first), QSize(240, 300));
    EXPECT_EQ(QImage(target).size(), QSize(240, 300));

    // The same address: the kept file, no download.
    defaults().set("fileURL", "file:///elsewhere.png");
    // fileURL is pointed elsewhere to show the kept path is rebuilt, not read back.
    log.clear();
    MainController& second = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(photoRequests(), 1);
    // Without a download the target address is logged twice, and fileURL is set back to the
    // target.
    EXPECT_EQ(log.lines().filter(QUrl::fromLocalFile(target).toString()).size(), 2);
    EXPECT_EQ(defaults().string("fileURL"), QUrl::fromLocalFile(target).toString());
    EXPECT_EQ(shownPhotoSize(second), QSize(240, 300));

    // Another address: downloaded again, and the file name kept this time.
    defaults().set("downloadURL", "https://old.example/photo");
    presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(photoRequests(), 2);
    EXPECT_EQ(defaults().string("downloadURL"), address);
    EXPECT_EQ(defaults().string("fileName"), QStringLiteral("12345.jpg"));
}

// A download killed between linking the photo under a temporary name and the
// rename leaves a whole copy; the next run's download removes it, and only it.
TEST_F(HomeScreen, ACopyOfThePhotoThatAKilledDownloadLeftIsRemoved)
{
    // A leftover of the killed download has the photo name plus a dot and six characters. The
    // ".damaged" file does not match that pattern and must survive.
    const QString leftover = documents("12345.jpg.Ab3dE9");
    const QString other = documents("12345.jpg.damaged");
    for (const QString& path : {leftover, other}) {
        QFile file(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(testsupport::pngBytes({30, 40}));
    }
    // A symbolic link with the same six-character pattern points at the damaged file. It must
    // survive too, and so must its target.
    ASSERT_TRUE(QFile::link(other, documents("12345.jpg.Zz9yX8")));

    MainController& home = presentAndSettle(Gateway::employeeWithPhoto);
    // The 240×300 size shows the fresh download was shown, not either 30×40 copy.
    EXPECT_EQ(shownPhotoSize(home), QSize(240, 300));
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_TRUE(QFileInfo(documents("12345.jpg.Zz9yX8")).isSymLink());
}

TEST_F(HomeScreen, APhotoWithSpacesInItsFolderAndNameIsStoredEncodedAndShown)
{
    // Moves the app home into a folder whose name has a space, so both the folder and the file
    // name need percent-encoding.
    platform::AppHome::setPath(root.filePath("my home"));
    GatewayPerson person = fixturePerson(Gateway::employeeWithPhoto);
    person.photoFileName = QStringLiteral("my photo 사진.jpg");
    gateway.addPerson(person);
    const QString target = documents(person.photoFileName);
    const QString encoded = QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded);
    // Checks the expected stored form before the screen runs: spaces become %20 and the Hangul is
    // UTF-8 percent-encoded.
    ASSERT_TRUE(encoded.contains("/my%20home/") && encoded.endsWith("/my%20photo%20%EC%82%AC%EC%A7%84.jpg"));

    MainController& downloaded = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(defaults().string("fileURL"), encoded);
    EXPECT_TRUE(log.lines().contains("사진 경로 : " + encoded));
    EXPECT_EQ(shownPhotoSize(downloaded), QSize(240, 300));

    // The same address: the kept file, under the same address.
    MainController& kept = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(photoRequests(), 1);
    EXPECT_EQ(defaults().string("fileURL"), encoded);
    EXPECT_EQ(shownPhotoSize(kept), QSize(240, 300));

    // The raw form earlier runs stored, spaces and all, still shows when the screen loads.
    defaults().set("fileURL", "file://" + target);
    // A person without a photo and with no exchange, so the only source is the raw, unencoded
    // fileURL stored just before.
    MainController& earlier = present(Gateway::employeeWithoutPhoto, std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownPhotoSize(earlier), QSize(240, 300));
}

// A folder occupies the photo's path, so the transfer completes but writing the file fails.
TEST_F(HomeScreen, AFailedDownloadForgetsTheAddressSoTheNextAnswerDownloadsAgain)
{
    // A folder where the file should go: the transfer completes, the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(documents("12345.jpg")));
    // These earlier values must survive the failure untouched.
    defaults().set("fileName", "kept.jpg");
    defaults().set("fileURL", "file:///kept.jpg");
    MainController& failed = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(log.lines().filter("다운로드 실패 : ").size(), 1);
    // Forgetting the address is what makes the next answer try again.
    EXPECT_FALSE(defaults().contains("downloadURL"));
    EXPECT_EQ(defaults().string("fileName"), QStringLiteral("kept.jpg"));
    EXPECT_EQ(defaults().string("fileURL"), QStringLiteral("file:///kept.jpg"));
    // The kept fileURL names no real file, so nothing is shown.
    EXPECT_FALSE(failed.frontView->profile_img->image());

    // With the folder gone the retry can write the file. The count of 1 over the whole test shows
    // that only the retry completed.
    ASSERT_TRUE(QDir(documents("12345.jpg")).removeRecursively());
    defaults().remove("fileName");
    MainController& retried = presentAndSettle(Gateway::employeeWithPhoto);
    EXPECT_EQ(log.lines().filter("다운로드 완료").size(), 1);
    EXPECT_EQ(shownPhotoSize(retried), QSize(240, 300));
}

// Gateway-supplied names are reduced to their last component. A name with nothing usable is
// refused before any request is made.
TEST_F(HomeScreen, PhotoNamesFromTheGatewayCannotLeadOutOfTheDocumentsFolder)
{
    struct Case {
        QString fileName;
        QString downloadUrl; // empty: the gateway's
        QString savedAs;     // empty: nothing is downloaded
        QString logged;
    };
    const Case cases[] = {
        {"../../escape.png", {}, "escape.png", "reduced to \"escape.png\""},
        {"/etc/absolute.png", {}, "absolute.png", "reduced to \"absolute.png\""},
        {"..", {}, {}, "다운로드 실패 : The photo's file name \"..\" cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString() + " " + c.downloadUrl.toStdString());
        GatewayPerson person = fixturePerson(Gateway::employeeWithPhoto);
        person.photoFileName = c.fileName;
        person.photoDownloadUrl = c.downloadUrl;
        gateway.addPerson(person);
        // Clearing the address, the recorded requests and the log makes each case download afresh
        // and be judged alone.
        defaults().remove("downloadURL");
        gateway.server().clearRequests();
        log.clear();

        presentAndSettle(Gateway::employeeWithPhoto);
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join('\n').toStdString();
        if (c.savedAs.isEmpty()) {
            EXPECT_EQ(photoRequests(), 0);
            EXPECT_FALSE(defaults().contains("downloadURL"));
        } else {
            EXPECT_EQ(photoRequests(), 1);
            EXPECT_TRUE(QFile::exists(documents(c.savedAs)));
        }
    }
    // The escaping name landed nowhere above the documents folder, neither in the app home nor in
    // the test root.
    EXPECT_FALSE(QFile::exists(QDir(platform::AppHome::path()).filePath("escape.png")));
    EXPECT_FALSE(QFile::exists(QDir(root.path()).filePath("escape.png")));
}

// The origin rules for photo URLs are checked against a second loopback host beside the gateway.
TEST_F(HomeScreen, PhotosAndTheTokenGoOnlyToAllowedHttpsOrigins)
{
    // A photo host of the deployment's own, beside the gateway.
    sandbox::LoopbackServer photos;
    // Serves the same portrait the gateway does, chosen by the id query, so a download from here
    // also shows at 240×300.
    photos.route("GET", Gateway::photoPath, [](const sandbox::RecordedRequest& r) {
        return sandbox::Answer(200, Gateway::portraitPng(r.query.queryItemValue("id").toLongLong()), "image/png");
    });
    ASSERT_TRUE(photos.start());
    // The loopback server's base URL. The listed-origin case must be downloaded, and plain http is
    // refused, so this base URL is https.
    const QString photoHost = photos.baseUrl().toString();
    // The same host and port over plain http.
    const QString plainHost = QStringLiteral("http://127.0.0.1:%1").arg(photos.port());

    struct Case {
        const char* name;
        QStringList allowed; // "PhotoOrigins"
        QString downloadUrl;
        bool downloaded;
    };
    // The gateway's own origin needs no listing. A listed entry may end in '/', the port must
    // match, and http is refused even when listed.
    const Case cases[] = {
        {"the gateway's own, with an empty list", {}, gateway.host() + Gateway::photoPath, true},
        {"a listed origin", {"https://other.example", photoHost + "/"}, photoHost + Gateway::photoPath, true},
        {"an origin not listed", {"https://other.example"}, photoHost + Gateway::photoPath, false},
        {"a listed host on another port", {"https://127.0.0.1:1"}, photoHost + Gateway::photoPath, false},
        {"plain http, even when listed", {plainHost}, plainHost + Gateway::photoPath, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setBundle({{"PhotoOrigins", c.allowed}});
        GatewayPerson person = fixturePerson(Gateway::employeeWithPhoto);
        person.photoDownloadUrl = c.downloadUrl;
        gateway.addPerson(person);
        defaults().remove("downloadURL");
        gateway.server().clearRequests();
        photos.clearRequests();
        log.clear();

        MainController& home = presentAndSettle(Gateway::employeeWithPhoto);
        // Requests to both hosts are summed, so a download counts wherever it went.
        const auto fetched = gateway.requests(Gateway::photoPath) + photos.requests(Gateway::photoPath);
        if (c.downloaded) {
            ASSERT_EQ(fetched.size(), 1);
            // The bearer token also goes to a listed origin other than the gateway.
            EXPECT_EQ(fetched[0].header("Authorization"), "Bearer " + gateway.issuedAccessTokens().last().toUtf8());
            EXPECT_EQ(shownPhotoSize(home), QSize(240, 300));
            EXPECT_EQ(defaults().string("downloadURL"), c.downloadUrl);
        } else {
            EXPECT_TRUE(fetched.isEmpty());
            const QStringList refusals = log.lines().filter("다운로드 실패 : ");
            ASSERT_EQ(refusals.size(), 1);
            EXPECT_TRUE(refusals[0].contains("is not on an allowed https origin")) << refusals[0].toStdString();
            EXPECT_FALSE(defaults().contains("downloadURL")) << "the next answer tries again";
        }
    }
}

// The door reader listens on the same simulated air the shared card advertises on.
TEST_F(HomeScreen, TheCardStartsFromTheFirstAnswerThenFromTheStoredNumberAndTheReaderAcceptsIt)
{
    sandbox::reader::DoorReader reader(platform::bluetooth::sim::Air::shared(),
                                       sandbox::reader::DoorReader::Config::sandbox());

    // First sign-in: no number is stored, so appearing starts nothing; the answer does.
    present(Gateway::employeeWithPhoto);
    // Nothing is stored yet, so appearing alone starts no card.
    EXPECT_FALSE(card()._uid.has_value());
    ASSERT_TRUE(settle());
    // The library keeps the card number as its 8 bytes (a pair of digits
    // each) in hexadecimal, the identifier as the text itself.
    EXPECT_EQ(card()._uid, QStringLiteral("0C22320000000000"));
    EXPECT_EQ(card()._mid, QStringLiteral("1234500000000000"));
    // The card is started at the middle proximity level.
    EXPECT_EQ(vlmmcard::MobileCard::sharedInstance().proximityLevel(), vlmmcard::MobileCard::Proximity::middle);
    // Advances the virtual clock so the card advertises and the reader sees it.
    scheduler.advanceBy(1s);
    EXPECT_TRUE(vlmmcard::MobileCard::sharedInstance().isAdvertising());
    ASSERT_GE(reader.acceptedCount(), 1u);
    EXPECT_EQ(reader.decisions().back().cardNumber, "1234500000000000");
    EXPECT_EQ(reader.decisions().back().mid, "1234500000000000");

    // A later screen: the stored number, padded, on appearance; the answer
    // (another number now) does not restart the card.
    defaults().set("sabun", "20190077");
    present(Gateway::employeeWithPhoto);
    // The stored number is padded and used when the screen appears, before any answer.
    EXPECT_EQ(card()._mid, QStringLiteral("2019007700000000"));
    ASSERT_TRUE(settle());
    // The answer stores the new number, 12345, yet the running card keeps the number it was
    // started with.
    EXPECT_EQ(defaults().string("sabun"), QStringLiteral("12345"));
    EXPECT_EQ(card()._mid, QStringLiteral("2019007700000000"));
    // Pairs of 20190077 as hexadecimal bytes: 20 is 14, 19 is 13, 00 is 00, 77 is 4D.
    EXPECT_EQ(card()._uid, QStringLiteral("1413004D00000000"));
    // Clearing the reader's decisions makes back() belong to this screen's card.
    reader.clearDecisions();
    scheduler.advanceBy(1s);
    ASSERT_GE(reader.acceptedCount(), 1u);
    EXPECT_EQ(reader.decisions().back().cardNumber, "2019007700000000");
}

// The screen has no token, so nothing from the network changes the layout while the scroll view is
// checked.
TEST_F(HomeScreen, ThePageIndicatorFollowsTheScrollPosition)
{
    MainController& home = present(Gateway::employeeWithPhoto, std::nullopt);
    ASSERT_TRUE(settle());
    platform::ui::ScrollView& scroll = *home.scollView;
    platform::ui::PageControl& dots = *home.pageControl;
    const double width = scroll.width();
    // The front fills the scroll view, and the back sits one width to its right.
    EXPECT_EQ(home.frontView->geometry(), QRect(0, 0, scroll.width(), scroll.height()));
    EXPECT_EQ(home.backView->geometry(), QRect(scroll.width(), 0, scroll.width(), scroll.height()));
    // The content height is 0, so only horizontal scrolling is possible.
    EXPECT_EQ(scroll.contentSize(), QSizeF(2 * width, 0));
    EXPECT_EQ(dots.numberOfPages(), 2);
    EXPECT_EQ(dots.backgroundStyle(), platform::ui::PageControl::BackgroundStyle::Prominent);
    // "none" stands for a page that still has the default indicator image.
    const auto imageName = [&](int page) { return dots.indicatorImage(page) ? dots.indicatorImage(page)->name() : "none"; };
    EXPECT_EQ(imageName(0), "paginationDot_sel");
    EXPECT_EQ(imageName(1), "none") << "page 1 keeps the default until the first scroll";

    // Each row is the share of the width, the expected page and the two dot images. The pages
    // follow pageForOffset's rounding, so 0.49 stays on page 0 and 0.5 moves to page 1.
    const std::tuple<double, int, QString, QString> offsets[] = {
        {0.2, 0, "paginationDot_sel", "paginationDot _nonsel"},
        {0.49, 0, "paginationDot_sel", "paginationDot _nonsel"},
        {0.5, 1, "paginationDot _nonsel", "paginationDot_sel"},
        {1.0, 1, "paginationDot _nonsel", "paginationDot_sel"},
    };
    for (const auto& [share, page, first, second] : offsets) {
        scroll.setContentOffset(QPointF(share * width, 0));
        EXPECT_EQ(dots.currentPage(), page) << share;
        EXPECT_EQ(imageName(0), first) << share;
        EXPECT_EQ(imageName(1), second) << share;
    }

    // A drag on the card back to the front.
    QWindow* window = windows.back()->windowHandle();
    // QTest takes window coordinates, so the scroll view's centre is mapped into the window.
    const QPoint middle = scroll.mapTo(windows.back().get(), scroll.rect().center());
    // A rightward drag starting left of the centre pulls the content back to offset 0.
    QTest::mousePress(window, Qt::LeftButton, {}, middle - QPoint(100, 0));
    QTest::mouseMove(window, middle);
    QTest::mouseMove(window, middle + QPoint(100, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, middle + QPoint(100, 0));
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 0));
    EXPECT_EQ(dots.currentPage(), 0);

    // Without a width there is no page: the indicator stays as it is.
    scroll.setContentOffset(QPointF(width, 0));
    // resize does not scroll, so the delegate method is called directly. With width 0 there is no
    // page, and page 1 stays.
    scroll.resize(0, scroll.height());
    home.scrollViewDidScroll(scroll);
    EXPECT_EQ(dots.currentPage(), 1);
    EXPECT_EQ(imageName(1), "paginationDot_sel");
}

// Two instantiations of "MainVC" must be separate objects that both point back to the storyboard.
TEST_F(HomeScreen, TheMainStoryboardMakesANewHomeScreenForEachPresentation)
{
    const auto storyboard = platform::ui::Storyboard::named(nvxmid::mainStoryboard());
    ASSERT_NE(storyboard, nullptr);
    auto first = storyboard->instantiateViewController<MainController>("MainVC");
    auto second = storyboard->instantiateViewController<MainController>("MainVC");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->storyboard(), storyboard);
}

namespace {
// A menu is presented only when its scene is also a GatewayTokenHolder. NotTheMenu lacks that base
// and is never presented.
class FakeMenu : public platform::ui::ViewController, public nvxmid::GatewayTokenHolder {};
class NotTheMenu : public platform::ui::ViewController {};
} // namespace

TEST_F(HomeScreen, ATapOnTheMenuImagePresentsTheMenuWithTheGatewayTokenItHolds)
{
    // The token the menu should receive is read from the keychain, not from an exchange.
    keychain.setText("apigeeToken", "kept-token");
    MainController& home = present(Gateway::employeeWithPhoto, std::nullopt); // its exchange fails
    ASSERT_TRUE(settle());
    // Clicks the centre of the menu image, mapped into window coordinates.
    const auto tapMenu = [&] {
        QTest::mouseClick(windows.back()->windowHandle(), Qt::LeftButton, {},
                          home.menuView->mapTo(windows.back().get(), home.menuView->rect().center()));
    };

    // With no storyboard, and later with no scene or the wrong kind of scene, the tap presents
    // nothing.
    tapMenu(); // made directly: no storyboard
    EXPECT_EQ(home.presentedViewController(), nullptr);

    auto storyboard = std::make_shared<platform::ui::Storyboard>("MenuTest");
    home.setStoryboard(storyboard);
    tapMenu(); // the storyboard has no menu yet
    storyboard->addScene("MenuListVC", [] { return std::make_unique<NotTheMenu>(); });
    tapMenu(); // some other screen
    EXPECT_EQ(home.presentedViewController(), nullptr);

    // Re-adding the "MenuListVC" scene replaces the factory, so the next tap makes a FakeMenu.
    storyboard->addScene("MenuListVC", [] { return std::make_unique<FakeMenu>(); });
    tapMenu();
    auto* menu = dynamic_cast<FakeMenu*>(home.presentedViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->apigeeToken, QStringLiteral("kept-token"));
    // The menu covers the whole screen and slides up from the bottom.
    EXPECT_EQ(menu->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(menu->modalTransitionStyle(), platform::ui::ModalTransitionStyle::CoverVertical);
}

// Gate answers of every shape only produce log lines and never write the store.
TEST_F(HomeScreen, GateAnswersAreOnlyLogged)
{
    // The token is issued directly. requestGateAuth is then called on a screen that is never
    // presented, so no exchange runs.
    const QString token = gateway.issueAccessToken();
    struct Case {
        const char* name;
        std::optional<sandbox::Answer> answer; // none: the gateway's own
        QStringList lines;                     // a text each line holds
    };
    // The gateway's answer logs "{" followed by two gate lines. An empty body and a top-level
    // array log nothing. A body that is not JSON logs the parser's "illegal value". An object
    // whose content is missing or not an array is logged whole. In mixed content only the object
    // entries are logged, and 5 and "x" are skipped.
    const Case cases[] = {
        {"the gateway's", std::nullopt, {"{", "게이트 : {\"authType\"", "게이트 : {\"authType\""}},
        {"500", sandbox::Answer{500, "down"}, {"500"}},
        {"no body", sandbox::Answer{200, ""}, {}},
        {"not JSON", sandbox::Answer{200, "<html>"}, {"illegal value"}},
        {"an array", sandbox::Answer{200, "[{\"gateId\":\"A\"}]"}, {}},
        {"content a string", sandbox::Answer{200, R"({"content":"none"})"}, {R"({"content":"none"})"}},
        {"no content", sandbox::Answer{200, R"({"a":1})"}, {R"({"a":1})"}},
        {"mixed content", sandbox::Answer{200, R"({"content":[{"gateId":"A"},5,"x",{"gateId":"B"}]})"},
         {"{", "게이트 : {\"gateId\":\"A\"}", "게이트 : {\"gateId\":\"B\"}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) gateway.answerNext(Gateway::gateAuthPath, *c.answer);
        log.clear();
        MainController home;
        home.requestGateAuth(token, "12345");
        ASSERT_TRUE(settle());
        // The exact line count matters, so a case that expects nothing fails on any extra line.
        ASSERT_EQ(log.lines().size(), c.lines.size()) << log.lines().join('\n').toStdString();
        for (qsizetype i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(log.lines()[i].contains(c.lines[i])) << log.lines()[i].toStdString();
    }
    // No case stored a card number.
    EXPECT_TRUE(defaults().object("sabun").isNull());
}

// Appearing asks the wallet library to hold back its automatic pass presentation, depending on how
// the library is configured.
TEST_F(HomeScreen, AppearingAsksTheWalletToHoldBackItsPasses)
{
    struct Case {
        PassLibrary::Configuration wallet;
        int requests;
        QStringList lines;
    };
    // The first two configurations make no request. The last two make one request each and log
    // success or failure.
    const Case cases[] = {
        {{false, false, 4}, 0, {}},
        {{true, true, 4}, 0, {}},
        {{true, false, 4}, 1, {"애플페이 : Automatic Pass Presentation suppressed"}},
        {{true, false, 2}, 1, {"애플페이 : Could not suppress Automatic Pass Presentation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests);
        PassLibrary::configure(c.wallet);
        // Resets the static token, so each case starts with no token held.
        nvxmid::PassKitHelper::suppressionToken.reset();
        MainController home;
        log.clear();
        home.viewWillAppear(false);
        // The wallet's completion runs on the virtual main queue.
        scheduler.runUntilIdle();
        EXPECT_EQ(PassLibrary::requestCount(), c.requests);
        // In these cases a token is held exactly when a request was made.
        EXPECT_EQ(nvxmid::PassKitHelper::suppressionToken.has_value(), c.requests == 1);
        EXPECT_EQ(log.lines(), c.lines);
    }

    // Ending it: only with the library there, suppressing, and a token held.
    PassLibrary::configure({true, false, 4});
    nvxmid::PassKitHelper::suppressionToken.reset();
    // With no token held, enabling ends nothing.
    nvxmid::PassKitHelper::enableAutomaticPassPresentation();
    EXPECT_FALSE(PassLibrary::lastEndedToken());
    nvxmid::PassKitHelper::suppressAutomaticPassPresentation();
    // A copy of the held token, so the token that enabling ends can be compared with it.
    const auto token = nvxmid::PassKitHelper::suppressionToken;
    log.clear();
    nvxmid::PassKitHelper::enableAutomaticPassPresentation();
    EXPECT_EQ(PassLibrary::lastEndedToken(), token);
    EXPECT_EQ(log.lines(), QStringList{"애플페이 : Automatic Pass Presentation enabled"});
    // After enabling, the library no longer suppresses automatic pass presentation.
    EXPECT_FALSE(PassLibrary::isSuppressingAutomaticPassPresentation());
}
