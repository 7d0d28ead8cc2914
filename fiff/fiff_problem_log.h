#pragma once
// The reader names the reason it refuses a file in a warning on Qt's message log. A
// ProblemLog keeps the last such warning of its own thread while it lives, so a caller can
// name the reason in its own report; the messages still reach the handler installed before.
#include <QString>

namespace FIFFLIB {

class ProblemLog {
public:
    ProblemLog();
    ~ProblemLog();
    ProblemLog(const ProblemLog&) = delete;
    ProblemLog& operator=(const ProblemLog&) = delete;

    // The last warning (or worse) of this thread since construction, trimmed; empty when none
    // was seen.
    const QString& lastProblem() const { return m_lastProblem; }

private:
    friend struct ProblemLogHandler;
    QString m_lastProblem;
    ProblemLog* m_outer = nullptr;  // the instance active on this thread before this one
};

}  // namespace FIFFLIB
