#include "VoicePrintsFile.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "JsonWriter.h"
#include "Log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace VoicePrints {
namespace {

bool allFinite(const QJsonValue& value) {
    if (value.isDouble()) return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return allFinite(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& v) { return allFinite(v); });
    }
    return true;
}

QJsonValue requiredValue(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) throw FileError(QStringLiteral("missing key \"%1\"").arg(key));
    return value;
}

FileError wrongType(const QString& key, const char* type) {
    return FileError(QStringLiteral("key \"%1\" is not %2").arg(key, QLatin1String(type)));
}

bool isWhole(double value) { return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 2147483648.0; }

QJsonObject diarizerObject(const DiarizerSettings& d) {
    QJsonObject o{{QStringLiteral("engine"), d.engine},
                  {QStringLiteral("clusteringThreshold"), d.clusteringThreshold},
                  {QStringLiteral("minClusterSeconds"), d.minClusterSeconds},
                  {QStringLiteral("mergeDistance"), d.mergeDistance}};
    if (d.minSpeakers) o.insert(QStringLiteral("minSpeakers"), *d.minSpeakers);
    if (d.maxSpeakers) o.insert(QStringLiteral("maxSpeakers"), *d.maxSpeakers);
    return o;
}

QJsonObject voiceObject(const Voice& v) {
    QJsonArray clusters;
    for (const QString& id : v.clusters) clusters.append(id);
    QJsonArray spans;
    for (const auto& span : v.spans) spans.append(QJsonArray{span[0], span[1]});
    QJsonObject o{{QStringLiteral("label"), v.label},         {QStringLiteral("channel"), v.channel},
                  {QStringLiteral("seconds"), v.seconds},     {QStringLiteral("segments"), v.segments},
                  {QStringLiteral("clusters"), clusters},     {QStringLiteral("spans"), spans},
                  {QStringLiteral("embedding"), JsonField::floatArray(v.embedding)}};
    if (v.inTranscript) o.insert(QStringLiteral("inTranscript"), *v.inTranscript);
    return o;
}

Voice voiceFrom(const QJsonObject& o) {
    using namespace JsonField;
    Voice v;
    v.label = string(o, QStringLiteral("label"));
    v.channel = string(o, QStringLiteral("channel"));
    v.seconds = number(o, QStringLiteral("seconds"));
    v.segments = integer(o, QStringLiteral("segments"));
    for (const QJsonValue& id : array(o, QStringLiteral("clusters"))) {
        if (!id.isString()) throw wrongType(QStringLiteral("clusters"), "a list of strings");
        v.clusters.push_back(id.toString());
    }
    for (const QJsonValue& span : array(o, QStringLiteral("spans"))) {
        const QJsonArray pair = span.toArray();
        if (!span.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
            throw wrongType(QStringLiteral("spans"), "a list of number pairs");
        v.spans.push_back({pair[0].toDouble(), pair[1].toDouble()});
    }
    v.inTranscript = optionalBool(o, QStringLiteral("inTranscript"));
    v.embedding = floats(o, QStringLiteral("embedding"));
    return v;
}

}  // namespace

namespace JsonField {

QString string(const QJsonObject& object, const QString& key) {
    const QJsonValue v = requiredValue(object, key);
    if (!v.isString()) throw wrongType(key, "a string");
    return v.toString();
}

double number(const QJsonObject& object, const QString& key) {
    const QJsonValue v = requiredValue(object, key);
    if (!v.isDouble()) throw wrongType(key, "a number");
    return v.toDouble();
}

int integer(const QJsonObject& object, const QString& key) {
    const double v = number(object, key);
    if (!isWhole(v)) throw wrongType(key, "an integer");
    return int(v);
}

QJsonArray array(const QJsonObject& object, const QString& key) {
    const QJsonValue v = requiredValue(object, key);
    if (!v.isArray()) throw wrongType(key, "a list");
    return v.toArray();
}

QJsonObject object(const QJsonObject& object, const QString& key) {
    const QJsonValue v = requiredValue(object, key);
    if (!v.isObject()) throw wrongType(key, "an object");
    return v.toObject();
}

std::optional<int> optionalInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble() || !isWhole(v.toDouble())) throw wrongType(key, "an integer");
    return int(v.toDouble());
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw wrongType(key, "a string");
    return v.toString();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) throw wrongType(key, "true or false");
    return v.toBool();
}

std::vector<float> floats(const QJsonObject& object, const QString& key) {
    std::vector<float> values;
    const QJsonArray list = array(object, key);
    values.reserve(size_t(list.size()));
    for (const QJsonValue& v : list) {
        if (!v.isDouble()) throw wrongType(key, "a list of numbers");
        values.push_back(float(v.toDouble()));
    }
    return values;
}

QJsonArray floatArray(const std::vector<float>& values) {
    QJsonArray array;
    for (float v : values) array.append(double(v));
    return array;
}

QJsonObject parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) throw FileError(QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isObject()) throw FileError(QStringLiteral("not a JSON object"));
    return document.object();
}

}  // namespace JsonField

QByteArray strictJson(const QJsonObject& object) {
    if (!allFinite(object)) throw FileError(QStringLiteral("a number is not finite"));
    return JsonWriter::compact(object);
}

QString recordingStem(const QString& audio) {
    QString name = QFileInfo(audio).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    return name;
}

QString sidecarURL(const QString& audio, const QString& dir) {
    return QDir(dir).filePath(recordingStem(audio) + QStringLiteral(".voices.json"));
}

QByteArray encode(const Sidecar& sidecar) {
    QJsonArray voices;
    for (const Voice& v : sidecar.voices) voices.append(voiceObject(v));
    const QJsonObject o{{QStringLiteral("version"), sidecar.version},
                        {QStringLiteral("audio"), sidecar.audio},
                        {QStringLiteral("created"), sidecar.created},
                        {QStringLiteral("metric"), sidecar.metric},
                        {QStringLiteral("dims"), sidecar.dims},
                        {QStringLiteral("diarizer"), diarizerObject(sidecar.diarizer)},
                        {QStringLiteral("voices"), voices}};
    return strictJson(o);
}

Sidecar decode(const QByteArray& bytes) {
    using namespace JsonField;
    const QJsonObject o = parseObject(bytes);
    Sidecar s;
    s.version = integer(o, QStringLiteral("version"));
    s.audio = string(o, QStringLiteral("audio"));
    s.created = string(o, QStringLiteral("created"));
    s.metric = string(o, QStringLiteral("metric"));
    s.dims = integer(o, QStringLiteral("dims"));
    const QJsonObject d = object(o, QStringLiteral("diarizer"));
    s.diarizer.engine = string(d, QStringLiteral("engine"));
    s.diarizer.clusteringThreshold = number(d, QStringLiteral("clusteringThreshold"));
    s.diarizer.minSpeakers = optionalInteger(d, QStringLiteral("minSpeakers"));
    s.diarizer.maxSpeakers = optionalInteger(d, QStringLiteral("maxSpeakers"));
    s.diarizer.minClusterSeconds = number(d, QStringLiteral("minClusterSeconds"));
    s.diarizer.mergeDistance = number(d, QStringLiteral("mergeDistance"));
    for (const QJsonValue& v : array(o, QStringLiteral("voices"))) {
        if (!v.isObject()) throw wrongType(QStringLiteral("voices"), "a list of objects");
        s.voices.push_back(voiceFrom(v.toObject()));
    }
    return s;
}

std::optional<Sidecar> read(const QString& audio, const QString& dir) {
    const std::optional<QByteArray> bytes = AtomicFile::read(sidecarURL(audio, dir));
    if (!bytes) return std::nullopt;
    try {
        return decode(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> persist(const Sidecar& sidecar, const QString& dir, const std::optional<QString>& journal) {
    if (sidecar.voices.empty()) return std::nullopt;
    const QString url = sidecarURL(sidecar.audio, dir);
    try {
        if (!AtomicFile::makeFolders(dir)) throw FileError(QStringLiteral("could not create the folder ") + dir);
        AtomicFile::write(url, encode(sidecar));
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        Log::line(QStringLiteral("voice prints not kept for %1: %2").arg(sidecar.audio, reason));
        CaptureJournal::append(QStringLiteral("voices-write-failed"),
                               {{QStringLiteral("audio"), sidecar.audio}, {QStringLiteral("error"), reason}}, journal);
        return std::nullopt;
    }
    CaptureJournal::append(QStringLiteral("voices-kept"),
                           {{QStringLiteral("audio"), sidecar.audio},
                            {QStringLiteral("voices"), int(sidecar.voices.size())},
                            {QStringLiteral("dims"), sidecar.dims}},
                           journal);
    return url;
}

}  // namespace VoicePrints
