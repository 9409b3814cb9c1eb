#include "JSONDecodingError.h"

JSONDecodingError JSONDecodingError::keyNotFound(const QString& key) {
    return JSONDecodingError(QStringLiteral("keyNotFound: no value associated with key \"%1\"").arg(key));
}

JSONDecodingError JSONDecodingError::typeMismatch(const QString& key, const QString& expected) {
    return JSONDecodingError(
        QStringLiteral("typeMismatch: expected to decode %1 for key \"%2\" but found something else").arg(expected, key));
}
