// The system's roots stay in use, looked up on demand, while the extra CA is
// trusted. The test runs in a mount namespace of its own where the system's
// hashed root folder (/etc/ssl/certs) holds one simulated root, made before
// Qt's TLS backend starts (it decides at start whether the folder can be
// searched on demand). A Qt that stopped looking there once a CA is added
// fails the first check; one that parsed every root into the settings
// instead fails the second. Where no namespace can be made it skips, except
// under CI (CI set), where a skip would let such a Qt or such a use of it
// through unseen: there it fails.
#include "platform/http/HttpClient.h"
#include "platform/http/TlsTrust.h"
#include "sandbox/common/ChainServer.h"
#include "sandbox/common/SandboxTls.h"
#include "support/ScopedExtraTrustedCa.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::http::HttpClient;
using platform::http::Request;

namespace {

constexpr const char* stageVariable = "NVX_SIMULATED_ROOTS";
constexpr const char* rootFolder = "/etc/ssl/certs";

// Why the simulated root could not be set up; empty when it was.
std::string& setupFailure()
{
    static std::string why;
    return why;
}

// The simulated root's certificate and key, outside the searched folder.
std::string& rootDir()
{
    static std::string dir;
    return dir;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool underCi()
{
    const char* ci = ::getenv("CI");
    return ci && *ci;
}

// Inside the namespace: an empty folder over the system's, holding one root
// under its subject hash, as the system's folder holds each of its roots.
void simulateRoots()
{
    char dir[] = "/tmp/nvx-roots-XXXXXX";
    if (!::mkdtemp(dir)) {
        setupFailure() = "no temporary folder";
        return;
    }
    rootDir() = dir;
    if (::mount("tmpfs", rootFolder, "tmpfs", 0, "mode=0755") != 0) {
        setupFailure() = std::string("cannot mount over ") + rootFolder;
        return;
    }
    const std::string root = rootDir() + "/root.pem";
    const std::string key = rootDir() + "/root-key.pem";
    if (!run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
             "'/O=NVXMID tests/CN=Simulated system root' -addext 'basicConstraints=critical,CA:TRUE' "
             "-addext 'keyUsage=critical,keyCertSign,cRLSign' -keyout "
             + key + " -out " + root)
        || !run("cp " + root + " " + rootFolder + "/$(openssl x509 -noout -subject_hash -in " + root + ").0"))
        setupFailure() = "openssl could not make the simulated root";
}

QByteArray readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The body of a GET, or the error's words.
std::string get(const QUrl& base)
{
    Request request;
    request.url = base.toString() + "/data";
    std::optional<platform::http::DataResponse> out;
    HttpClient::shared().request(request, [&](const platform::http::DataResponse& r) { out = r; });
    EXPECT_TRUE(testsupport::waitUntil([&] { return out.has_value(); }));
    if (!out) return "no answer";
    if (out->error) return "error: " + out->error->localizedDescription().toStdString();
    return out->body.toStdString();
}

TEST(SystemRoots, AreStillFoundWhileTheExtraCaIsTrusted)
{
    if (!setupFailure().empty()) {
        if (underCi()) FAIL() << "must run under CI, but cannot: " << setupFailure();
        GTEST_SKIP() << "no simulated system root: " << setupFailure();
    }
    const sandbox::IssuedCertificate root{QSslCertificate(readFile(rootDir() + "/root.pem"), QSsl::Pem),
                                          QSslKey(readFile(rootDir() + "/root-key.pem"), QSsl::Ec, QSsl::Pem)};
    ASSERT_FALSE(root.certificate.isNull() || root.key.isNull());
    sandbox::CertificateOrder caOrder;
    caOrder.commonName = "Extra CA";
    caOrder.isCa = true;
    caOrder.altNames.clear();
    const sandbox::IssuedCertificate extraCa = sandbox::issueCertificate(caOrder);

    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    const auto serverOf = [&](const sandbox::IssuedCertificate& ca) {
        const sandbox::IssuedCertificate leaf = sandbox::issueCertificate(sandbox::CertificateOrder{}, &ca);
        return std::make_unique<sandbox::ChainServer>(QList<QSslCertificate>{leaf.certificate}, leaf.key, answer);
    };
    const auto systemServer = serverOf(root);
    const auto extraServer = serverOf(extraCa);
    ASSERT_TRUE(systemServer->start() && extraServer->start());

    EXPECT_EQ(get(systemServer->baseUrl()), "ok") << "the simulated root works without the extra CA";

    QTemporaryDir dir;
    const QString caPath = dir.filePath("extra-ca.pem");
    QFile file(caPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(extraCa.certificate.toPem());
    file.close();
    testsupport::ScopedExtraTrustedCa trusted(caPath);
    EXPECT_EQ(get(extraServer->baseUrl()), "ok");
    EXPECT_EQ(get(systemServer->baseUrl()), "ok") << "the system's roots are still looked up";
    EXPECT_EQ(platform::http::tls::configuration().caCertificates(), QList<QSslCertificate>{extraCa.certificate})
        << "the settings name the extra CA alone; the system's roots are not parsed into them";
}

} // namespace

// Runs the tests again inside a mount namespace of their own (the user's
// namespace too, so no privilege is needed), where the simulated root is
// set up before the application object, and with it Qt's TLS backend, exists.
int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = "/tmp/nvx-runtime-" + std::to_string(::getuid());
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]).starts_with("--gtest_list_tests");
    const char* stage = ::getenv(stageVariable);
    if (!listing && !stage) {
        char self[PATH_MAX] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ::setenv(stageVariable, "inside", 1);
        // Tried first: once exec'd, an unshare that is refused its namespace
        // could only fail the run, with no word from the test.
        if (length > 0 && run("unshare --map-root-user --mount true")) {
            std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--map-root-user"),
                                    const_cast<char*>("--mount"), self};
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execvp("unshare", args.data());
        }
        ::setenv(stageVariable, "unavailable", 1);
        stage = "unavailable";
    }
    if (!listing && std::string(stage) == "inside")
        simulateRoots();
    else if (!listing)
        setupFailure() = "no mount namespace (unshare failed)";

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!rootDir().empty()) QDir(QString::fromStdString(rootDir())).removeRecursively();
    return result;
}
