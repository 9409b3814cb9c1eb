#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// One HTTP answer, whatever its status.
struct HTTPResponse {
    using Header = QPair<QString, QString>;

    int status = 0;
    QList<Header> headers;  // in the order the server sent them
    QByteArray body;

    // The body as UTF-8, invalid sequences replaced by U+FFFD.
    QString text() const;
    // The first header whose name matches under ASCII case folding only.
    std::optional<QString> header(const QString& name) const;
};
