#include "ReviewFlags.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "FrontmatterJson.h"
#include "KnownNames.h"
#include "NoteFiles.h"
#include "NoteParser.h"
#include "NoteSections.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ReviewFlags {
namespace {

struct KindText {
    Kind kind;
    const char* raw;
    const char* title;
};

constexpr KindText kKindTexts[] = {
    {Kind::Overridden, "overridden", "model name replaced by you"},
    {Kind::UnknownName, "unknown-name", "participant without a People page"},
    {Kind::NamedOnce, "named-once", "model name said once"},
    {Kind::Cleanup, "cleanup", "cleanup not complete"},
    {Kind::Transcript, "transcript", "transcript partial"},
};

const KindText& textsOf(Kind kind) {
    return *std::find_if(std::begin(kKindTexts), std::end(kKindTexts), [kind](const KindText& t) { return t.kind == kind; });
}

qsizetype occurrences(const QString& text, const QString& needle) {
    if (needle.isEmpty()) return 0;
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace

const QList<Kind>& allKinds() {
    static const QList<Kind> kinds = {Kind::Overridden, Kind::UnknownName, Kind::NamedOnce, Kind::Cleanup,
                                      Kind::Transcript};
    return kinds;
}

QString rawValue(Kind kind) { return QString::fromLatin1(textsOf(kind).raw); }

std::optional<Kind> kind(const QString& raw) {
    for (const KindText& t : kKindTexts) {
        if (raw == QLatin1String(t.raw)) return t.kind;
    }
    return std::nullopt;
}

QString title(Kind kind) { return QString::fromLatin1(textsOf(kind).title); }

QString Flag::id() const { return rawValue(kind) + QLatin1Char(':') + (name.isEmpty() ? text : name); }

bool enabled(const Settings& settings) { return settings.boolean(QStringLiteral("developerMode"), false); }

QStringList modelNames(const QString& noteText) {
    const auto object = FrontmatterJson::stringObject(Frontmatter::value(noteText, QStringLiteral("named_by")));
    if (!object) return {};
    QStringList names = object->keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

bool isPlaceholder(const QString& name) {
    static const QRegularExpression label(QStringLiteral("^(Remote|Speaker|Local) [0-9]+$"));
    return label.match(name).hasMatch();
}

QList<Flag> flags(const QString& noteText, const QStringList& knownNames, const std::optional<QString>& owner) {
    const auto block = Frontmatter::parse(noteText);
    if (!block) return {};
    const QStringList participants = NoteParser::listInline(*block, QStringLiteral("participants"));
    QSet<QString> known;
    for (const QString& name : knownNames) known.insert(name.toLower());
    const QString conversation = NoteSections::transcriptSection(noteText).value_or(QString()).toLower();
    const QStringList models = modelNames(noteText);

    QList<Flag> out;
    for (const QString& model : models) {
        if (!participants.contains(model))
            out.append({Kind::Overridden, model, QStringLiteral("model named %1, you replaced it").arg(model)});
    }
    for (const QString& participant : participants) {
        if (isPlaceholder(participant) || (owner && *owner == participant) || known.contains(participant.toLower()))
            continue;
        out.append({Kind::UnknownName, participant, participant + QStringLiteral(" has no People page or alias")});
    }
    for (const QString& model : models) {
        const qsizetype said = occurrences(conversation, model.toLower());
        if (said > 1) continue;
        out.append({Kind::NamedOnce, model,
                    QStringLiteral("%1 is said %2 time%3 in the transcript")
                        .arg(model)
                        .arg(said)
                        .arg(said == 1 ? QString() : QStringLiteral("s"))});
    }
    if (const auto cleanup = block->value(QStringLiteral("cleanup")); cleanup && *cleanup != QLatin1String("clean"))
        out.append({Kind::Cleanup, {}, QStringLiteral("cleanup ") + *cleanup});
    if (block->value(QStringLiteral("transcript")) == QStringLiteral("partial"))
        out.append({Kind::Transcript, {}, QStringLiteral("transcript partial")});
    return out;
}

Report report(const QString& root, const std::optional<QString>& owner) {
    const QStringList known = DictationCleanup::knownNames(root);
    Report result;
    for (const QString& path : NoteFiles::markdownFiles(QDir(root).filePath(QStringLiteral("Calls")))) {
        const auto text = AtomicFile::readText(path);
        if (!text) continue;
        ++result.notes;
        const QList<Flag> found = flags(*text, known, owner);
        if (found.isEmpty()) continue;
        ++result.flagged;
        FlaggedNote note{QFileInfo(path).fileName(), {}};
        for (const Flag& flag : found) {
            ++result.counts[flag.kind];
            note.flags.append(flag.text);
        }
        result.worst.append(note);
    }
    std::stable_sort(result.worst.begin(), result.worst.end(),
                     [](const FlaggedNote& a, const FlaggedNote& b) { return a.flags.size() > b.flags.size(); });
    return result;
}

}  // namespace ReviewFlags
