#pragma once
// A private world for one test: a temporary app home, a temporary main
// bundle (Info.plist and string tables written by the test) and a virtual
// clock with a fixed time zone. Everything is restored when it goes away,
// and process-wide state registered with onTearDown() (the shared card) is
// reset then, so tests that run in one process do not see each other's.
// Main thread only.
#include "platform/dispatch/VirtualScheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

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
        resetSharedState();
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

    // The stores drop what they hold in memory and read their files again,
    // as after a restart of the app.
    static void dropDefaultsCache() { platform::UserDefaults::forgetLoadedValues(); }

    // Runs `reset` whenever an environment goes away, while its scheduler
    // still exists. For process-wide singletons of the code under test.
    static bool onTearDown(std::function<void()> reset)
    {
        tearDownHooks().push_back(std::move(reset));
        return true;
    }

    // What every environment does as it goes away, for fixtures that set up
    // their home and bundle without one.
    static void resetSharedState()
    {
        for (const auto& reset : tearDownHooks()) reset();
        platform::UserDefaults::forgetLoadedValues();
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
    static std::vector<std::function<void()>>& tearDownHooks()
    {
        static std::vector<std::function<void()>> hooks;
        return hooks;
    }

    QTemporaryDir root_;
    platform::dispatch::VirtualScheduler scheduler_;
    platform::dispatch::ScopedScheduler guard_;
};

} // namespace testsupport
