#pragma once
// Collects the messages Qt prints (qWarning and the like), from any thread,
// while the guard lives: for tests of what a component makes Qt say.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace testsupport {

class QtWarnings {
public:
    QtWarnings()
    {
        std::lock_guard lock(state().mutex);
        state().lines.clear();
        previous_ = qInstallMessageHandler(&QtWarnings::collect);
    }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }

private:
    struct State {
        std::mutex mutex;
        QStringList lines;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(state().mutex);
        state().lines << message;
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace testsupport
