// A probe for start-up measurements, loaded into a program with LD_PRELOAD
// so that the program itself is measured unchanged. When the program makes
// its Qt application object, the probe watches every paint event and notes
// the first frame of each watched widget class; at exit it appends one line
// to a report file:
//
//   <program> peak_rss_kib=<VmHWM> <class>=<ms> ...
//
// where <ms> is the time from $NVX_PROBE_T0 (the launcher's wall clock, in
// nanoseconds, read just before it started the program) to the first paint
// of a widget of that class or inside one.
//
// Environment:
//   NVX_PROBE_OUT        the report file (required; nothing happens without it)
//   NVX_PROBE_T0         nanoseconds since the epoch at the program's start
//   NVX_PROBE_SCREENS    comma-separated class names to watch ("QWidget" for a bare window)
//   NVX_PROBE_QUIT_AFTER a class name: quit the application after its first frame
//   NVX_PROBE_SMAPS      a file to copy /proc/self/smaps to at exit (where the resident memory is)
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

double sinceStartMs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    const long long t0 = std::atoll(qgetenv("NVX_PROBE_T0").constData());
    return t0 > 0 ? static_cast<double>(ns - t0) / 1e6 : -1;
}

long peakRssKib()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

std::string programName()
{
    FILE* comm = std::fopen("/proc/self/comm", "r");
    char name[64] = "?";
    if (comm) {
        if (std::fgets(name, sizeof name, comm)) name[std::strcspn(name, "\n")] = '\0';
        std::fclose(comm);
    }
    return name;
}

class Probe : public QObject {
public:
    Probe()
    {
        for (const QByteArray& name : qgetenv("NVX_PROBE_SCREENS").split(','))
            if (!name.isEmpty()) watched_.append(name);
        quitAfter_ = qgetenv("NVX_PROBE_QUIT_AFTER");
    }

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && receiver->isWidgetType()) noteFrame(static_cast<QWidget*>(receiver));
        return false;
    }

    void report()
    {
        if (reported_) return;
        reported_ = true;
        const QByteArray path = qgetenv("NVX_PROBE_OUT");
        FILE* out = std::fopen(path.constData(), "a");
        if (!out) return;
        std::fprintf(out, "%s peak_rss_kib=%ld", programName().c_str(), peakRssKib());
        for (const auto& [name, ms] : frames_) std::fprintf(out, " %s=%.1f", name.c_str(), ms);
        std::fprintf(out, "\n");
        std::fclose(out);
        const QByteArray smaps = qgetenv("NVX_PROBE_SMAPS");
        if (!smaps.isEmpty()) {
            FILE* in = std::fopen("/proc/self/smaps", "r");
            FILE* copy = std::fopen(smaps.constData(), "w");
            char buf[4096];
            size_t n;
            while (in && copy && (n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, copy);
            if (in) std::fclose(in);
            if (copy) std::fclose(copy);
        }
    }

private:
    void noteFrame(QWidget* widget)
    {
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            const QByteArray name = w->metaObject()->className();
            if (!watched_.contains(name) || frames_.count(name.toStdString())) continue;
            frames_[name.toStdString()] = sinceStartMs();
            if (name == quitAfter_) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
    }

    QList<QByteArray> watched_;
    QByteArray quitAfter_;
    std::map<std::string, double> frames_;
    bool reported_ = false;
};

Probe* probe = nullptr;

void atExit()
{
    if (probe) probe->report();
}

void whenTheApplicationIsMade()
{
    if (probe) return;
    probe = new Probe; // lives until the process ends
    QCoreApplication::instance()->installEventFilter(probe);
    qAddPostRoutine(atExit);
    std::atexit(atExit);
}

const bool installed = [] {
    if (!qEnvironmentVariableIsEmpty("NVX_PROBE_OUT")) qAddPreRoutine(whenTheApplicationIsMade);
    return true;
}();

} // namespace
