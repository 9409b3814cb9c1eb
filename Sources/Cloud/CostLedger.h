#pragma once

#include <QString>
#include <mutex>

// The cloud spend of one call's processing run. Shared by every piece of work
// of that run, so every field is read and written under the lock.
class CostLedger {
public:
    struct Snapshot {
        double usd = 0;
        int priced = 0;
        int unpriced = 0;
        QString note;
    };

    explicit CostLedger(QString notePath) : m_filed(std::move(notePath)) {}

    void add(double usd);
    void addUnpriced();
    void noteMoved(const QString& to);
    Snapshot snapshot() const;

private:
    mutable std::mutex m_lock;
    double m_spent = 0;
    int m_priced = 0;
    int m_unpriced = 0;
    QString m_filed;
};
