#include "VoiceGalleryMove.h"

#include "AtomicFile.h"
#include "JsonWriter.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString kSuffix = QStringLiteral(".voices-move.json");

// The prints as a gallery of their own, so they keep the gallery's format.
QJsonObject printsObject(const std::vector<StalePrints::Print>& prints) {
    VoiceGallery held;
    for (const StalePrints::Print& print : prints) {
        auto person = std::find_if(held.people.begin(), held.people.end(),
                                   [&](const VoiceGallery::Person& p) { return p.name == print.person; });
        if (person == held.people.end()) person = held.people.insert(held.people.end(), {print.person, {}, {}});
        (print.negative ? person->negatives : person->samples).push_back(print.sample);
    }
    return VoicePrints::JsonField::parseObject(held.encode());
}

std::vector<StalePrints::Print> printsOf(const QJsonObject& object) {
    std::vector<StalePrints::Print> prints;
    for (const VoiceGallery::Person& person : VoiceGallery::decode(JsonWriter::compact(object)).people)
        for (const bool negative : {false, true})
            for (const VoiceGallery::Sample& sample : negative ? person.negatives : person.samples)
                prints.push_back({person.name, negative, sample});
    return prints;
}

}  // namespace

QString VoiceGalleryMove::url(const QString& audio, const QString& dir) {
    return QDir(dir).filePath(VoicePrints::recordingStem(audio) + kSuffix);
}

namespace {

std::optional<VoiceGalleryMove> readFile(const QString& path) {
    const std::optional<QByteArray> bytes = AtomicFile::read(path);
    if (!bytes) return std::nullopt;
    try {
        using namespace VoicePrints::JsonField;
        const QJsonObject o = parseObject(*bytes);
        VoiceGalleryMove move;
        move.audio = string(o, QStringLiteral("audio"));
        move.id = string(o, QStringLiteral("move"));
        move.recording = optionalString(o, QStringLiteral("recording")).value_or(QString());
        if (o.contains(QStringLiteral("before")))
            move.before = VoicePrints::decode(JsonWriter::compact(object(o, QStringLiteral("before"))));
        move.noteBefore = optionalString(o, QStringLiteral("noteBefore"));
        move.after = VoicePrints::decode(JsonWriter::compact(object(o, QStringLiteral("after"))));
        if (o.contains(QStringLiteral("prints"))) {
            move.prints = printsOf(object(o, QStringLiteral("prints")));
            const QJsonObject applied = object(o, QStringLiteral("applied"));
            move.applied = {integer(applied, QStringLiteral("remade")), integer(applied, QStringLiteral("setAside")),
                            integer(applied, QStringLiteral("relabelled"))};
            move.changed = optionalBool(o, QStringLiteral("changed")).value_or(false);
        }
        return move;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<VoiceGalleryMove> VoiceGalleryMove::read(const QString& audio, const QString& dir) {
    return readFile(url(audio, dir));
}

void VoiceGalleryMove::write(const QString& dir) const {
    QJsonObject o{{QStringLiteral("audio"), audio}, {QStringLiteral("move"), id}};
    if (!recording.isEmpty()) o.insert(QStringLiteral("recording"), recording);
    if (before) o.insert(QStringLiteral("before"), VoicePrints::JsonField::parseObject(VoicePrints::encode(*before)));
    if (noteBefore) o.insert(QStringLiteral("noteBefore"), *noteBefore);
    o.insert(QStringLiteral("after"), VoicePrints::JsonField::parseObject(VoicePrints::encode(after)));
    if (prints) {
        o.insert(QStringLiteral("prints"), printsObject(*prints));
        o.insert(QStringLiteral("applied"), QJsonObject{{QStringLiteral("remade"), applied.remade},
                                                        {QStringLiteral("setAside"), applied.setAside},
                                                        {QStringLiteral("relabelled"), applied.relabelled}});
        o.insert(QStringLiteral("changed"), changed);
    }
    if (!AtomicFile::makeFolders(dir)) throw VoicePrints::FileError(QStringLiteral("could not create the folder ") + dir);
    AtomicFile::write(url(audio, dir), VoicePrints::strictJson(o));
}

void VoiceGalleryMove::remove(const QString& audio, const QString& dir) { QFile::remove(url(audio, dir)); }

QStringList VoiceGalleryMove::left(const QString& dir) {
    QStringList audios;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name)) {
        if (const std::optional<VoiceGalleryMove> move = readFile(QDir(dir).filePath(name)))
            audios << move->audio;
        else
            QFile::remove(QDir(dir).filePath(name));  // not a move: nothing can finish it
    }
    return audios;
}
