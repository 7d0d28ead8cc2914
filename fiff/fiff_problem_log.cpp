/*
 * Keeps, for each thread, the last warning or worse that Qt logs while a ProblemLog lives. A
 * single process-wide handler records the message into the innermost instance and then passes it
 * on.
 */
#include "fiff_problem_log.h"

#include <QtGlobal>
#include <atomic>
#include <mutex>

namespace FIFFLIB {

namespace {

// The innermost live instance of this thread. Nested instances form a stack through m_outer, so
// they must be destroyed in reverse order of construction.
thread_local ProblemLog* activeLog = nullptr;
std::atomic<QtMessageHandler> previousHandler{nullptr};
std::once_flag installed;

}  // namespace

struct ProblemLogHandler {
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (activeLog && type != QtDebugMsg && type != QtInfoMsg) {
            const QString line = message.trimmed();
            if (!line.isEmpty()) {
                activeLog->m_lastProblem = line;
            }
        }
        if (const QtMessageHandler previous = previousHandler.load()) {
            previous(type, context, message);
        }
    }
};

ProblemLog::ProblemLog() : m_outer(activeLog) {
    // Installed once for the process and chained to what was there: messages are only
    // observed, never swallowed.
    std::call_once(installed, [] {
        previousHandler.store(qInstallMessageHandler(&ProblemLogHandler::handle));
    });
    activeLog = this;
}

ProblemLog::~ProblemLog() {
    activeLog = m_outer;
}

}  // namespace FIFFLIB
