#include "LocalModelFit.h"

#include "JsonWriter.h"
#include "Log.h"
#include "OllamaServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <sys/utsname.h>
#include <unistd.h>

namespace LocalModelFit {

namespace {

constexpr double kGiB = 1073741824.0;

double roundedGB(double bytes) { return std::round(bytes / kGiB * 10.0) / 10.0; }

// Shortest decimal that reads back as the value, with a digit after the point.
QString fitNumber(double value) {
    QString text = QString::fromUtf8(JsonWriter::number(value));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

std::optional<QJsonArray> fitGetModels(const QString& path) {
    try {
        const HTTPResponse reply = OllamaServer::send("GET", path, std::nullopt, 3);
        if (reply.status != 200) return std::nullopt;
        return modelsIn(reply.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

const std::vector<Rung>& ladder() {
    static const std::vector<Rung> rungs{{QStringLiteral("qwen3.8:27b-mlx"), 48},
                                         {QStringLiteral("qwen3.5:9b"), 16},
                                         {QStringLiteral("qwen3.5:4b"), 0}};
    return rungs;
}

std::vector<Rung> ladder(bool allowsMLX) {
    std::vector<Rung> rungs;
    for (const Rung& rung : ladder()) {
        if (allowsMLX || !isMLX(rung.model)) rungs.push_back(rung);
    }
    return rungs;
}

bool isMLX(const QString& model) { return model.endsWith(QLatin1String("-mlx")); }

QString automaticModel(int physicalGB, bool appleSilicon, bool allowsMLX) {
    const std::vector<Rung> rungs = ladder(allowsMLX);
    if (appleSilicon) {
        for (const Rung& rung : rungs) {
            if (rung.minimumGB <= physicalGB) return rung.model;
        }
    }
    return rungs.back().model;
}

quint64 physicalBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<quint64>(pages) * static_cast<quint64>(size) : 0;
}

int physicalGB() { return static_cast<int>(physicalBytes() >> 30); }

bool isAppleSilicon() {
    utsname name{};
    return ::uname(&name) == 0 && QByteArray(name.machine).startsWith("arm64");
}

double neededBytes(quint64 installedBytes) { return static_cast<double>(installedBytes) * 1.1 + 3221225472.0; }

Verdict verdict(std::optional<quint64> diskBytes, quint64 physicalBytes) {
    if (!diskBytes) return {};
    const double need = neededBytes(*diskBytes);
    const double budget = static_cast<double>(physicalBytes) * 0.65;
    return {need <= budget ? Verdict::Kind::Fits : Verdict::Kind::TooBig, roundedGB(need), roundedGB(budget)};
}

std::optional<QString> fallback(const QString& below, int physicalGB, bool allowsMLX) {
    const std::vector<Rung> rungs = ladder(allowsMLX);
    auto it = std::find_if(rungs.cbegin(), rungs.cend(), [&](const Rung& r) { return r.model == below; });
    if (it == rungs.cend()) return std::nullopt;
    for (++it; it != rungs.cend(); ++it) {
        if (it->minimumGB <= physicalGB) return it->model;
    }
    return std::nullopt;
}

bool pressureAllows(double neededBytes, std::optional<quint64> availableBytes, bool residentNow) {
    if (residentNow || !availableBytes) return true;
    return neededBytes <= static_cast<double>(*availableBytes);
}

std::optional<QJsonArray> modelsIn(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonValue models = document.object().value(QStringLiteral("models"));
    if (!models.isArray()) return std::nullopt;
    for (const QJsonValue& entry : models.toArray()) {
        if (!entry.isObject()) return std::nullopt;
    }
    return models.toArray();
}

std::optional<quint64> installedSize(const QString& model) {
    const std::optional<QJsonArray> models = fitGetModels(QStringLiteral("api/tags"));
    if (!models) return std::nullopt;
    for (const QJsonValue& entry : *models) {
        const QString name = entry.toObject().value(QStringLiteral("name")).toString();
        if (name != model && name != model + QStringLiteral(":latest")) continue;
        const QJsonValue size = entry.toObject().value(QStringLiteral("size"));
        if (!size.isDouble() || size.toDouble() < 0 || size.toDouble() >= 1.8e19) return std::nullopt;
        return static_cast<quint64>(size.toDouble());
    }
    return std::nullopt;
}

std::optional<QStringList> residentModels() { return listedNames(QStringLiteral("api/ps")); }

std::optional<QStringList> listedNames(const QString& path) {
    const std::optional<QJsonArray> models = fitGetModels(path);
    if (!models) return std::nullopt;
    QStringList names;
    for (const QJsonValue& entry : *models) {
        const QJsonValue name = entry.toObject().value(QStringLiteral("name"));
        if (name.isString()) names << name.toString();
    }
    return names;
}

std::optional<quint64> availableBytes(const QByteArray& meminfo) {
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:")) continue;
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        if (parts.size() != 2 || parts[1] != "kB") return std::nullopt;
        bool ok = false;
        const quint64 kilobytes = parts[0].toULongLong(&ok);
        if (!ok || kilobytes > (~quint64(0) >> 10)) return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<quint64> availableBytesNow() {
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return availableBytes(file.readAll());
}

void migrateStoredChoice(const Settings& defaults, const QString& automatic) {
    const std::optional<QString> stored = defaults.string(QStringLiteral("ollamaModel"));
    if (!stored) return;
    qsizetype start = 0, end = stored->size();
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (start < end && blank(stored->at(start))) ++start;
    while (end > start && blank(stored->at(end - 1))) --end;
    const QString trimmed = stored->mid(start, end - start);
    if (trimmed.isEmpty() || trimmed != automatic) return;
    defaults.remove(QStringLiteral("ollamaModel"));
    Log::line(QStringLiteral("local model field held the automatic pick (%1); cleared so it follows the computer")
                  .arg(trimmed));
}

QString describe(const QString& model, const Verdict& verdict, int physicalGB, bool allowsMLX) {
    switch (verdict.kind) {
    case Verdict::Kind::Fits:
        return model + QStringLiteral(" fits: ~") + fitNumber(verdict.neededGB) + QStringLiteral(" GB of the ") +
               fitNumber(verdict.budgetGB) + QStringLiteral(" GB this ") + QString::number(physicalGB) +
               QStringLiteral(" GB computer can give it");
    case Verdict::Kind::TooBig:
        return model + QStringLiteral(" is too big for this computer: ~") + fitNumber(verdict.neededGB) +
               QStringLiteral(" GB needed, ") + fitNumber(verdict.budgetGB) +
               QStringLiteral(" GB available. Falls back to ") +
               fallback(model, physicalGB, allowsMLX).value_or(QStringLiteral("nothing"));
    case Verdict::Kind::SizeUnknown: break;
    }
    return model + QStringLiteral(" is not installed yet (pulled in the background when you submit)");
}

}  // namespace LocalModelFit
