#include "KeychainKeys.h"

#include "SecretServiceStore.h"

#include <QStringDecoder>
#include <atomic>

namespace KeychainKeys {
namespace {

std::atomic<SecretStore*> g_keychainStoreOverride{nullptr};

SecretStore& keychainStore() {
    if (SecretStore* store = g_keychainStoreOverride.load()) return *store;
    return SecretServiceStore::shared();
}

}  // namespace

KeychainError::KeychainError(Kind kind, int code, const QString& sentence)
    : QuilloryError(sentence), m_kind(kind), m_code(code) {}

KeychainError KeychainError::status(int code, const QString& message) {
    return {Kind::Status, code,
            QStringLiteral("Keychain error %1: %2").arg(code).arg(message.isEmpty() ? QStringLiteral("unknown") : message)};
}

KeychainError KeychainError::emptyKey() { return {Kind::EmptyKey, 0, QStringLiteral("the key was empty")}; }

KeychainError KeychainError::badCharacters() {
    return {Kind::BadCharacters, 0, QStringLiteral("the key holds white space or control characters")};
}

bool isUsable(const QString& key) {
    if (key.isEmpty()) return false;
    for (const QChar c : key) {
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

QByteArray withoutKey(QByteArray bytes, const QString& key) {
    if (!key.isEmpty()) bytes.replace(key.toUtf8(), QByteArrayLiteral("[key removed]"));
    return bytes;
}

void store(const QString& key, const QString& account) {
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) throw KeychainError::emptyKey();
    if (!isUsable(trimmed)) throw KeychainError::badCharacters();
    try {
        keychainStore().write(kService, account, trimmed.toUtf8());
    } catch (const SecretStore::Error& error) {
        throw KeychainError::status(error.code(), error.message());
    }
}

void store(const QString& key, CloudProvider::Value provider) { store(key, CloudProvider::rawValue(provider)); }

std::optional<QString> read(const QString& account) {
    std::optional<QByteArray> bytes;
    try {
        bytes = keychainStore().read(kService, account);
    } catch (const SecretStore::Error&) {
        return std::nullopt;  // the cloud clients report a missing key
    }
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder.decode(*bytes)).trimmed();
    if (decoder.hasError() || text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> read(CloudProvider::Value provider) { return read(CloudProvider::rawValue(provider)); }

void remove(const QString& account) {
    try {
        keychainStore().remove(kService, account);
    } catch (const SecretStore::Error& error) {
        throw KeychainError::status(error.code(), error.message());
    }
}

void remove(CloudProvider::Value provider) { remove(CloudProvider::rawValue(provider)); }

std::optional<CloudProvider::Value> parseStoreKeyArguments(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-storeKey"));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return CloudProvider::fromRawValue(arguments.at(at + 1));
}

StoreOverride::StoreOverride(SecretStore& store) : m_previous(g_keychainStoreOverride.exchange(&store)) {}

StoreOverride::~StoreOverride() { g_keychainStoreOverride.store(m_previous); }

}  // namespace KeychainKeys
