#include "StoreKeyJob.h"

#include "KeychainKeys.h"

namespace StoreKeyJob {

int run(const QStringList& arguments, QIODevice& input, QIODevice& output, QIODevice& errors) {
    const std::optional<CloudProvider::Value> provider = KeychainKeys::parseStoreKeyArguments(arguments);
    if (!provider) {
        QStringList expected;
        for (const CloudProvider::Value p : CloudProvider::all) expected << CloudProvider::rawValue(p);
        errors.write("KEY-BAD-PROVIDER: expected one of " + expected.join(QStringLiteral(", ")).toUtf8() + "\n");
        return 1;
    }
    // Invalid bytes become replacement characters; blanks and the line end go.
    const QString key = QString::fromUtf8(input.readAll()).trimmed();
    if (key.isEmpty()) {
        output.write("KEY-MISSING\n");
        return 1;
    }
    const QString account = CloudProvider::rawValue(*provider);
    try {
        KeychainKeys::store(key, *provider);
    } catch (const KeychainKeys::KeychainError& error) {
        errors.write("KEY-STORE-FAILED: " + QByteArray(error.what()) + "\n");
        return 1;
    }
    output.write("KEY-STORED: " + account.toUtf8() + "\n");
    const qsizetype bytes = KeychainKeys::read(account).value_or(QString()).toUtf8().size();
    errors.write("KEY-READBACK: " + QByteArray::number(bytes) + " bytes\n");
    return bytes < 1 ? 1 : 0;
}

}  // namespace StoreKeyJob
