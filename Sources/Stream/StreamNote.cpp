#include "StreamNote.h"

#include "Frontmatter.h"

#include <QRegularExpression>

QString StreamNote::sourceText() const {
    if (kind == NoteKind::Dictation) return {};
    if (label.startsWith(QLatin1String("Call"))) return Frontmatter::trimBlanks(label.mid(4));
    return label;
}

QString StreamNote::displayTitle() const {
    static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{4} )"));
    QString text = title;
    const auto match = stamp.match(text);
    if (match.hasMatch()) text.remove(0, match.capturedLength());
    for (const char* leadIn : {"Call about ", "Call with ", "Call to ", "Call for ", "Call "}) {
        const QLatin1StringView lead(leadIn);
        if (text.startsWith(lead) && text.size() > lead.size()) {
            text.remove(0, lead.size());
            break;
        }
    }
    if (text.isEmpty()) return text;
    const qsizetype first = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

std::optional<QString> StreamNote::completenessHint() const {
    if (capture == QLatin1String("truncated"))
        return QStringLiteral(
            "The recording stops early: audio stopped reaching the disk while the call was still running. "
            "What is missing was never recorded, so no transcript can recover it.");
    if (transcript == QLatin1String("partial"))
        return QStringLiteral(
            "This transcript covers only part of the speech in the recording. The audio is intact, so "
            "re-transcribing is worth a try.");
    return std::nullopt;
}

std::optional<QString> StreamNote::attributionHint() const {
    if (attribution == QLatin1String("reference"))
        return QStringLiteral(
            "This call played through the speakers, so the remote voice reached the microphone as well. "
            "Their own channel identified those words and put them back on them.");
    if (attribution == QLatin1String("diarized") || attribution == QLatin1String("degraded"))
        return QStringLiteral(
            "The remote's channel recorded nothing, so who said what comes from separating voices inside the "
            "microphone alone. Headphones give clean per-speaker turns.");
    if (attribution == QLatin1String("cloud"))
        return QStringLiteral(
            "This call was transcribed by the cloud engine, which also decided who said what. The audio left "
            "this computer for that; the local transcript of the same recording is beside the audio as a "
            ".local.md sidecar.");
    return std::nullopt;
}

bool StreamNote::needsSpeakerLabel(const QString& owner) const {
    static const QRegularExpression placeholder(QStringLiteral(R"(^(Remote|Speaker) \d+$)"));
    if (kind == NoteKind::Dictation || solo) return false;
    if (!proposals.isEmpty()) return true;
    for (const QString& name : participants) {
        if (placeholder.match(name).hasMatch()) return true;
    }
    if (participants.isEmpty()) return true;
    for (const QString& name : participants) {
        if (name != owner) return false;
    }
    return true;
}

bool StreamNote::sameRecording(const StreamNote& other) const {
    return kind == other.kind && !audio.isEmpty() && audio == other.audio;
}
