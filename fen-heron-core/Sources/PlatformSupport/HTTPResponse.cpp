#include "HTTPResponse.h"

namespace {

// Only A-Z fold; any other byte, non-ASCII letters included, must match exactly.
bool asciiCaseEqual(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
        if (fold(x[i]) != fold(y[i]))
            return false;
    }
    return true;
}

}  // namespace

QString HTTPResponse::text() const { return QString::fromUtf8(body); }

std::optional<QString> HTTPResponse::header(const QString& name) const {
    for (const Header& h : headers) {
        if (asciiCaseEqual(h.first, name))
            return h.second;
    }
    return std::nullopt;
}
