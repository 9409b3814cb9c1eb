#pragma once

#include "CloudProvider.h"
#include "QuilloryError.h"
#include "SecretStore.h"

#include <QString>
#include <QStringList>
#include <optional>

// The owner's API keys in the desktop's secret store: service
// "com.quillory.app", one account per provider. Keys are stored trimmed of
// white space and read afresh on every request; a key is never logged, printed
// or put into an error text (only its length is ever shown).
namespace KeychainKeys {

inline const QString kService = QStringLiteral("com.quillory.app");

class KeychainError : public QuilloryError {
public:
    enum class Kind { Status, EmptyKey, BadCharacters };

    // "Keychain error " + code + ": " + the store's message, or "unknown".
    static KeychainError status(int code, const QString& message);
    // "the key was empty"
    static KeychainError emptyKey();
    // "the key holds white space or control characters"
    static KeychainError badCharacters();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }

private:
    KeychainError(Kind kind, int code, const QString& sentence);
    Kind m_kind;
    int m_code;
};

// Stores the trimmed key, replacing the account's earlier one. A key that is
// empty once trimmed throws emptyKey, one with white space or a control
// character inside throws badCharacters (it travels in a request header), both
// leaving the store untouched; a store failure throws status.
void store(const QString& key, const QString& account);
void store(const QString& key, CloudProvider::Value provider);
// The trimmed key; nothing when none is stored, it is blank or not UTF-8, or
// the store cannot be asked. Never throws.
std::optional<QString> read(const QString& account);
std::optional<QString> read(CloudProvider::Value provider);
// Removing a key that is not there succeeds. Throws status.
void remove(const QString& account);
void remove(CloudProvider::Value provider);

// Whether a trimmed key may be stored: not empty, and no white space or
// control character anywhere.
bool isUsable(const QString& key);

// `bytes` with every occurrence of `key` replaced by "[key removed]", for
// reply text that may echo the request's key before it reaches an error,
// the journal or any output.
QByteArray withoutKey(QByteArray bytes, const QString& key);

// The provider named right after the first "-storeKey", compared exactly.
std::optional<CloudProvider::Value> parseStoreKeyArguments(const QStringList& arguments);

// The store every call uses: the Secret Service, unless a test put another
// in place for the lifetime of this object.
class StoreOverride {
public:
    explicit StoreOverride(SecretStore& store);
    ~StoreOverride();
    StoreOverride(const StoreOverride&) = delete;
    StoreOverride& operator=(const StoreOverride&) = delete;

private:
    SecretStore* m_previous;
};

}  // namespace KeychainKeys
