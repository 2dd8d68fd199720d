#pragma once
// A private world for one test: a temporary app home, a temporary main
// bundle (Info.plist and string tables written by the test) and a virtual
// clock with a fixed time zone. Everything is restored when it goes away.
// Main thread only.
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace testsupport {

class TestEnvironment {
public:
    explicit TestEnvironment(const QVariantMap& info = {}) : guard_(scheduler_)
    {
        EXPECT_TRUE(root_.isValid());
        QDir(root_.path()).mkpath(QStringLiteral("home"));
        QDir(root_.path()).mkpath(QStringLiteral("bundle"));
        platform::AppHome::setPath(homePath());
        setInfo(info);
    }
    ~TestEnvironment()
    {
        platform::Bundle::setMainResourcePath({});
        platform::AppHome::setPath({});
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString homePath() const { return root_.filePath(QStringLiteral("home")); }
    QString bundlePath() const { return root_.filePath(QStringLiteral("bundle")); }
    platform::dispatch::VirtualScheduler& scheduler() { return scheduler_; }

    // Replaces the bundle's Info.plist; the main bundle reads it afresh.
    void setInfo(const QVariantMap& info)
    {
        EXPECT_TRUE(platform::plist::writeFileAtomically(bundlePath() + QStringLiteral("/Info.plist"), info));
        platform::Bundle::setMainResourcePath(bundlePath());
    }
    // Writes a string table ("<table>.strings", a property-list dictionary).
    void setStrings(const QVariantMap& texts, const QString& table = QStringLiteral("Localizable"))
    {
        EXPECT_TRUE(platform::plist::writeFileAtomically(bundlePath() + QLatin1Char('/') + table
                                                             + QStringLiteral(".strings"),
                                                         texts));
    }

    // Makes the repository's sandbox bundle the main bundle.
    void useSandboxBundle() { platform::Bundle::setMainResourcePath(sandboxBundlePath()); }

    // The repository's sandbox bundle and its Info.plist.
    static QString sandboxBundlePath()
    {
        return qEnvironmentVariable("NVX_SOURCE_DIR") + QStringLiteral("/NVXMID/resources");
    }
    static QVariantMap sandboxInfo() { return platform::Bundle(sandboxBundlePath()).infoDictionary(); }

private:
    QTemporaryDir root_;
    platform::dispatch::VirtualScheduler scheduler_;
    platform::dispatch::ScopedScheduler guard_;
};

} // namespace testsupport
