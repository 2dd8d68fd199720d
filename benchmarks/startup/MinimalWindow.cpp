// The yardstick of the start-up figures: a minimal Qt Widgets window of the
// phone screen's size, started the way the app is and measured by the same
// probe (see StartupProbe.cpp).
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(390, 844);
    window.show();
    return app.exec();
}
