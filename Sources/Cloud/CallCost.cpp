#include "CallCost.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "Log.h"

#include <QFileInfo>

#include <cmath>

namespace CallCost {
namespace {
thread_local std::shared_ptr<CostLedger> t_ledger;
const QString kKey = QStringLiteral("cloud_cost_usd");
}  // namespace

std::shared_ptr<CostLedger> current() { return t_ledger; }

Binding::Binding(std::shared_ptr<CostLedger> ledger) : m_previous(std::move(t_ledger)) {
    t_ledger = std::move(ledger);
}

Binding::~Binding() { t_ledger = std::move(m_previous); }

void track(const QString& notePath, const std::function<void()>& operation) {
    if (t_ledger) {
        operation();
        return;
    }
    auto ledger = std::make_shared<CostLedger>(notePath);
    auto stamp = [&ledger] {
        const CostLedger::Snapshot snapshot = ledger->snapshot();
        stampNote(snapshot.note, snapshot.usd, snapshot.unpriced);
    };
    {
        Binding binding(ledger);
        try {
            operation();
        } catch (...) {
            t_ledger.reset();
            stamp();
            throw;
        }
    }
    stamp();
}

void record(std::optional<double> usd) {
    const auto ledger = t_ledger;
    if (!ledger) return;
    if (usd && std::isfinite(*usd) && *usd >= 0) {
        ledger->add(*usd);
    } else {
        ledger->addUnpriced();
    }
}

void noteMoved(const QString& to) {
    if (const auto ledger = t_ledger) ledger->noteMoved(to);
}

QString format(double usd) { return QString::asprintf("%.4f", usd); }

std::optional<QString> display(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || !(value > 0)) return std::nullopt;
    if (value < 0.005) return QStringLiteral("<$0.01");
    return QString::asprintf("$%.2f", value);
}

std::optional<QString> stamped(const QString& text, double spent) {
    if (!(spent > 0) || !std::isfinite(spent)) return std::nullopt;
    double previous = 0;
    if (const auto existing = Frontmatter::value(text, kKey)) {
        bool ok = false;
        const double value = existing->trimmed().toDouble(&ok);
        if (ok && std::isfinite(value) && value >= 0) previous = value;
    }
    double total = std::round((previous + spent) * 10000.0) / 10000.0;
    if (total <= 0.0001) total = 0.0001;
    try {
        return Frontmatter::upsert(text, {{kKey, format(total)}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void stampNote(const QString& path, double spent, int unpriced) {
    if (!(spent > 0)) return;
    // Built on the note as it is when written: an editor's save meanwhile stays.
    try {
        if (!AtomicFile::rewriteText(path, [spent](const QString& text) { return stamped(text, spent); })) return;
    } catch (const std::exception&) {
        return;
    }
    const QString lowerBound =
        unpriced >= 1
            ? QStringLiteral(" (%1 cloud calls reported no price, so this is a lower bound)").arg(unpriced)
            : QString();
    Log::line(QStringLiteral("cloud cost $%1 stamped on %2%3").arg(format(spent), QFileInfo(path).fileName(), lowerBound));
}

}  // namespace CallCost
