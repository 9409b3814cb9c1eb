#include "JsonWriter.h"
#include "VoiceBench.h"
#include "VoicePrintsFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace VoiceBench {
namespace {

QByteArray benchSamplesJsonString(const QString& text) {
    return JsonWriter::compact(QJsonValue(text));
}

QByteArray benchSamplesJsonNumber(double value) {
    if (!std::isfinite(value)) throw VoicePrints::FileError(QStringLiteral("a number is not finite"));
    return JsonWriter::number(value);
}

// The shortest text that reads back as the same float, not the longer one of
// its double: 0.825f is "0.825", never "0.824999988079071".
void appendBenchFloat(QByteArray& out, float value) {
    if (!std::isfinite(value)) throw VoicePrints::FileError(QStringLiteral("a number is not finite"));
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, int(written.ptr - text));
}

// The JSON reader gives doubles. A float's shortest text can read as the
// double exactly halfway between two floats (7.038531e-26 does), and rounding
// that to float picks the even one, not always the written one: then take the
// neighbour whose own shortest text reads as that double.
float benchFloatFromJson(double value) {
    const float nearest = float(value);
    if (double(nearest) == value || !std::isfinite(nearest)) return nearest;
    const float other = std::nextafter(nearest, double(nearest) < value ? std::numeric_limits<float>::infinity()
                                                                        : -std::numeric_limits<float>::infinity());
    if ((double(nearest) + double(other)) / 2 != value) return nearest;
    for (const float candidate : {nearest, other}) {
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text - 1, candidate);
        *written.ptr = '\0';
        if (std::strtod(text, nullptr) == value) return candidate;
    }
    return nearest;
}

std::vector<float> benchFloats(const QJsonObject& object, const QString& key) {
    const QJsonArray list = VoicePrints::JsonField::array(object, key);
    std::vector<float> values;
    values.reserve(size_t(list.size()));
    for (const QJsonValue& v : list) {
        if (!v.isDouble()) throw VoicePrints::FileError(QStringLiteral("\"%1\" is not a list of numbers").arg(key));
        values.push_back(benchFloatFromJson(v.toDouble()));
    }
    return values;
}

std::optional<QString> optionalBenchString(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw VoicePrints::FileError(QStringLiteral("\"%1\" is not a string").arg(key));
    return v.toString();
}

Sample decodeBenchSample(const QJsonValue& value) {
    namespace Field = VoicePrints::JsonField;
    if (!value.isObject()) throw VoicePrints::FileError(QStringLiteral("a sample is not a JSON object"));
    const QJsonObject o = value.toObject();
    Sample sample;
    sample.call = Field::string(o, QStringLiteral("call"));
    sample.person = Field::string(o, QStringLiteral("person"));
    const QString evidence = Field::string(o, QStringLiteral("evidence"));
    const std::optional<Evidence> kind = evidenceFrom(evidence);
    if (!kind) throw VoicePrints::FileError(QStringLiteral("unknown evidence \"%1\"").arg(evidence));
    sample.evidence = *kind;
    sample.app = Field::string(o, QStringLiteral("app"));
    sample.language = optionalBenchString(o, QStringLiteral("language"));
    sample.label = Field::string(o, QStringLiteral("label"));
    sample.seconds = Field::number(o, QStringLiteral("seconds"));
    sample.purity = Field::number(o, QStringLiteral("purity"));
    sample.embedding = benchFloats(o, QStringLiteral("embedding"));
    sample.note = optionalBenchString(o, QStringLiteral("note"));
    return sample;
}

}  // namespace

QString rawValue(Evidence evidence) {
    switch (evidence) {
    case Evidence::ownerConfirmed: return QStringLiteral("owner-confirmed");
    case Evidence::quoteGrounded: return QStringLiteral("quote-grounded");
    case Evidence::manual: return QStringLiteral("manual");
    case Evidence::modelNamed: return QStringLiteral("model-named");
    }
    return {};
}

std::optional<Evidence> evidenceFrom(const QString& raw) {
    for (Evidence evidence : allEvidence) {
        if (rawValue(evidence) == raw) return evidence;
    }
    return std::nullopt;
}

QString rawValue(Gate gate) {
    switch (gate) {
    case Gate::kept: return QStringLiteral("kept");
    case Gate::tooShort: return QStringLiteral("tooShort");
    case Gate::impure: return QStringLiteral("impure");
    case Gate::notRemote: return QStringLiteral("notRemote");
    case Gate::noTurns: return QStringLiteral("noTurns");
    }
    return {};
}

QString rawValue(Scorer scorer) {
    switch (scorer) {
    case Scorer::maxCosine: return QStringLiteral("max-cosine");
    case Scorer::meanCentroid: return QStringLiteral("mean-centroid");
    }
    return {};
}

std::map<QString, QString> pseudonyms(const std::vector<Sample>& samples) {
    static const QRegularExpression pseudonym(QRegularExpression::anchoredPattern(QStringLiteral(R"(P\d{2,})")));
    std::map<QString, int> counts;
    for (const Sample& sample : samples) ++counts[sample.person];

    std::map<QString, QString> result;
    const bool alreadyPseudonyms = std::all_of(counts.begin(), counts.end(), [](const auto& entry) {
        return pseudonym.match(entry.first).hasMatch();
    });
    if (alreadyPseudonyms) {
        for (const auto& entry : counts) result.emplace(entry.first, entry.first);
        return result;
    }

    std::vector<std::pair<QString, int>> people(counts.begin(), counts.end());  // by name already
    std::stable_sort(people.begin(), people.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (size_t k = 0; k < people.size(); ++k) {
        result.emplace(people[k].first, QStringLiteral("P%1").arg(qulonglong(k + 1), 2, 10, QLatin1Char('0')));
    }
    return result;
}

std::vector<Sample> pseudonymised(std::vector<Sample> samples, const std::map<QString, QString>& pseudonymOf) {
    for (Sample& sample : samples) {
        const auto it = pseudonymOf.find(sample.person);
        sample.person = it == pseudonymOf.end() ? QStringLiteral("P??") : it->second;
    }
    return samples;
}

std::vector<Sample> forSamplesFile(const std::vector<Sample>& samples) {
    std::vector<Sample> result = pseudonymised(samples, pseudonyms(samples));
    for (Sample& sample : result) sample.note.reset();
    return result;
}

QByteArray encodeSamples(const std::vector<Sample>& samples) {
    QByteArray out;
    out.append('[');
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (i > 0) out.append(',');
        // Keys in sorted order.
        out.append("{\"app\":").append(benchSamplesJsonString(s.app));
        out.append(",\"call\":").append(benchSamplesJsonString(s.call));
        out.append(",\"embedding\":[");
        for (size_t d = 0; d < s.embedding.size(); ++d) {
            if (d > 0) out.append(',');
            appendBenchFloat(out, s.embedding[d]);
        }
        out.append("],\"evidence\":").append(benchSamplesJsonString(rawValue(s.evidence)));
        out.append(",\"label\":").append(benchSamplesJsonString(s.label));
        if (s.language) out.append(",\"language\":").append(benchSamplesJsonString(*s.language));
        if (s.note) out.append(",\"note\":").append(benchSamplesJsonString(*s.note));
        out.append(",\"person\":").append(benchSamplesJsonString(s.person));
        out.append(",\"purity\":").append(benchSamplesJsonNumber(s.purity));
        out.append(",\"seconds\":").append(benchSamplesJsonNumber(s.seconds));
        out.append('}');
    }
    out.append(']');
    return out;
}

std::vector<Sample> decodeSamples(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw VoicePrints::FileError(QStringLiteral("not JSON: ") + error.errorString());
    if (!document.isArray()) throw VoicePrints::FileError(QStringLiteral("not a JSON array"));
    std::vector<Sample> samples;
    const QJsonArray array = document.array();
    samples.reserve(size_t(array.size()));
    for (const QJsonValue& value : array) samples.push_back(decodeBenchSample(value));
    return samples;
}

QByteArray encodeNames(const std::map<QString, QString>& pseudonymOf) {
    QJsonObject names;
    for (const auto& [person, pseudonym] : pseudonymOf) names.insert(pseudonym, person);
    return JsonWriter::pretty(names);
}

}  // namespace VoiceBench
