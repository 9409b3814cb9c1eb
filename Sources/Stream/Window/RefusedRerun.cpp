#include "RefusedRerun.h"

#include "ReadingPaneText.h"

RefusedRerun::RefusedRerun(QString asked, QDateTime at, CallRunUnderWay run)
    : m_asked(std::move(asked)), m_at(std::move(at)), m_run(std::move(run)) {}

void RefusedRerun::looked(const Look& look) {
    if (m_gone) return;
    if (look.underWay) {
        if (!m_endStatus && look.underWay->sameRun(m_run)) return;
        // A later run has the note.
        m_gone = true;
        return;
    }
    if (m_endStatus || !look.noteThere) return;
    // A killed run wrote nothing of how it ended: the status is the run's
    // before it. A run that ends writes its status before letting go.
    const bool killed = m_run.id.isEmpty() ? !look.left.isEmpty() : look.left == m_run.id;
    m_endStatus = killed ? QString() : look.status;
}

std::optional<QString> RefusedRerun::line(const QLocale& locale) const {
    if (m_gone) return std::nullopt;
    return ReadingPaneText::refusedLine({m_asked, m_at, m_run}, m_endStatus.has_value(), m_endStatus.value_or(QString()), locale);
}
