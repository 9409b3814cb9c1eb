#pragma once

#include "CostLedger.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The cloud spend of one call, added to the note's `cloud_cost_usd` when its
// processing run ends. A run binds a ledger for the work it does; paid
// requests anywhere inside it find the ledger through current(). Work that
// moves to another thread takes the ledger along with a Binding; background
// work that binds nothing is not counted.
namespace CallCost {

// Runs the operation with a fresh ledger bound, then stamps the note with the
// run's spend. Inside an enclosing run the operation just runs: the outer run
// counts and stamps once. The stamp happens even when the operation throws.
void track(const QString& notePath, const std::function<void()>& operation);

// The ledger bound on this thread, if any.
std::shared_ptr<CostLedger> current();

// Binds a ledger on this thread for the lifetime of the object.
class Binding {
public:
    explicit Binding(std::shared_ptr<CostLedger> ledger);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

private:
    std::shared_ptr<CostLedger> m_previous;
};

// A request's price; absent, negative or not finite counts as unpriced.
void record(std::optional<double> usd);
void noteMoved(const QString& to);

// "<$0.01" or "$1.23" for a stamped value greater than 0.
std::optional<QString> display(const std::optional<QString>& stamped);
QString format(double usd);
// The note text with the new total, or nothing.
std::optional<QString> stamped(const QString& text, double spent);
void stampNote(const QString& path, double spent, int unpriced);

}  // namespace CallCost
