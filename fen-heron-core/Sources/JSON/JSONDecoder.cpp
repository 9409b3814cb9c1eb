#include "JSONDecoder.h"

#include <QJsonDocument>
#include <QJsonParseError>

QJsonValue JSONDecoder::parse(const QByteArray& bytes) {
    if (bytes.isEmpty())
        throw JSONDecodingError(QStringLiteral("dataCorrupted: the given data was not valid JSON (it is empty)"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JSONDecodingError(QStringLiteral("dataCorrupted: the given data was not valid JSON (%1 at offset %2)")
                                    .arg(error.errorString())
                                    .arg(error.offset));
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue();
}
