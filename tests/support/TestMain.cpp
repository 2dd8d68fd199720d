// Entry point of every test executable: an offscreen QApplication exists for
// the whole run, so screens can be built, shown and inspected, and the main
// thread is the Qt main thread just as in the app.
#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TZ", "UTC", 0);
    testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("nvxmid-tests");
    return RUN_ALL_TESTS();
}
