#pragma once

#include <QString>
#include <optional>

// The state of one provider's key as its settings field shows it.
class KeyStatus {
public:
    enum Kind { Stored, Checking, Missing, Stale };

    static KeyStatus stored(int bytes) { return {Stored, bytes}; }
    static KeyStatus checking() { return {Checking, 0}; }
    static KeyStatus missing() { return {Missing, 0}; }
    static KeyStatus stale() { return {Stale, 0}; }

    // A read that timed out is Stale even when bytes came back; no key or an
    // empty one is Missing; otherwise Stored with the key's length in UTF-8
    // bytes (the only thing about a key that is ever shown).
    static KeyStatus resolve(std::optional<int> bytes, bool timedOut);

    Kind kind() const { return m_kind; }
    int bytes() const { return m_bytes; }
    QString label() const;
    // A freedesktop icon name, for Stored only.
    std::optional<QString> symbol() const;

    bool operator==(const KeyStatus&) const = default;

private:
    KeyStatus(Kind kind, int bytes) : m_kind(kind), m_bytes(bytes) {}
    Kind m_kind;
    int m_bytes;
};
