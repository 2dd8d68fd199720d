// A small host app of the card library that walks the card-issue flow
// against the sandbox card-issue server: it starts the server, points a copy
// of the app bundle at it (temporary home and bundle, the run's CA trusted),
// then enrols a device, asks for and verifies the SMS code, accepts the
// terms, issues a card and lists it, printing every answer as it comes.
// The calls come from the main thread, whose event loop never runs: the
// library's client does its exchanges on a thread of its own.
//
//   cardissue-walk [--device-no TEXT] [--mid HEX16] [--cu-code CODE]
//
// Ends with 0 when the issued card is listed and valid, 1 otherwise.
#include "sandbox/cardissue/CardIssueServer.h"
#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/SandboxTls.h"
#include "vlmmcard/Conn.h"

#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/http/HttpClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

void say(const QString& text) { platform::log(QStringLiteral("[card-issue] ") + text); }

QJsonObject show(const QString& step, const QByteArray& answer)
{
    say(step + QStringLiteral(" -> ") + (answer.isEmpty() ? QStringLiteral("(no answer)") : QString::fromUtf8(answer)));
    return QJsonDocument::fromJson(answer).object();
}

QString appBundleSource()
{
    const QString source = qEnvironmentVariable("NVX_SOURCE_DIR");
    return (source.isEmpty() ? QStringLiteral(NVX_DEFAULT_SOURCE_DIR) : source) + QStringLiteral("/NVXMID/resources");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Walks the card-issue flow against the sandbox server."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("device-no"), QStringLiteral("The device number to enrol."), QStringLiteral("TEXT"),
                      QStringLiteral("01012345678")});
    parser.addOption({QStringLiteral("mid"), QStringLiteral("The card identifier to issue."), QStringLiteral("HEX16"),
                      QStringLiteral("00A1B2C3D4E5F607")});
    parser.addOption({QStringLiteral("cu-code"), QStringLiteral("The company code."), QStringLiteral("CODE"),
                      QStringLiteral("NVX01")});
    parser.process(app);

    sandbox::CardIssueServer server;
    QTemporaryDir run;
    if (!run.isValid() || !server.start()) {
        say(QStringLiteral("cannot start the sandbox card-issue server"));
        return 1;
    }
    const QString caFile = run.filePath(QStringLiteral("ca.pem"));
    const QString bundle = run.filePath(QStringLiteral("bundle"));
    if (!sandbox::writeCaCertificate(caFile) || !platform::http::HttpClient::setExtraTrustedCaFile(caFile)
        || !sandbox::writeBundleCopy(appBundleSource(), bundle,
                                     {{QStringLiteral("CardIssueHost"), server.host()}})) {
        say(QStringLiteral("cannot prepare the run's CA and bundle under ") + run.path());
        return 1;
    }
    platform::Bundle::setMainResourcePath(bundle);
    platform::AppHome::setPath(run.filePath(QStringLiteral("home")));
    say(QStringLiteral("server at ") + server.host());

    using vlmmcard::Conn;
    const QString uid =
        show(QStringLiteral("uidRequest"), Conn::uidRequest(std::nullopt, parser.value(QStringLiteral("device-no"))))
            .value(QStringLiteral("uid"))
            .toString();
    if (uid.isEmpty()) return 1;
    show(QStringLiteral("smsNumRequest"), Conn::smsNumRequest(uid));
    show(QStringLiteral("smsVerify"), Conn::smsVerify(uid, server.smsCode(uid).value_or(QString())));
    show(QStringLiteral("acceptTerms"), Conn::acceptTerms(uid));
    show(QStringLiteral("cardIssue"),
         Conn::cardIssue(uid, parser.value(QStringLiteral("mid")), parser.value(QStringLiteral("cu-code"))));
    show(QStringLiteral("cardList"), Conn::cardList(uid));
    const bool valid = show(QStringLiteral("cardValidCheck"), Conn::cardValidCheck(uid))
                           .value(QStringLiteral("valid"))
                           .toBool();
    say(valid ? QStringLiteral("done: the card is issued and valid") : QStringLiteral("failed: no valid card"));
    platform::Bundle::setMainResourcePath({});
    platform::AppHome::setPath({});
    return valid ? 0 : 1;
}
