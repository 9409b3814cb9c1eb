#include "CostLedger.h"

void CostLedger::add(double usd) {
    std::lock_guard lock(m_lock);
    m_spent += usd;
    ++m_priced;
}

void CostLedger::addUnpriced() {
    std::lock_guard lock(m_lock);
    ++m_unpriced;
}

void CostLedger::noteMoved(const QString& to) {
    std::lock_guard lock(m_lock);
    m_filed = to;
}

CostLedger::Snapshot CostLedger::snapshot() const {
    std::lock_guard lock(m_lock);
    return {m_spent, m_priced, m_unpriced, m_filed};
}
