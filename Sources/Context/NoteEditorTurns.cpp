#include "NoteEditor.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "NoteParser.h"
#include "NoteSections.h"
#include "QuilloryPaths.h"

#include <QRegularExpression>

namespace NoteEditor {
namespace {

QString turnPrefix(const QString& name) { return QStringLiteral("**") + name + QStringLiteral("**"); }
QString colonTurnPrefix(const QString& name) { return QStringLiteral("**") + name + QStringLiteral(":**"); }

bool onlyBlanks(QStringView line) {
    for (QChar c : line) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    }
    return true;
}

QStringView trimSpacesTabs(QStringView text) {
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t'))) text.chop(1);
    return text;
}

// The text of a turn line: prefix, time stamp and colon removed.
QString turnText(QStringView line, qsizetype prefixSize) {
    QStringView rest = trimSpacesTabs(line.mid(prefixSize));
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close >= 0) rest = rest.mid(close + 1);
    }
    if (rest.startsWith(QLatin1Char(':'))) rest = rest.mid(1);
    return trimSpacesTabs(rest).toString();
}

QString cleanName(const QString& name) { return Frontmatter::trimBlanks(Frontmatter::singleLine(name)); }

QStringList participantsOf(const QString& text) {
    return NoteParser::listInline(text, QStringLiteral("participants"));
}

QString withParticipants(const QString& text, const QStringList& participants) {
    return Frontmatter::upsert(text, {{QStringLiteral("participants"), Frontmatter::inlineList(participants)}});
}

}  // namespace

QString relabel(const QString& text, const QString& from, const QString& to) {
    if (from.isEmpty() || from == to) return text;
    QString out = text;
    out.replace(colonTurnPrefix(from), colonTurnPrefix(to));
    out.replace(turnPrefix(from), turnPrefix(to));
    return out;
}

QString replacingWholeWord(const QString& text, const QString& oldName, const QString& newName) {
    if (oldName.isEmpty()) return text;
    // Look-arounds rather than \b: a name that begins or ends with a full stop
    // ("Dr.") still matches when a space follows it.
    const QRegularExpression word(QStringLiteral("(?<![\\w])") + QRegularExpression::escape(oldName) +
                                      QStringLiteral("(?![\\w])"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    qsizetype copied = 0;
    auto matches = word.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += newName;
        copied = match.capturedEnd();
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString replacingName(const QString& oldName, const QString& newName, const QString& text) {
    const auto range = NoteSections::content(text, u"## Summary");
    if (!range) return text;
    const QString section = text.mid(range->from, range->end - range->from);
    return text.left(range->from) + replacingWholeWord(section, oldName, newName) + text.mid(range->end);
}

QString propagateNameChange(const QString& from, const QString& to, const QString& text) {
    QString out = replacingName(from, to, relabel(text, from, to));
    const auto description = Frontmatter::value(out, QStringLiteral("description"));
    if (description && description->contains(from)) {
        out = Frontmatter::upsert(out, {{QStringLiteral("description"), replacingWholeWord(*description, from, to)}});
    }
    return out;
}

QString mergingAdjacentTurns(const QString& name, const QString& text) {
    const QString plain = turnPrefix(name);
    const QString colon = colonTurnPrefix(name);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    qsizetype lastTurn = -1;
    bool startsOwnLine = true;
    for (const QString& line : lines) {
        const qsizetype prefix = line.startsWith(plain) ? plain.size() : line.startsWith(colon) ? colon.size() : -1;
        if (prefix >= 0) {
            if (startsOwnLine || lastTurn < 0) {
                out.append(line);
                lastTurn = out.size() - 1;
                startsOwnLine = false;
            } else {
                out.resize(lastTurn + 1);
                const QString more = turnText(line, prefix);
                if (!more.isEmpty()) out[lastTurn] += QLatin1Char(' ') + more;
            }
            continue;
        }
        out.append(line);
        if (!onlyBlanks(line)) startsOwnLine = true;
    }
    return out.join(QLatin1Char('\n'));
}

QString nextFreeSpeakerLabel(const QString& text) {
    for (int n = 1;; ++n) {
        const QString label = QStringLiteral("Speaker %1").arg(n);
        if (!text.contains(label)) return label;
    }
}

QString removingSpeakerLines(const QString& name, const QString& text) {
    const QString plain = turnPrefix(name);
    const QString colon = colonTurnPrefix(name);
    const QString commitment = QStringLiteral("- **") + name + QStringLiteral("**:");
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(plain) || line.startsWith(colon) || line.startsWith(commitment)) continue;
        kept.append(line);
    }
    QString out = NoteSections::droppingEmptyCommitments(kept.join(QLatin1Char('\n')));
    while (out.contains(QLatin1String("\n\n\n"))) out.replace(QLatin1String("\n\n\n"), QLatin1String("\n\n"));
    return out;
}

void syncRawSidecar(const QString& noteText, const std::function<QString(const QString&)>& change) {
    const auto audio = Frontmatter::value(noteText, QStringLiteral("audio"));
    if (!audio || audio->isEmpty()) return;
    const QString path = QuilloryPaths::rawTranscriptURL(*audio);
    const auto raw = AtomicFile::readText(path);
    if (!raw) return;
    const QString changed = change(*raw);
    if (changed == *raw) return;
    try {
        AtomicFile::writeText(path, changed, AtomicFile::Folder::MustExist);
    } catch (const AtomicFile::WriteError&) {
        // The raw transcript is a side copy; the note holds the edit.
    }
}

// The raw transcript is rewritten only after the note, so a failed note
// write leaves both files as they were.
void renameSpeaker(const QString& notePath, const QString& from, const QString& to, const QString& root,
                   VoiceLearning* voiceMemory) {
    const QString newName = cleanName(to);
    if (newName.isEmpty()) throw EditError(QStringLiteral("A speaker cannot be renamed to an empty name."));
    const QString before = readNote(notePath);
    QString text = mergingAdjacentTurns(newName, propagateNameChange(from, newName, before));

    QStringList participants;
    for (const QString& item : participantsOf(text)) participants.append(item == from ? newName : item);
    if (!participants.contains(newName)) participants.append(newName);
    participants.removeDuplicates();
    text = withParticipants(text, participants);

    writeNote(notePath, text);
    syncRawSidecar(text, [&](const QString& raw) {
        return mergingAdjacentTurns(newName, relabel(raw, from, newName));
    });
    rebuildIndex(root);
    if (voiceMemory && from != newName) voiceMemory->ownerRenamed(notePath, before, from, newName, root);
}

void removeParticipant(const QString& notePath, const QString& name, const QString& root,
                       VoiceLearning* voiceMemory) {
    const QString before = readNote(notePath);
    const QString label = nextFreeSpeakerLabel(before);
    QString text = propagateNameChange(name, label, before);
    QStringList participants = participantsOf(text);
    participants.removeAll(name);
    text = withParticipants(text, participants);

    writeNote(notePath, text);
    syncRawSidecar(text, [&](const QString& raw) { return relabel(raw, name, label); });
    rebuildIndex(root);
    if (voiceMemory) voiceMemory->ownerRenamed(notePath, before, name, label, root);
}

void removeSpeakerTurns(const QString& notePath, const QString& name, const QString& root) {
    if (name.isEmpty()) throw EditError(QStringLiteral("No speaker was named."));
    QString text = removingSpeakerLines(name, readNote(notePath));
    QStringList participants = participantsOf(text);
    participants.removeAll(name);
    text = withParticipants(text, participants);

    writeNote(notePath, text);
    syncRawSidecar(text, [&](const QString& raw) { return removingSpeakerLines(name, raw); });
    rebuildIndex(root);
}

}  // namespace NoteEditor
