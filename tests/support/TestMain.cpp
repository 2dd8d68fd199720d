// Entry point of every test executable: an offscreen QApplication exists for
// the whole run, so screens can be built, shown and inspected, and the main
// thread is the Qt main thread just as in the app.
#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 0);
    // CI runs as root without a login session; give Qt the private runtime
    // folder it expects instead of letting every process warn about it.
    if (!::getenv("XDG_RUNTIME_DIR")) {
        const std::string dir = "/tmp/nvx-runtime-" + std::to_string(::getuid());
        ::mkdir(dir.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("nvxmid-tests");
    return RUN_ALL_TESTS();
}
