// What one round trip through the menu costs in memory: from a menu to the
// notice list, a notice, back to a new list and back to a new menu. Screens
// are never dismissed (each way back presents a new screen over the last),
// so every trip adds four screens; the figure is what a trip adds to the live
// heap, with the widgets and objects it adds beside it, so that anything
// growing besides the screens shows. The app's real screens, from its main
// storyboard, run against the sandbox gateway in this process, offscreen;
// taps go through the window as the user's do.
//
// Usage: nvxmid_roundtrip_memory [round trips]   (default 20; two more
// come first, uncounted, so that one-time costs such as fonts and caches are
// paid before counting)
#include "NVXMID/MainStoryboard.h"
#include "NVXMID/MenuController.h"
#include "NVXMID/NotiContentController.h"
#include "NVXMID/NotiController.h"
#include "platform/dispatch/RealScheduler.h"
#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "sandbox/common/BundleCopy.h"
#include "sandbox/common/SandboxTls.h"
#include "sandbox/gateway/Gateway.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Bytes of the heap in use (small blocks and mmapped large ones).
long long liveHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

long procStatusKib(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length);
    std::fclose(status);
    return kib;
}

int countObjects(const QObject& object)
{
    int count = 1;
    for (const QObject* child : object.children()) count += countObjects(*child);
    return count;
}

// Every object reachable from the application and its top-level widgets.
int liveObjects()
{
    int count = countObjects(*QCoreApplication::instance());
    for (const QWidget* widget : QApplication::topLevelWidgets()) count += countObjects(*widget);
    return count;
}

// Turns the event loop until `condition` holds (false after 10 s).
bool waitFor(const std::function<bool()>& condition)
{
    static platform::dispatch::RealScheduler deadlines;
    auto expired = std::make_shared<bool>(false);
    deadlines.postMain([expired] { *expired = true; }, 10s);
    QEventLoop loop;
    while (!condition()) {
        if (*expired) return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets pending work (deferred deletions, repaints, presentations) run out.
void settle()
{
    auto done = std::make_shared<bool>(false);
    static platform::dispatch::RealScheduler timer;
    timer.postMain([done] { *done = true; }, 100ms);
    waitFor([&] { return *done; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Sample {
    long long heap;
    int widgets;
    int objects;
};

Sample sample()
{
    settle();
    return {liveHeapBytes(), static_cast<int>(QApplication::allWidgets().size()), liveObjects()};
}

class RoundTrips {
public:
    explicit RoundTrips(platform::ui::Window& window) : window_(window) {}

    template <class Screen>
    Screen* top() const
    {
        return qobject_cast<Screen*>(window_.topViewController());
    }

    // One trip from the menu on top back to a new menu with its notices.
    bool run()
    {
        auto* menu = top<nvxmid::MenuController>();
        if (!menu || !waitFor([&] { return !menu->noti_dict.isEmpty(); })) return fail("the menu has no notices");
        platform::ui::simulateTap(*menu->notiview);
        auto* list = top<nvxmid::NotiController>();
        if (!list || !list->notiTableView) return fail("no notice list over the menu");
        const QRectF row = list->notiTableView->rectForRow({0, 0});
        platform::ui::simulateTap(*list->notiTableView, row.center() - QPointF(0, list->notiTableView->contentOffset().y()));
        auto* notice = top<nvxmid::NotiContentController>();
        if (!notice) return fail("no notice over the list");
        platform::ui::simulateTap(*notice->back_btn);
        auto* again = top<nvxmid::NotiController>();
        if (!again) return fail("no list over the notice");
        platform::ui::simulateTap(*again->backImg);
        auto* next = top<nvxmid::MenuController>();
        if (!next || next == menu) return fail("no new menu over the list");
        return waitFor([&] { return !next->noti_dict.isEmpty(); }) || fail("the new menu got no notices");
    }

private:
    static bool fail(const char* what)
    {
        std::fprintf(stderr, "round trip failed: %s\n", what);
        return false;
    }
    platform::ui::Window& window_;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const int trips = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::LogCapture quiet; // the screens' console lines are not the figure

    QTemporaryDir root;
    platform::AppHome::setPath(root.filePath(QStringLiteral("home")));
    const QString sourceBundle = QStringLiteral(NVX_SOURCE_DIR "/NVXMID/resources");
    sandbox::Gateway gateway(platform::Bundle(sourceBundle).string(QStringLiteral("GatewayClientID")).value_or(QString()));
    const QString bundle = root.filePath(QStringLiteral("bundle"));
    const QString ca = root.filePath(QStringLiteral("ca.pem"));
    if (!gateway.start() || !sandbox::writeBundleCopy(sourceBundle, bundle, {{"GatewayHost", gateway.host()}})
        || !sandbox::writeCaCertificate(ca) || !platform::http::HttpClient::setExtraTrustedCaFile(ca)) {
        std::fprintf(stderr, "the sandbox gateway could not be set up\n");
        return 1;
    }
    platform::Bundle::setMainResourcePath(bundle);
    platform::keychain::MemoryKeychain keychain;
    platform::keychain::ScopedKeychain keychainGuard(keychain);

    // The menu as the card screen presents it.
    const auto board = platform::ui::Storyboard::named(nvxmid::mainStoryboard());
    auto menu = board ? board->instantiateViewController<nvxmid::MenuController>(QStringLiteral("MenuListVC")) : nullptr;
    if (!menu) {
        std::fprintf(stderr, "the main storyboard has no menu\n");
        return 1;
    }
    menu->apigeeToken = gateway.issueAccessToken();
    auto window = std::make_unique<platform::ui::Window>();
    window->setRootViewController(std::move(menu));
    window->makeKeyAndVisible();

    RoundTrips roundTrips(*window);
    for (int i = 0; i < 2; ++i)
        if (!roundTrips.run()) return 1;

    std::vector<Sample> samples{sample()};
    for (int i = 0; i < trips; ++i) {
        if (!roundTrips.run()) return 1;
        samples.push_back(sample());
    }

    std::vector<double> heapKib, widgets, objects;
    for (size_t i = 1; i < samples.size(); ++i) {
        heapKib.push_back(static_cast<double>(samples[i].heap - samples[i - 1].heap) / 1024.0);
        widgets.push_back(samples[i].widgets - samples[i - 1].widgets);
        objects.push_back(samples[i].objects - samples[i - 1].objects);
    }
    const double heapMedian = median(heapKib);
    const double heapMean = static_cast<double>(samples.back().heap - samples.front().heap) / 1024.0 / trips;
    std::printf("round trips counted: %d (after 2 uncounted)\n", trips);
    std::printf("%-40s %10s %10s %10s\n", "per round trip", "min", "median", "max");
    std::printf("%-40s %10.1f %10.1f %10.1f   (mean %.1f)\n", "live heap (KiB)",
                *std::min_element(heapKib.begin(), heapKib.end()), heapMedian,
                *std::max_element(heapKib.begin(), heapKib.end()), heapMean);
    std::printf("%-40s %10.0f %10.0f %10.0f\n", "widgets", *std::min_element(widgets.begin(), widgets.end()),
                median(widgets), *std::max_element(widgets.begin(), widgets.end()));
    std::printf("%-40s %10.0f %10.0f %10.0f\n", "objects", *std::min_element(objects.begin(), objects.end()),
                median(objects), *std::max_element(objects.begin(), objects.end()));
    std::printf("live heap after the last trip: %.1f MiB; resident %ld KiB, peak %ld KiB\n",
                static_cast<double>(samples.back().heap) / (1024.0 * 1024.0), procStatusKib("VmRSS:"),
                procStatusKib("VmHWM:"));
    std::printf("goal: <= 300 KiB of heap per round trip: %s\n", heapMean <= 300 ? "met" : "NOT MET");

    window.reset();
    settle();
    platform::Bundle::setMainResourcePath(QString());
    platform::AppHome::setPath(QString());
    return 0;
}
