#pragma once

#include "Settings.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// Which local model this computer can hold: a ladder of three models, the
// automatic pick, whether an installed model fits, the next smaller one, the
// memory free now, what the server has installed and loaded, and the sentence
// the settings show. Never throws; a question the server does not answer
// gives nothing.
namespace LocalModelFit {

struct Rung {
    QString model;
    int minimumGB = 0;
};

struct Verdict {
    enum class Kind { Fits, TooBig, SizeUnknown };
    Kind kind = Kind::SizeUnknown;
    double neededGB = 0;  // one decimal
    double budgetGB = 0;
    bool operator==(const Verdict&) const = default;
};

const std::vector<Rung>& ladder();
std::vector<Rung> ladder(bool allowsMLX);
bool isMLX(const QString& model);
QString automaticModel(int physicalGB, bool appleSilicon, bool allowsMLX);
int physicalGB();
quint64 physicalBytes();
// The machine type begins with "arm64" (never on this platform's builds).
bool isAppleSilicon();

Verdict verdict(std::optional<quint64> diskBytes, quint64 physicalBytes);
std::optional<QString> fallback(const QString& below, int physicalGB, bool allowsMLX);
bool pressureAllows(double neededBytes, std::optional<quint64> availableBytes, bool residentNow);
// installed size × 1.1 + 3 GiB
double neededBytes(quint64 installedBytes);

// The server's size of the model listed as the name, or the name + ":latest".
std::optional<quint64> installedSize(const QString& model);
// The names the server holds in memory now, in its order.
std::optional<QStringList> residentModels();
// "MemAvailable" of /proc/meminfo in bytes.
std::optional<quint64> availableBytesNow();
std::optional<quint64> availableBytes(const QByteArray& meminfo);

// Removes a stored "ollamaModel" that only repeats the automatic pick.
void migrateStoredChoice(const Settings& defaults, const QString& automatic);
QString describe(const QString& model, const Verdict& verdict, int physicalGB, bool allowsMLX);

// Reply checks shared with the model downloads: the "models" array of a
// server reply, when the body is a JSON object holding one.
std::optional<QJsonArray> modelsIn(const QByteArray& body);
// The "name" texts of the "models" of a GET of `path` ("api/tags"), in order.
std::optional<QStringList> listedNames(const QString& path);

}  // namespace LocalModelFit
