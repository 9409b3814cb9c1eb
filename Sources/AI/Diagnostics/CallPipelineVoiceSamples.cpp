#include "CallPipeline.h"

#include "AtomicFile.h"
#include "ChannelLoader.h"
#include "DateFormat.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "Glossel.h"
#include "Log.h"
#include "ShownText.h"
#include "NoteParser.h"
#include "QuilloryPaths.h"
#include "VoiceBenchOutput.h"
#include "VoiceGalleryStore.h"
#include "VoiceMemory.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace {

struct VoiceCandidateNote {
    QString name;
    QString text;
};

void voiceJobProgress(const CallPipeline::VoiceProgress& progress, const QString& line) {
    if (progress) {
        progress(line);
        return;
    }
    Log::write(stderr, (ShownText::logLine(line) + u'\n').toUtf8());
}

qint64 voiceJobWallSeconds(const QDateTime& start, const Clock& clock) {
    return std::max<qint64>(0, start.msecsTo(clock.now()) / 1000);
}

}  // namespace

std::optional<QString> CallPipeline::language(const QStringList& texts) {
    const QString joined = texts.join(u' ');
    if (joined.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size() < 20) return std::nullopt;
    const Glossel* identifier = Glossel::installed();
    if (!identifier) return std::nullopt;
    return identifier->detect(joined, 1).language();
}

CallPipeline::VoiceCollection CallPipeline::collectVoiceSamples(const QString& root, std::optional<qint64> maxCalls,
                                                                const VoiceBench::Owner& owner, const QString& tag,
                                                                const VoiceProgress& progress) {
    VoiceCollection out;
    VoiceBench::RunNotes& notes = out.notes;
    notes.mergeDistance = systemMergeDistance;

    QStringList names;
    const QDir calls(QDir(root).filePath(QStringLiteral("Calls")));
    for (const QString& name : calls.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(name).suffix() == QLatin1String("md")) names << name;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return b < a; });
    notes.notesScanned = int(names.size());

    const QHash<QString, QString> aliases = EntityPages::aliasMap(root);
    std::vector<VoiceCandidateNote> candidates;
    for (const QString& name : names) {
        const std::optional<QString> text = AtomicFile::readText(calls.filePath(name));
        if (!text) continue;
        for (const VoiceBench::TimedTurn& turn : VoiceBench::turns(*text)) {
            if (!VoiceBench::isRemoteName(turn.speaker, owner)) continue;
            candidates.push_back({name, *text});
            break;
        }
    }
    notes.notesWithNames = int(candidates.size());
    size_t processed = candidates.size();
    if (maxCalls) processed = size_t(std::clamp<qint64>(*maxCalls, 0, qint64(candidates.size())));

    const auto skip = [&notes](const char* reason) { ++notes.skipped[QString::fromLatin1(reason)]; };
    for (size_t i = 0; i < processed; ++i) {
        const VoiceCandidateNote& note = candidates[i];
        const std::optional<QString> audio = Frontmatter::value(note.text, QStringLiteral("audio"));
        if (!audio || audio->isEmpty()) {
            skip("no-audio-field");
            continue;
        }
        const std::optional<QString> path = QuilloryPaths::audioURL(*audio, root);
        if (!path || !QFileInfo::exists(*path)) {
            skip("audio-missing");
            continue;
        }
        std::vector<float> mic;
        std::vector<float> sys;
        try {
            ChannelLoader::Pair channels = ChannelLoader::loadPair(*path);
            mic = std::move(channels.first);
            sys = std::move(channels.second);
        } catch (...) {
            skip("diarize-failed");
            continue;
        }
        if (!channelAlive(sys)) {
            skip("sys-dead");
            continue;
        }
        // The owner's voice leaking into the system side would join a remote
        // voice. The system channel is cleaned as a call run cleans it: a
        // match found in the remote voice's own leak into the microphone
        // would take that voice out of its channel, and the residual stage
        // would cut it in pieces the diarizer no longer tells apart.
        if (channelAlive(mic)) sys = cancelEchoes(std::move(mic), std::move(sys)).sys;
        mic = {};
        ChannelDiarization diarization;
        try {
            diarization = diarizeChannel(sys, remoteLabels, QStringLiteral("sys"), false, systemMinClusterSeconds, systemMergeDistance);
        } catch (...) {
            skip("diarize-failed");
            continue;
        }
        ++notes.callsDiarized;

        const std::vector<VoiceBench::TimedTurn> turns = VoiceBench::turns(note.text, double(sys.size()) / 16000.0);
        const QMap<QString, QString> namedBy = VoiceBench::namedBy(note.text);
        const QStringList participantsAuto = NoteParser::listInline(note.text, QStringLiteral("participants_auto"));
        const QString app = Frontmatter::value(note.text, QStringLiteral("label")).value_or(QStringLiteral("?"));
        const QString call = QFileInfo(*path).completeBaseName();
        for (const VoicePrints::Voice& voice : diarization.voices) {
            notes.dims = int(voice.embedding.size());
            std::vector<VoiceBench::Span> spans;
            for (const auto& span : voice.spans) spans.emplace_back(span[0], span[1]);
            const VoiceBench::Vote vote = VoiceBench::vote(spans, turns);
            const VoiceBench::Gate gate = VoiceBench::gate(vote, voice.seconds, owner);
            ++notes.gates[VoiceBench::rawValue(gate)];
            if (gate != VoiceBench::Gate::kept) continue;
            QStringList texts;
            for (const VoiceBench::TimedTurn& turn : turns)
                if (turn.speaker == *vote.speaker) texts << turn.text;
            VoiceBench::Sample sample;
            sample.call = call;
            sample.person = VoiceBench::canonical(*vote.speaker, aliases);
            sample.evidence = VoiceBench::evidence(*vote.speaker, namedBy, participantsAuto);
            sample.app = app;
            sample.language = language(texts);
            sample.label = voice.label;
            sample.seconds = voice.seconds;
            sample.purity = vote.share;
            sample.embedding = voice.embedding;
            sample.note = note.name;
            out.samples.push_back(std::move(sample));
        }
        voiceJobProgress(progress, QStringLiteral("%1 %2/%3: %4 voices, %5 samples so far")
                                       .arg(tag)
                                       .arg(i + 1)
                                       .arg(processed)
                                       .arg(diarization.voices.size())
                                       .arg(out.samples.size()));
    }
    return out;
}

QString CallPipeline::voiceBench(const QString& root, std::optional<qint64> maxCalls,
                                 const std::optional<QString>& outDir, const VoiceBench::Owner& owner,
                                 const Clock& clock, const VoiceProgress& progress) {
    const QDateTime start = clock.now();
    VoiceCollection collected = collectVoiceSamples(root, maxCalls, owner, QStringLiteral("voiceBench"), progress);
    collected.notes.seconds = int(voiceJobWallSeconds(start, clock));
    const QString report = VoiceBench::report(collected.samples, collected.notes);

    const QString folder = outDir ? QDir::cleanPath(QFileInfo(*outDir).absoluteFilePath())
                                  : VoiceBenchOutput::defaultFolder(environment());
    try {
        if (!outDir) VoiceBenchOutput::preparePrivate(folder, environment());
        // The pseudonym key pairs with these samples alone: the three files
        // replace the last run's together or not at all.
        VoiceBenchOutput::writeAll(folder, {{QStringLiteral("samples.json"), VoiceBench::encodeSamples(VoiceBench::forSamplesFile(collected.samples))},
                                            {QStringLiteral("names.json"), VoiceBench::encodeNames(VoiceBench::pseudonyms(collected.samples))},
                                            {QStringLiteral("report.txt"), report.toUtf8()}});
    } catch (const std::exception& error) {
        return report + QStringLiteral("\n(outDir write failed: ") + QString::fromUtf8(error.what()) + u')';
    }
    return report + QStringLiteral("\n\nwritten: ") + folder + QStringLiteral("/{report.txt,samples.json,names.json}");
}

QString CallPipeline::voiceBackfill(const QString& root, const QString& out, std::optional<qint64> maxCalls,
                                    const VoiceBench::Owner& owner, const Clock& clock, const VoiceProgress& progress) {
    const QDateTime start = clock.now();
    const VoiceCollection collected = collectVoiceSamples(root, maxCalls, owner, QStringLiteral("voiceBackfill"), progress);
    const VoiceGallery backfill = VoiceMemory::backfillGallery(collected.samples, Iso8601::format(clock.now()));

    // The gallery's one writer: its lock spans processes, so a running
    // program's enrolments and these never overwrite each other. With nobody
    // to enrol nothing is written, and the lock (a file, and the folder it
    // needs) is not made either: the gallery is only read.
    const VoiceGalleryStore store(out, QStringLiteral("/dev/null"));
    VoiceGallery written;
    bool saved = false;
    if (backfill.people.empty()) {
        const std::optional<VoiceGallery> held = store.load();
        saved = held.has_value();
        if (held) written = *held;
    } else {
        saved = store.update([&backfill, &written](VoiceGallery& gallery) {
            for (const VoiceGallery::Person& person : backfill.people)
                for (const VoiceGallery::Sample& sample : person.samples) gallery.enroll(sample, person.name);
            written = gallery;
        });
    }

    const VoiceBench::RunNotes& notes = collected.notes;
    QStringList skipped;
    for (const auto& [reason, count] : notes.skipped) skipped << reason + u'=' + QString::number(count);
    std::map<QString, int> byEvidence;
    int shortEnrollable = 0;
    for (const VoiceBench::Sample& sample : collected.samples) {
        ++byEvidence[VoiceBench::rawValue(sample.evidence)];
        if (VoiceMemory::isEnrollable(sample.evidence) && sample.seconds < VoiceMemory::gateSeconds) ++shortEnrollable;
    }
    QStringList evidence;
    for (const auto& [raw, count] : byEvidence) evidence << raw + u'=' + QString::number(count);
    int backfillSamples = 0;
    int twoOrMore = 0;
    for (const VoiceGallery::Person& person : backfill.people) {
        backfillSamples += int(person.samples.size());
        if (person.samples.size() >= 2) ++twoOrMore;
    }

    QStringList lines;
    lines << QStringLiteral("VOICE-BACKFILL");
    lines << QStringLiteral("notes scanned %1, with named remotes %2, diarized %3, wall %4s")
                 .arg(notes.notesScanned)
                 .arg(notes.notesWithNames)
                 .arg(notes.callsDiarized)
                 .arg(voiceJobWallSeconds(start, clock));
    lines << QStringLiteral("skipped: ") + skipped.join(u' ');
    lines << QStringLiteral("samples %1 by evidence: %2; enrollable but under %3 s: %4")
                 .arg(collected.samples.size())
                 .arg(evidence.join(u' '))
                 .arg(int(VoiceMemory::gateSeconds))
                 .arg(shortEnrollable);
    lines << QStringLiteral("enrolled this run: %1 people, %2 samples (people with >= 2 samples: %3)")
                 .arg(backfill.people.size())
                 .arg(backfillSamples)
                 .arg(twoOrMore);
    lines << (saved ? QStringLiteral("gallery now %1 people, %2 samples, %3 negatives: %4")
                          .arg(written.people.size())
                          .arg(written.sampleCount())
                          .arg(written.negativeCount())
                          .arg(out)
                    : QStringLiteral("GALLERY NOT WRITTEN (unreadable file or failed write): ") + out);
    return lines.join(u'\n');
}
