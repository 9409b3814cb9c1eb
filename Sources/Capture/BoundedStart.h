#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>

// Decides between the two completions of one bounded start, the work's
// result and its deadline: the first to claim wins, the other learns it lost.
class OnceLatch {
public:
    bool claim() {
        std::lock_guard lock(m_lock);
        if (m_claimed) return false;
        m_claimed = true;
        return true;
    }

private:
    std::mutex m_lock;
    bool m_claimed = false;
};

// Matches start results that arrive after their deadline with the handling of
// that deadline, whichever of the two reaches the GUI thread first: the
// second of them hands the value on, so each late value is handled once.
template <typename Value> class LateResultOrder {
public:
    // A late result landed: true when its time-out was already handled (the
    // caller handles the value now); otherwise the value is parked.
    bool resultLanded(int id, Value value) {
        if (m_timedOut.erase(id)) return true;
        m_parked.insert_or_assign(id, std::move(value));
        return false;
    }
    // The time-out of `id` is being handled: the parked value, if the result
    // came first; otherwise the id waits for its result.
    std::optional<Value> timeoutLanded(int id) {
        if (auto it = m_parked.find(id); it != m_parked.end()) {
            Value value = std::move(it->second);
            m_parked.erase(it);
            return value;
        }
        m_timedOut.insert(id);
        return std::nullopt;
    }
    // Empties the parked values (the owner is going away and must release them).
    std::map<int, Value> takeParked() { return std::exchange(m_parked, {}); }
    bool empty() const { return m_parked.empty() && m_timedOut.empty(); }

private:
    std::set<int> m_timedOut;
    std::map<int, Value> m_parked;
};
