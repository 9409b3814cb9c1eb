#include "VoiceGallery.h"

#include "VoicePrintsFile.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

bool sameGalleryName(const QString& a, const QString& b) {
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// Unicode scalar order of the canonical forms: upper case before lower case.
bool galleryNameBefore(const QString& a, const QString& b) {
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

void eraseIdentity(std::vector<VoiceGallery::Sample>& list, const VoiceGallery::Sample& sample) {
    std::erase_if(list, [&](const VoiceGallery::Sample& s) { return s.isSame(sample); });
}

QJsonObject sampleObject(const VoiceGallery::Sample& s) {
    QJsonObject o{{QStringLiteral("embedding"), VoicePrints::JsonField::floatArray(s.embedding)},
                  {QStringLiteral("seconds"), s.seconds},
                  {QStringLiteral("note"), s.note},
                  {QStringLiteral("call"), s.call},
                  {QStringLiteral("label"), s.label},
                  {QStringLiteral("channel"), s.channel},
                  {QStringLiteral("via"), VoiceGallery::rawValue(s.via)},
                  {QStringLiteral("added"), s.added}};
    if (s.voiceProposed) o.insert(QStringLiteral("voiceProposed"), *s.voiceProposed);
    if (s.engine) o.insert(QStringLiteral("engine"), *s.engine);
    if (s.setAside) o.insert(QStringLiteral("setAside"), true);
    return o;
}

VoiceGallery::Sample sampleFrom(const QJsonValue& value) {
    using namespace VoicePrints::JsonField;
    if (!value.isObject()) throw VoicePrints::FileError(QStringLiteral("a sample is not an object"));
    const QJsonObject o = value.toObject();
    VoiceGallery::Sample s;
    s.embedding = floats(o, QStringLiteral("embedding"));
    s.seconds = number(o, QStringLiteral("seconds"));
    s.note = string(o, QStringLiteral("note"));
    s.call = string(o, QStringLiteral("call"));
    s.label = string(o, QStringLiteral("label"));
    s.channel = string(o, QStringLiteral("channel"));
    const QString via = string(o, QStringLiteral("via"));
    const auto parsed = VoiceGallery::via(via);
    if (!parsed) throw VoicePrints::FileError(QStringLiteral("unknown via \"%1\"").arg(via));
    s.via = *parsed;
    s.added = string(o, QStringLiteral("added"));
    s.voiceProposed = optionalBool(o, QStringLiteral("voiceProposed"));
    s.engine = optionalString(o, QStringLiteral("engine"));
    s.setAside = optionalBool(o, QStringLiteral("setAside")).value_or(false);
    return s;
}

std::vector<VoiceGallery::Sample> samplesFrom(const QJsonObject& o, const QString& key) {
    std::vector<VoiceGallery::Sample> list;
    for (const QJsonValue& v : VoicePrints::JsonField::array(o, key)) list.push_back(sampleFrom(v));
    return list;
}

QJsonArray sampleArray(const std::vector<VoiceGallery::Sample>& list) {
    QJsonArray array;
    for (const auto& s : list) array.append(sampleObject(s));
    return array;
}

}  // namespace

QString VoiceGallery::rawValue(Via via) {
    switch (via) {
    case Via::confirmed: return QStringLiteral("owner-confirmed");
    case Via::renamed: return QStringLiteral("owner-renamed");
    case Via::backfillConfirmed: return QStringLiteral("backfill-owner-confirmed");
    case Via::backfillManual: return QStringLiteral("backfill-manual");
    case Via::dismissed: return QStringLiteral("dismissed");
    }
    return {};
}

std::optional<VoiceGallery::Via> VoiceGallery::via(const QString& raw) {
    for (Via v : {Via::confirmed, Via::renamed, Via::backfillConfirmed, Via::backfillManual, Via::dismissed}) {
        if (rawValue(v) == raw) return v;
    }
    return std::nullopt;
}

bool VoiceGallery::Sample::isSame(const Sample& other) const {
    return sameGalleryName(call, other.call) && sameGalleryName(label, other.label);
}

bool VoiceGallery::Sample::scoresWith(const QString& otherEngine, int dims) const {
    if (setAside || int(embedding.size()) != dims) return false;
    if (otherEngine.isEmpty()) return true;
    return engine && *engine == otherEngine;
}

VoiceGallery VoiceGallery::scoringWith(const QString& engine, int dims) const {
    VoiceGallery kept = *this;
    const auto stale = [&](const Sample& s) { return !s.scoresWith(engine, dims); };
    for (Person& p : kept.people) {
        std::erase_if(p.samples, stale);
        std::erase_if(p.negatives, stale);
    }
    return kept;
}

VoiceGallery::Person* VoiceGallery::findPerson(const QString& name) {
    auto it = std::find_if(people.begin(), people.end(), [&](const Person& p) { return sameGalleryName(p.name, name); });
    return it == people.end() ? nullptr : &*it;
}

const VoiceGallery::Person* VoiceGallery::person(const QString& name) const {
    return const_cast<VoiceGallery*>(this)->findPerson(name);
}

void VoiceGallery::enroll(const Sample& sample, const QString& name) {
    for (Person& p : people) eraseIdentity(p.samples, sample);
    if (Person* p = findPerson(name)) {
        eraseIdentity(p->negatives, sample);
        p->samples.push_back(sample);
    } else {
        people.push_back({name, {sample}, {}});
    }
    tidy();
}

void VoiceGallery::addNegative(const Sample& sample, const QString& name) {
    Person* p = findPerson(name);
    if (!p) {
        people.push_back({name, {}, {}});
        p = &people.back();
    }
    eraseIdentity(p->samples, sample);
    eraseIdentity(p->negatives, sample);
    p->negatives.push_back(sample);
    tidy();
}

std::vector<VoiceGallery::Sample> VoiceGallery::retract(const QString& call, const QString& label, const QString& name) {
    Person* p = findPerson(name);
    if (!p) return {};
    Sample identity;
    identity.call = call;
    identity.label = label;
    std::vector<Sample> removed;
    std::copy_if(p->samples.begin(), p->samples.end(), std::back_inserter(removed),
                 [&](const Sample& s) { return s.isSame(identity); });
    eraseIdentity(p->samples, identity);
    tidy();
    return removed;
}

void VoiceGallery::tidy() {
    std::erase_if(people, [](const Person& p) { return p.samples.empty() && p.negatives.empty(); });
    std::stable_sort(people.begin(), people.end(),
                     [](const Person& a, const Person& b) { return galleryNameBefore(a.name, b.name); });
}

int VoiceGallery::sampleCount() const {
    int n = 0;
    for (const Person& p : people) n += int(p.samples.size());
    return n;
}

int VoiceGallery::negativeCount() const {
    int n = 0;
    for (const Person& p : people) n += int(p.negatives.size());
    return n;
}

QByteArray VoiceGallery::encode() const {
    QJsonArray list;
    for (const Person& p : people) {
        list.append(QJsonObject{{QStringLiteral("name"), p.name},
                                {QStringLiteral("samples"), sampleArray(p.samples)},
                                {QStringLiteral("negatives"), sampleArray(p.negatives)}});
    }
    return VoicePrints::strictJson(
        {{QStringLiteral("version"), version}, {QStringLiteral("metric"), metric}, {QStringLiteral("people"), list}});
}

VoiceGallery VoiceGallery::decode(const QByteArray& bytes) {
    using namespace VoicePrints::JsonField;
    const QJsonObject o = parseObject(bytes);
    VoiceGallery g;
    g.version = integer(o, QStringLiteral("version"));
    g.metric = string(o, QStringLiteral("metric"));
    for (const QJsonValue& v : array(o, QStringLiteral("people"))) {
        if (!v.isObject()) throw VoicePrints::FileError(QStringLiteral("a person is not an object"));
        const QJsonObject p = v.toObject();
        g.people.push_back({string(p, QStringLiteral("name")), samplesFrom(p, QStringLiteral("samples")),
                            samplesFrom(p, QStringLiteral("negatives"))});
    }
    return g;
}
