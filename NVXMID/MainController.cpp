/*
 * Runs the ID-card home screen: it lays out the two card faces from values kept in user defaults,
 * then runs a chain of gateway requests in which each completion starts the next. The token
 * exchange keeps the gateway token and starts the user-info request, plus the install confirmation
 * when the stored version is not this app's. The user-info answer writes the profile back to the
 * defaults, refills the faces, asks for gate authorisation, starts the access card when no number
 * was known and shows or downloads the photo. The defaults are the shared state: setupCardViews
 * shows what storeProfile wrote on an earlier run, and the kept photo address, file name and file
 * URL decide whether a download is needed. Scrolling turns the horizontal offset into a page and
 * swaps the two indicator images.
 */
#include "NVXMID/MainController.h"

#include "NVXMID/GatewayAnswer.h"
#include "NVXMID/GatewayTokenHolder.h"
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/PassKitHelper.h"
#include "NVXMID/ProfilePhoto.h"
#include "NVXMID/ScreenSetUp.h"
#include "NVXMID/UserToken.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/Font.h"
#include "platform/ui/Form.h"
#include "platform/ui/Storyboard.h"
#include "ui_MainController.h"
#include "vlmmcard/Errors.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace nvxmid {
namespace {

using platform::http::HttpClient;
using platform::http::HttpError;
using platform::http::Method;
using platform::http::Request;
using UiImage = platform::ui::Image;

// Ties this class to the main storyboard's "MainVC" scene.
const platform::ui::StoryboardScene<MainController> scene(mainStoryboard(), QStringLiteral("MainVC"));

// Keychain item and user-defaults keys; the photo keys record the address last fetched, the file
// name it was saved under and the file URL last shown.
const QString apigeeTokenItem = QStringLiteral("apigeeToken");
const QString versionKey = QStringLiteral("version");
const QString downloadURLKey = QStringLiteral("downloadURL");
const QString fileNameKey = QStringLiteral("fileName");
const QString fileURLKey = QStringLiteral("fileURL");

// Indicator images: the first marks the current page, the second the other one.
const QString selectedDot = QStringLiteral("paginationDot_sel");
const QString otherDot = QStringLiteral("paginationDot _nonsel");

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// An absent value reads as an empty QString, so callers test isEmpty rather than presence.
QString stored(const QString& key) { return defaults().string(key).value_or(QString()); }

// An absent value becomes an invalid QVariant instead of an empty string.
QVariant optionalValue(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Face widgets may be missing from a face; a null target is skipped.
void setText(QLabel* label, const QString& text)
{
    if (label) label->setText(text);
}

void setImage(platform::ui::ImageView* view, const QString& name)
{
    if (view) view->setImage(UiImage::named(name));
}

// Scheme, host and port of an https address; none for any other address.
std::optional<std::pair<QString, int>> httpsOrigin(const QString& address)
{
    // StrictMode rejects malformed addresses. port(443) supplies the default, so an address
    // without a port and the same one with ":443" give equal origins.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return std::nullopt;
    return std::pair(url.host(), url.port(443));
}

// The photo download carries the gateway token: it goes only to an https
// origin the deployment allows, the gateway's own always among them.
bool isAllowedPhotoAddress(const QString& address)
{
    const auto origin = httpsOrigin(address);
    if (!origin) return false;
    // Host and port must both match. An address on an allowed host but another port is refused,
    // and a list entry that is not https gives no origin and never matches.
    const QStringList allowed = QStringList{gatewayHost()} + photoOrigins();
    return std::any_of(allowed.begin(), allowed.end(), [&](const QString& entry) { return httpsOrigin(entry) == origin; });
}

// A download killed between linking its file under a temporary name and the
// rename leaves a whole copy of the photo beside it. Removed the first time
// a run meets the photo's name, and only then: where the file system cannot
// make unnamed files, a later download of the same run has its temporary
// under such a name while it runs.
void removePhotoLeftovers(const QString& path)
{
    // Function-local static set, living for the whole process and touched only from the main
    // thread.
    static QSet<QString> checked;
    if (checked.contains(path)) return;
    checked.insert(path);
    platform::removeSaveLeftovers(path);
}

} // namespace

int employeeFlag(const QString& email, const QString& domain)
{
    // A substring test anywhere in the address, not only after the "@". The empty-domain check
    // comes first because every string contains the empty string.
    return !domain.isEmpty() && email.contains(domain, Qt::CaseSensitive) ? 0 : 1;
}

QString cardNumber(const QString& number)
{
    // Pads on the right, for example "12345" (5 characters) gets 11 zeros to make 16; a
    // 20-character number is returned unchanged.
    return number.size() >= 16 ? number : number + QString(16 - number.size(), QLatin1Char('0'));
}

// A stored value shorter than 10 characters comes back whole.
QString expiryText(const std::optional<QString>& expireDt) { return expireDt.value_or(QString()).left(10); }

std::optional<int> pageForOffset(double offset, double width)
{
    // With width 0 the quotient is infinite or NaN, and isfinite rejects it; a negative width is
    // refused by the second test. For example, offset 190 over width 360 is 0.53, which rounds to
    // page 1.
    const double page = std::round(offset / width);
    if (!std::isfinite(page) || !(width > 0)) return std::nullopt;
    // Range check before the cast, since converting an out-of-range double to int is undefined.
    if (page > std::numeric_limits<int>::max() || page < std::numeric_limits<int>::min()) return std::nullopt;
    return static_cast<int>(page);
}

std::optional<QString> safePhotoFileName(const QString& name)
{
    QString base = name;
    // Backslashes become slashes first, so "dir\p.png" is also cut to "p.png" by the section
    // below.
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.section(QLatin1Char('/'), -1);
    // A name ending in a separator leaves an empty last section and is refused; so is an embedded
    // NUL.
    if (base.isEmpty() || base == u"." || base == u".." || base.contains(QChar(0))) return std::nullopt;
    return base;
}

// email and sabun are read once here. After a first sign-in they are empty until the next
// instance, which is why handleUserInfo starts the card itself.
MainController::MainController(QWidget* parent)
    : platform::ui::ViewController(parent),
      apigeeToken(platform::keychain::Keychain::shared().text(apigeeTokenItem)),
      mobileCard(vlmmcard::MobileCard::sharedInstance()),
      apigeeURL(gatewayHost() + QStringLiteral("/oauth2/v1/token")),
      clientID(gatewayClientID()),
      frontView(new main_front(this)),
      backView(new main_back(this)),
      email(stored(QStringLiteral("email"))),
      sabun(stored(QStringLiteral("sabun")))
{
    // The faces show once they are placed in the scroll view.
    frontView->hide();
    backView->hide();
}

MainController::~MainController()
{
    // Detaches from the scroll view so it stops calling scrollViewDidScroll on an object being
    // destroyed.
    if (scollView) scollView->setDelegate(nullptr);
}

void MainController::loadView()
{
    ui_ = std::make_unique<Ui::MainController>();
    // The form builds the widgets; they are copied into QPointers, which become null if a widget
    // is destroyed.
    platform::ui::setUpForm(*ui_, this);
    pageControl = ui_->pageControl;
    scollView = ui_->scollView;
    menuView = ui_->menuView;
    // fontNamed gives nothing when the font is unavailable, and the form's own font stays.
    if (const auto font = platform::ui::fontNamed(QStringLiteral("NorvaneSansApp-Bold"), 20))
        ui_->titleLabel->setFont(*font);
}

void MainController::viewDidLoad()
{
    platform::ui::ViewController::viewDidLoad();
    setBackgroundColor(Qt::white);
    if (scollView) scollView->setDelegate(this);

    QString claims = QStringLiteral("nil");
    // Logs "nil" unless a credential with an ID token is at hand.
    if (credential && credential->token().idToken())
        claims = compactJson(QJsonObject::fromVariantMap(credential->token().idToken()->claims()));
    platform::log(QStringLiteral("UserInfo : ") + claims);

    // The flag is stored before setupCardViews and passed through the whole request chain, so
    // every step uses the same layout.
    const int gubun = employeeFlag(email, employeeMailDomain());
    platform::log(gubun == 0 ? QStringLiteral("임직원") : QStringLiteral("협력사"));
    defaults().set(QStringLiteral("gubun"), gubun);

    // Faces are laid out from the stored values first and only then is the exchange started, so
    // the card shows the previous run's profile until the answer arrives.
    setupCardViews(gubun);
    requestGatewayToken(gubun);
}

void MainController::viewWillAppear(bool animated)
{
    platform::ui::ViewController::viewWillAppear(animated);
    // The same padded number is used for both identifiers. With no stored number the card is
    // started later, from handleUserInfo.
    if (!sabun.isEmpty()) {
        const QString number = cardNumber(sabun);
        startMobileCard(number, number);
    }
    PassKitHelper::suppressAutomaticPassPresentation();
}

// --- Gateway token and install confirmation ---------------------------------

void MainController::requestGatewayToken(int gubun)
{
    // The Basic credential has the client ID on both sides of the colon, base64-encoded.
    const QByteArray credential = (clientID + QLatin1Char(':') + clientID).toUtf8().toBase64();
    Request request;
    request.method = Method::Post;
    request.url = apigeeURL;
    request.parameters = {{QStringLiteral("grant_type"), QStringLiteral("okta_id_token")},
                          {QStringLiteral("okta_id_token"), idToken}};
    request.headers = {{"Authorization", "Basic " + credential},
                       {"Content-Type", "application/x-www-form-urlencoded"}};
    request.context = this;
    HttpClient::shared().requestDecodable<OktaToken>(
        request, &OktaToken::decode,
        [this, gubun](const platform::http::DecodedResponse<OktaToken>& response) { handleGatewayToken(response, gubun); });
}

void MainController::handleGatewayToken(const platform::http::DecodedResponse<OktaToken>& response, int gubun)
{
    // A failed exchange is dropped silently: the token read from the keychain at creation stays in
    // apigeeToken, and no later step runs.
    if (!response.value) return;
    const QString token = response.value->access_token;
    apigeeToken = token;
    platform::keychain::Keychain::shared().setText(apigeeTokenItem, token);

    // User info is requested before the version check, so it runs on every successful exchange,
    // while the confirmation runs only until one succeeds for this version.
    requestUserInfo(token, email, gubun);

    const std::optional<QString> confirmed = defaults().string(versionKey);
    if (confirmed && confirmed == appVersion()) return;
    confirmInstall(token, email);
}

void MainController::confirmInstall(const QString& token, const QString& email)
{
    // The method is set after the helper builds the request, overriding whatever the helper chose.
    Request request = gatewayRequest(this, url.baseURL + url.setInstall, token,
                                     {{QStringLiteral("email"), email}, {QStringLiteral("version"), appVersion()}});
    request.method = Method::Post;
    HttpClient::shared().request(request,
                                 [this](const platform::http::DataResponse& response) { handleConfirmInstall(response); });
}

void MainController::handleConfirmInstall(const platform::http::DataResponse& response)
{
    platform::log(response.url.toString());
    if (response.error) {
        platform::log(response.error->localizedDescription());
        return;
    }
    // The version is stored only on success, so a failed confirmation is tried again on the next
    // load.
    defaults().set(versionKey, optionalValue(appVersion()));
}

// --- User info ----------------------------------------------------------------

void MainController::requestUserInfo(const QString& token, const QString& email, int gubun)
{
    Request request = gatewayRequest(this, url.baseURL + url.getUser, token, {{QStringLiteral("email"), email}});
    // An empty value is still sent: Qt leaves out a header whose value is a null array.
    QByteArray userToken = userTokenValue(email).toUtf8();
    if (userToken.isNull()) userToken = QByteArrayLiteral("");
    request.headers.append({"User-Token", userToken});
    // The cast picks the decode overload that takes a QByteArray; without it the overloaded name
    // could not be passed.
    HttpClient::shared().requestDecodable<UserInfo>(
        request, static_cast<UserInfo (*)(const QByteArray&)>(&UserInfo::decode),
        [this, token, gubun](const platform::http::DecodedResponse<UserInfo>& response) {
            handleUserInfo(response, token, gubun);
        });
}

void MainController::handleUserInfo(const platform::http::DecodedResponse<UserInfo>& response, const QString& token,
                                    int gubun)
{
    // With no value the response is taken to carry an error.
    const QString outcome = response.value ? QString::fromUtf8(response.value->encode())
                                           : response.error->localizedDescription();
    platform::log(QStringLiteral("데이터 : ") + outcome);
    platform::log(QStringLiteral("확인 : ") + response.url.toString());
    if (!response.value) return;

    // Read before anything is stored: it tells a first answer from a later one.
    const bool hadDownloadURL = defaults().contains(downloadURLKey);
    // An empty content list ends here with nothing stored; only the first entry is ever used.
    if (response.value->content.isEmpty()) return;
    const Content& c = response.value->content.constFirst();

    // The order matters: fillFacesFromAnswer reads "expireDt" back from the defaults for partners,
    // so storeProfile must write it first.
    storeProfile(c, gubun);
    fillFacesFromAnswer(c, gubun);
    requestGateAuth(token, c.emp);

    // Right after the first sign-in no number was stored for viewWillAppear.
    if (sabun.isEmpty()) {
        const QString number = cardNumber(c.emp);
        startMobileCard(number, number);
    }

    if (!c.mobileID.image.isEmpty()) updateProfilePhoto(c.mobileID.image.constFirst(), token, hadDownloadURL);
}

void MainController::storeProfile(const Content& c, int gubun)
{
    auto& store = defaults();
    store.set(QStringLiteral("sabun"), c.emp);
    store.set(QStringLiteral("department"), c.department);
    store.set(QStringLiteral("rank"), c.rank);
    store.set(QStringLiteral("nameEng"), optionalValue(c.nameEng));
    store.set(QStringLiteral("expireDt"), optionalValue(c.idcard.expireDt));
    store.set(QStringLiteral("phoneNum"), c.phoneNum);
    platform::log(QString::number(gubun));
    // The plain name is stored only for partners; the employee layout shows nameEng instead.
    if (gubun == 1) store.set(QStringLiteral("name"), c.name);
}

void MainController::fillFacesFromAnswer(const Content& c, int gubun)
{
    main_front* front = frontView;
    main_back* back = backView;
    // Partners (1) show the department as the front title and the expiry date in the back's
    // department field. Employees show rank and department on the back and the English name on the
    // front.
    if (gubun == 1) {
        if (front) {
            setText(front->title_label, c.department);
            setText(front->profile_name, c.name);
        }
        if (back) {
            setText(back->back_sabun_txt, c.emp);
            setText(back->back_department_text, expiryText(defaults().string(QStringLiteral("expireDt"))));
        }
    } else {
        if (back) {
            setText(back->back_rank_text, c.rank);
            setText(back->back_sabun_txt, c.emp);
            setText(back->back_department_text, c.department);
        }
        if (front) setText(front->profile_name, c.nameEng.value_or(QString()));
    }
}

void MainController::updateProfilePhoto(const nvxmid::Image& img, const QString& token, bool hadDownloadURL)
{
    auto& store = defaults();
    // The address is remembered before the download starts. A failure removes it, so the next
    // answer counts as a first one and downloads again.
    if (!hadDownloadURL) {
        store.set(downloadURLKey, img.downloadURL);
        downloadProfilePhoto(img.downloadURL, token, img.originalFileName, img.fileID);
    } else if (store.string(downloadURLKey) == img.downloadURL) {
        // The first-answer branch stores no file name, so a repeated address falls back to the
        // name in the current answer.
        showKeptPhoto(store.string(fileNameKey).value_or(img.originalFileName));
    } else {
        store.set(downloadURLKey, img.downloadURL);
        store.set(fileNameKey, img.originalFileName);
        downloadProfilePhoto(img.downloadURL, token, img.originalFileName, img.fileID);
    }
}

void MainController::showKeptPhoto(const QString& fileName)
{
    // The name is reduced the same way as in downloadProfilePhoto, so the kept file is looked for
    // where a download would have put it.
    const auto safeName = safePhotoFileName(fileName);
    if (!safeName) {
        platform::log(QStringLiteral("Photo file name \"%1\" cannot be used").arg(fileName));
        return;
    }
    removePhotoLeftovers(photoDestination(*safeName));
    const QString address = photoFileURL(photoDestination(*safeName));
    platform::log(address);
    // The URL is stored and then read back, so the image shown is the value setupCardViews will
    // show on the next load.
    defaults().set(fileURLKey, address);
    const QString kept = stored(fileURLKey);
    platform::log(kept);
    showPhoto(kept);
}

// --- Photo ----------------------------------------------------------------------

QString MainController::photoDestination(const QString& fileName)
{
    // Callers pass a name already reduced by safePhotoFileName, so the result stays in the
    // documents folder.
    return QDir(platform::AppHome::documentsPath()).filePath(fileName);
}

void MainController::downloadProfilePhoto(const QString& downloadURL, const QString& token, const QString& fileName,
                                          qint64 fileID)
{
    // Refused before anything is sent, and handled like a failed download.
    const auto fail = [this, downloadURL](const QString& reason) {
        platform::http::DownloadResponse response;
        response.url = QUrl(downloadURL);
        response.error = HttpError(HttpError::Kind::InvalidAddress, reason);
        handlePhotoDownload(response);
    };

    // The name comes from the gateway: it must not lead out of the documents folder.
    const auto safeName = safePhotoFileName(fileName);
    if (!safeName) {
        fail(QStringLiteral("The photo's file name \"%1\" cannot be used").arg(fileName));
        return;
    }
    // Logs when folders were stripped, for example "dir\p.png" becomes "p.png".
    if (*safeName != fileName)
        platform::log(QStringLiteral("Photo file name \"%1\" reduced to \"%2\"").arg(fileName, *safeName));
    // Checked before any request is built, so the token is never attached to a refused address.
    if (!isAllowedPhotoAddress(downloadURL)) {
        fail(QStringLiteral("The photo's address %1 is not on an allowed https origin").arg(downloadURL));
        return;
    }

    // Clears a stale copy left by an interrupted earlier save under this name, once per run.
    removePhotoLeftovers(photoDestination(*safeName));
    Request request = gatewayRequest(this, downloadURL, token, {{QStringLiteral("id"), QString::number(fileID)}});
    request.validateStatus = false;
    // Caps the download at maxPhotoBytes.
    request.maxBodySize = maxPhotoBytes;
    HttpClient::shared().download(request, photoDestination(*safeName),
                                  [this](const platform::http::DownloadResponse& response) { handlePhotoDownload(response); });
}

void MainController::handlePhotoDownload(const platform::http::DownloadResponse& response)
{
    if (response.error) {
        platform::log(QStringLiteral("다운로드 실패 : ") + response.error->localizedDescription());
        // Forgetting the address makes the next user-info answer download the photo again.
        defaults().remove(downloadURLKey);
        return;
    }
    platform::log(QStringLiteral("다운로드 완료"));
    // filePath is where the download actually wrote the file, turned into a file URL.
    defaults().set(fileURLKey, photoFileURL(response.filePath));
    const QString address = stored(fileURLKey);
    platform::log(QStringLiteral("사진 경로 : ") + address);
    showPhoto(address);
}

void MainController::showPhoto(const QString& fileURL)
{
    if (frontView && frontView->profile_img) frontView->profile_img->setImage(photoAtFileURL(fileURL));
}

// --- Gate authorisation ---------------------------------------------------------

void MainController::requestGateAuth(const QString& token, const QString& emp)
{
    const Request request = gatewayRequest(this, url.baseURL + url.getGate, token,
                                           {{QStringLiteral("type"), QStringLiteral("P")}, {QStringLiteral("userId"), emp}});
    HttpClient::shared().request(request, [this](const platform::http::DataResponse& response) { handleGateAuth(response); });
}

void MainController::handleGateAuth(const platform::http::DataResponse& response)
{
    // Nothing is stored from this answer: an answer that is not an object, or whose "content" is
    // not an array, is ignored, and each object entry is only logged.
    const auto document = answerDocument(response);
    if (!document || !document->isObject()) return;
    const QJsonObject object = document->object();
    platform::log(compactJson(object));
    const QJsonValue content = object.value(QStringLiteral("content"));
    if (!content.isArray()) return;
    for (const QJsonValue& gate : content.toArray())
        if (gate.isObject()) platform::log(QStringLiteral("게이트 : ") + compactJson(gate.toObject()));
}

// --- Access card ----------------------------------------------------------------

void MainController::startMobileCard(const QString& uid, const QString& mid)
{
    try {
        // A throwing setData leaves the card's previous data in place, and the proximity and
        // advertising steps still run.
        mobileCard.setData(uid, mid, std::nullopt);
    } catch (const vlmmcard::MobileCardError&) {
        // Malformed data or no key: the card keeps what it had.
    }
    mobileCard.setProximityLevel(vlmmcard::MobileCard::Proximity::middle);
    // Each viewWillAppear calls this; advertising already running is left alone rather than
    // restarted.
    if (mobileCard.isAdvertising()) return;
    try {
        mobileCard.startAdvertising();
    } catch (const vlmmcard::MobileCardError& error) {
        platform::log(error.textForm() + QStringLiteral(" : ") + error.localizedDescription());
    }
}

// --- Card faces and paging --------------------------------------------------------

void MainController::setupCardViews(int gubun)
{
    // The kept photo is shown even when the scroll view or a face is missing and layout stops
    // below.
    showPhoto(stored(fileURLKey));
    if (!scollView || !frontView || !backView) return;
    main_front& front = *frontView;
    main_back& back = *backView;

    const QRectF frame = scollView->frame();
    const QRectF bounds = scollView->bounds();
    // Both faces take the scroll view's bounds size. The front sits at x 0 and the back one frame
    // width to the right, making two pages.
    front.setGeometry(QRectF(0 * frame.width(), 0, bounds.width(), bounds.height()).toRect());
    platform::log(QStringLiteral("협력사 구분 : ") + QString::number(gubun));

    // Partner layout: fixed captions and building name; the back's department field shows the
    // stored expiry date.
    if (gubun == 1) {
        setImage(front.title_img, QStringLiteral("rectangle219"));
        setImage(back.back_airline_img, QStringLiteral("group25"));
        setText(back.back_sabun, QStringLiteral("출입증번호 ID Number"));
        setText(back.back_sabun_txt, stored(QStringLiteral("sabun")));
        setText(back.back_department, QStringLiteral("만료일자 Expiry Date"));
        setText(front.title_label, stored(QStringLiteral("department")));
        setText(front.profile_name, stored(QStringLiteral("name")));
        setText(back.back_department_text, expiryText(defaults().string(QStringLiteral("expireDt"))));
        setText(back.back_rank, QStringLiteral("출입건물 Authorized Facility"));
        setText(back.back_rank_text, QStringLiteral("TRB"));
    } else {
        setImage(front.title_img, QStringLiteral("group22"));
        setImage(back.back_airline_img, QStringLiteral("group22"));
        setText(front.profile_name, stored(QStringLiteral("nameEng")));
        setText(back.back_sabun_txt, stored(QStringLiteral("sabun")));
        setText(back.back_rank_text, stored(QStringLiteral("rank")));
        setText(back.back_department_text, stored(QStringLiteral("department")));
    }

    scollView->addSubview(&front);
    scollView->setContentSize(QSizeF(front.width(), scollView->contentSize().height()));
    back.setGeometry(QRectF(frame.width(), 0, bounds.width(), bounds.height()).toRect());
    scollView->addSubview(&back);
    // The content width is twice one face, so with paging the offset runs from 0 to one width and
    // pageForOffset yields 0 or 1.
    scollView->setContentSize(QSizeF(2.0 * front.width(), scollView->contentSize().height()));

    if (pageControl) {
        pageControl->setNumberOfPages(2);
        pageControl->setBackgroundStyle(platform::ui::PageControl::BackgroundStyle::Prominent);
        pageControl->setBackgroundColor(Qt::white);
        // Only page 0 gets the selected image here; the other dot is set on the first scroll.
        pageControl->setIndicatorImage(UiImage::named(selectedDot), 0);
    }

    onTap(menuView, [this](platform::ui::TapGestureRecognizer& sender) { LoginClick(sender); });
}

void MainController::scrollViewDidScroll(platform::ui::ScrollView&)
{
    if (!scollView) return;
    // Gives no page while the frame has no width, and the indicator is left as it is.
    if (const auto page = pageForOffset(scollView->contentOffset().x(), scollView->frame().width()))
        updatePageIndicator(*page);
}

void MainController::updatePageIndicator(int page)
{
    if (!pageControl) return;
    pageControl->setCurrentPage(page);
    pageControl->setIndicatorImage(UiImage::named(selectedDot), page);
    // The other dot goes to page 1 when page is 0, and to page 0 for any other page.
    pageControl->setIndicatorImage(UiImage::named(otherDot), page == 0 ? 1 : 0);
}

void MainController::LoginClick(platform::ui::TapGestureRecognizer&)
{
    auto menu = fullScreenScene<platform::ui::ViewController>(*this, QStringLiteral("MenuListVC"),
                                                              platform::ui::ModalTransitionStyle::CoverVertical);
    // A menu screen that does not hold a gateway token is not presented at all.
    auto* holder = dynamic_cast<GatewayTokenHolder*>(menu.get());
    if (!holder) return;
    // The token is handed over before presenting, as the menu's current value; later exchanges do
    // not reach it.
    holder->apigeeToken = apigeeToken;
    present(std::move(menu), true);
}

} // namespace nvxmid
