#include "CallAnalyzer.h"

#include "AtomicFile.h"
#include "CalendarHints.h"
#include "CallCommitments.h"
#include "CallPipeline.h"
#include "CallCost.h"
#include "CaptureJournal.h"
#include "ContextIndexer.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "JsonWriter.h"
#include "Log.h"
#include "NoteParser.h"
#include "NoteSections.h"
#include "NoteTrail.h"
#include "OutsideText.h"
#include "QuilloryError.h"
#include "Owner.h"
#include "SummaryReceipts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace CallAnalyzer {

namespace {

void rebuildAnalysisIndex(const QString& root, const QString& fileName) {
    // The note is analysed and already renamed: a stale index is the lesser harm.
    try {
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("index rebuild failed after analysing %1: %2").arg(fileName, QString::fromUtf8(error.what())));
    }
}

// Model text bound for a single-line field or a file name.
QString analysisOneLine(const QString& text) { return Frontmatter::singleLine(text).trimmed(); }

}  // namespace

QString descriptionOf(const QString& summary) {
    const QStringList pieces = summary.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // A bulleted summary must not carry its line breaks into the field.
    return analysisOneLine(pieces.isEmpty() ? summary : pieces.front());
}

QStringList confirmedNames(const QString& note, const QStringList& people) {
    return NoteParser::listInline(note, QStringLiteral("participants")) +
           guidedPeople(Frontmatter::value(note, QStringLiteral("guidance")), people);
}

QString turnsOnly(const QString& transcript) {
    const QStringList lines = transcript.split(QLatin1Char('\n'));
    const auto first = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QLatin1String("**")); });
    if (first == lines.end()) return {};
    return QStringList(first, lines.end()).join(QLatin1Char('\n')).trimmed();
}

QString promptIndex(const QString& index) {
    QStringList kept;
    bool inSection = false;
    for (const QString& line : index.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## ")))
            inSection = line == QLatin1String("## Projects") || line == QLatin1String("## People");
        if (inSection || line.startsWith(QLatin1String("# "))) kept << line;
    }
    return kept.join(QLatin1Char('\n'));
}

QString projectContext(const QString& root) {
    const QDir folder(QDir(root).filePath(QStringLiteral("Projects")));
    if (!folder.exists()) return {};
    QStringList blocks;
    qsizetype budget = 6000;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (entry.suffix() != QLatin1String("md") || budget < 1) continue;
        const auto text = AtomicFile::readText(entry.filePath());
        if (!text) continue;
        const QString taken = text->left(std::min<qsizetype>(budget, 2000));
        budget -= taken.size();
        blocks << QStringLiteral("--- ") + entry.completeBaseName() + QStringLiteral(" ---\n") + taken;
    }
    return blocks.join(QLatin1Char('\n'));
}

AnalysisRequest analysisRequest(const QString& note, const QString& transcript, const QString& index,
                                const QString& root, const QString& ownerName, const QString& label) {
    AnalysisRequest request;
    request.ownerName = ownerName;
    request.label = label;
    request.indexMarkdown = promptIndex(index);
    request.projectContext = projectContext(root);
    request.transcript = turnsOnly(transcript);
    request.channelSplit = true;
    request.guidance = Frontmatter::value(note, QStringLiteral("guidance")).value_or(QString());
    request.invitees = NoteParser::listInline(note, QStringLiteral("invitees"));
    request.eventTitle = CalendarHints::eventTitle(note).value_or(QString());
    return request;
}

QString trimmedTitle(const QString& title) {
    QString t = Frontmatter::trimBlanks(title);
    static const QStringList prefixes{"call about ",      "call on ",         "call regarding ",
                                      "call: ",           "call ",            "conversation about ",
                                      "conversation on ", "conversation: ",   "conversation "};
    const QString lower = t.toLower();
    for (const QString& prefix : prefixes) {
        if (lower.startsWith(prefix)) {
            t = t.mid(prefix.size());
            break;
        }
    }
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    return t;
}

QStringList demoted(const CallAnalysis& raw, const CallAnalysis& kept) {
    QStringList list;
    for (auto it = raw.speaker_names.begin(); it != raw.speaker_names.end(); ++it)
        if (!kept.speaker_names.contains(it.key()) && !isPlaceholder(it.value()))
            list << it.key() + QStringLiteral(": ") + it.value();
    list.sort();
    return list;
}

QString named(const QString& turns, const CallAnalysis& analysis, const QString& ownerName) {
    QMap<QString, QString> names = analysis.speaker_names;
    names.insert(QStringLiteral("Mic"), ownerName);
    std::vector<std::pair<QString, QString>> entries;
    for (auto it = names.begin(); it != names.end(); ++it) entries.emplace_back(it.key(), it.value());
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    QString text = turns;
    for (const auto& [id, name] : entries)
        text.replace(QStringLiteral("**") + id + QStringLiteral("**"), QStringLiteral("**") + analysisOneLine(name) + QStringLiteral("**"));
    return text;
}

namespace {

// The head's title line: where it starts and ends; none without one.
std::optional<std::pair<qsizetype, qsizetype>> titleLine(const QString& head) {
    const qsizetype at = head.startsWith(QLatin1String("# ")) ? 0 : head.indexOf(QLatin1String("\n# ")) + 1;
    if (at < 0 || !QStringView(head).mid(at).startsWith(QLatin1String("# "))) return std::nullopt;
    const qsizetype end = head.indexOf(QLatin1Char('\n'), at);
    return std::pair{at, end < 0 ? head.size() : end};
}

QString titleOf(const QString& note) {
    const auto block = Frontmatter::parse(note);
    if (!block) return {};
    const QString head = NoteSections::RunParts::of(note.mid(block->bodyStart)).head;
    const auto line = titleLine(head);
    return line ? head.mid(line->first, line->second - line->first) : QString();
}

// The speakers of a conversation's turn lines.
QSet<QString> speakersOf(const QString& conversation) {
    QSet<QString> speakers;
    for (const QString& line : conversation.split(QLatin1Char('\n')))
        if (const auto turn = turnLine(line)) speakers.insert(turn->speaker);
    return speakers;
}

}  // namespace

QString analyze(const QString& notePath, const QString& transcript, const AIEngine& engine, const QString& root,
                const QString& ownerName) {
    NoteTrail note(notePath, root);
    return analyze(note, transcript, engine, root, ownerName).notePath;
}

Analysed analyze(NoteTrail& trail, const QString& transcript, const AIEngine& engine, const QString& root,
                 const QString& ownerName, const std::optional<QString>& taken) {
    const auto readNow = [&trail] {
        std::optional<QString> text = trail.read();
        if (!text) throw QuilloryError(QStringLiteral("The note %1 could not be read.").arg(QFileInfo(trail.path()).fileName()));
        return *text;
    };
    const QString first = readNow();
    const QString turns = turnsOnly(transcript);
    const QString spoken = spokenText(turns);
    const int words = CallPipeline::words(spoken);
    const QString fileName = QFileInfo(trail.path()).fileName();
    const QString noteName = QFileInfo(trail.path()).completeBaseName();

    if (words <= 24) {
        trail.rewrite([](const QString& text) -> std::optional<QString> {
            return Frontmatter::upsert(text, {{QStringLiteral("status"), QStringLiteral("analyzed")}});
        });
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
        Log::line(QStringLiteral("analysis skipped for %1 (%2 spoken words)").arg(fileName).arg(words));
        CaptureJournal::append(QStringLiteral("analysis-skipped-empty"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("words"), words}});
        return {trail.path(), {}};
    }

    const QString index = AtomicFile::readText(QDir(root).filePath(QStringLiteral("INDEX.md"))).value_or(QString());
    const QStringList people = peopleNames(index);
    const AliasMap aliases = EntityPages::aliasMap(root);
    const QSet<QString> notNames = EntityPages::notNames(root);
    const QString fullName = Owner::fullName();
    // What the run works from: the conversation as it took it, and the
    // title line the note had then. The owner's changes to either since
    // win over the run's.
    const QString base = taken.value_or(CallPipeline::transcriptSection(first).value_or(QString())).trimmed();
    const QString titleAsRead = titleOf(first);

    const AnalysisRequest request = analysisRequest(
        first, transcript, index, root, ownerName, Frontmatter::value(first, QStringLiteral("label")).value_or(QString()));
    const CallAnalysis raw = canonicalized(engine.analyze(request), aliases);
    // The owner may have edited the note while the model worked: what is
    // written builds on the note as it is now.
    const QString afterEngine = readNow();
    const QStringList confirmed = confirmedNames(afterEngine, people);
    CallAnalysis kept = grounded(raw, turns, ownerName, people, aliases, notNames, fullName);
    kept.title = analysisOneLine(trimmedTitle(kept.title));
    // Names are written into bold labels and list lines: one line each, and
    // no asterisk that would close the label early and forge the rest.
    for (auto it = kept.speaker_names.begin(); it != kept.speaker_names.end(); ++it)
        it.value() = analysisOneLine(QString(it.value()).remove(QLatin1Char('*')));

    QStringList guesses;
    for (const QString& name : raw.participants + QStringList(raw.speaker_names.values()))
        if (firstBreathMicGuess(name, turns, ownerName, people, aliases, fullName) && !guesses.contains(name)) guesses << name;
    if (!guesses.isEmpty()) {
        guesses.sort();
        const QString joined = guesses.join(QStringLiteral(", "));
        Log::line(QStringLiteral("demoted first-breath name guess %1 for %2").arg(joined, fileName));
        CaptureJournal::append(QStringLiteral("name-first-breath-demoted"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("names"), joined}});
    }
    const QStringList demotedNames = demoted(raw, kept);

    const QString spokenLower = spoken.toLower();
    QString summary = kept.summary;
    if (importedSummary(summary, index, noteName)) {
        CaptureJournal::append(QStringLiteral("summary-imported-dropped"), {{QStringLiteral("note"), fileName}});
        Log::line(QStringLiteral("dropped index-imported summary for %1").arg(fileName));
        summary.clear();
    }
    if (!summary.isEmpty()) {
        if (const auto name = ungroundedPersonName(summary, people, spokenLower, ownerName, confirmed, aliases)) {
            CaptureJournal::append(QStringLiteral("summary-ungrounded-name"),
                                   {{QStringLiteral("note"), fileName}, {QStringLiteral("name"), *name}});
            Log::line(QStringLiteral("dropped summary naming unspoken person %1 for %2").arg(*name, fileName));
            summary.clear();
        }
    }

    std::optional<CallCommitments::Report> report;
    if (raw.commitments) {
        report = CallCommitments::ground(*raw.commitments, turns, raw.speaker_names, ownerName, people, confirmed,
                                         aliases, fullName);
        QJsonObject reasons;
        const QMap<QString, int> counts = report->reasonCounts();
        for (auto it = counts.begin(); it != counts.end(); ++it) reasons.insert(it.key(), it.value());
        CaptureJournal::append(QStringLiteral("commitments-grounded"),
                               {{QStringLiteral("note"), fileName},
                                {QStringLiteral("proposed"), report->proposed},
                                {QStringLiteral("kept"), int(report->kept.size())},
                                {QStringLiteral("dropped"), int(report->dropped.size())},
                                {QStringLiteral("reasons"), reasons}});
    }
    const QString renderedSummary =
        summary.isEmpty() ? QString() : OutsideText::forNote(SummaryReceipts::rendered(summary, kept.summary_evidence, turns));
    const QString ourConversation = turns.isEmpty() ? QString() : named(turns, kept, ownerName);

    // What a write of the note did, from the text it wrote: the same change
    // is made again on the note as it is whenever an editor saved under it.
    struct Write {
        QStringList evicted;
        bool staleDescription = false;
        bool ownerRetitled = false;
        QStringList unapplied;
    } done;
    const auto build = [&](QString note) -> std::optional<QString> {
        Write write;
        CallAnalysis ours = kept;
        // The conversation: the run's, unless the owner changed it since the
        // run took it; then the owner's, with the run's names where its
        // speakers still stand. A speaker the owner named keeps that name.
        std::optional<QString> conversation;
        const std::optional<QString> now = CallPipeline::transcriptSection(note);
        if (!turns.isEmpty()) {
            if (now.value_or(QString()).trimmed() == base) {
                conversation = ourConversation;
            } else if (now) {
                const QSet<QString> standing = speakersOf(*now);
                for (const QString& id : speakersOf(base)) {
                    if (standing.contains(id) || !ours.speaker_names.contains(id)) continue;
                    write.unapplied << QStringLiteral("the name %1 for %2").arg(ours.speaker_names.value(id), id);
                    ours.speaker_names.remove(id);
                }
                conversation = named(*now, ours, ownerName);
                if (turnsOnly(transcript) != turnsOnly(base)) write.unapplied.prepend(QStringLiteral("the transcript it worked from"));
            }
        }
        if (const auto description = Frontmatter::value(note, QStringLiteral("description"))) {
            if (importedSummary(*description, index, noteName) ||
                ungroundedPersonName(*description, people, spokenLower, ownerName, confirmed, aliases)) {
                note = Frontmatter::remove(note, {QStringLiteral("description")});
                write.staleDescription = true;
            }
        }
        const QStringList existing = NoteParser::listInline(note, QStringLiteral("participants"));
        const ParticipantMerge merge =
            mergedParticipants(ours.participants, existing, NoteParser::listInline(note, QStringLiteral("participants_auto")));
        write.evicted = merge.evicted;
        QStringList merged;
        for (const QString& name : merge.participants)
            if (!name.toLower().startsWith(QLatin1String("speaker "))) merged << name;

        QList<Frontmatter::Update> updates{{QStringLiteral("status"), QStringLiteral("analyzed")}};
        if (!merged.isEmpty()) updates.append({QStringLiteral("participants"), Frontmatter::inlineList(merged)});
        QStringList automatic;
        for (const QString& name : ours.participants)
            if (merged.contains(name)) automatic << name;
        if (!automatic.isEmpty()) {
            updates.append({QStringLiteral("participants_auto"), Frontmatter::inlineList(automatic)});
        } else {
            note = Frontmatter::remove(note, {QStringLiteral("participants_auto")});
        }
        const QMap<QString, QString> audit = namedByAudit(raw, ours.speaker_names, ownerName, fullName);
        if (!audit.isEmpty()) {
            QJsonObject object;
            for (auto it = audit.begin(); it != audit.end(); ++it) object.insert(it.key(), it.value());
            updates.append({QStringLiteral("named_by"), QString::fromUtf8(JsonWriter::compact(object))});
        } else {
            note = Frontmatter::remove(note, {QStringLiteral("named_by")});
        }
        if (!demotedNames.isEmpty()) {
            updates.append({QStringLiteral("unconfirmed_speakers"), Frontmatter::inlineList(demotedNames)});
        } else {
            note = Frontmatter::remove(note, {QStringLiteral("unconfirmed_speakers")});
        }
        note = Frontmatter::remove(note, {QStringLiteral("proposed_by")});
        if (!ours.topics.isEmpty()) updates.append({QStringLiteral("tags"), Frontmatter::inlineList(ours.topics)});
        if (!summary.isEmpty()) updates.append({QStringLiteral("description"), descriptionOf(summary)});
        const QStringList currentProjects = NoteParser::listInline(note, QStringLiteral("projects"));
        if (currentProjects.isEmpty()) {
            const ProjectChoiceInputs inputs{currentProjects, ours.project, ours.topics, merged, demotedNames, turns, ownerName};
            if (const auto project = chosenProject(inputs, projectPages(root), aliases))
                updates.append({QStringLiteral("projects"), Frontmatter::inlineList({*project})});
        }
        note = Frontmatter::upsert(note, updates);
        // A title the owner gave it while the run worked is theirs.
        write.ownerRetitled = titleOf(note) != titleAsRead;

        // The body: the title line, the summary, the commitments and the
        // conversation are the run's; whatever else the owner wrote stays
        // where it stands.
        const auto block = Frontmatter::parse(note);
        if (!ours.title.isEmpty() && block) {
            NoteSections::RunParts parts = NoteSections::RunParts::of(note.mid(block->bodyStart));
            if (const auto line = titleLine(parts.head); line && !write.ownerRetitled)
                parts.head.replace(line->first, line->second - line->first, QStringLiteral("# ") + ours.title);
            const QString commitments =
                CallCommitments::section(report ? report->kept : std::vector<CallCommitments::Kept>{}, ours.speaker_names, ownerName);
            const QString commitmentLines = commitments.mid(QStringLiteral("## Commitments\n\n").size());
            note = note.left(block->bodyStart) +
                   parts.joined(summary.isEmpty() ? std::nullopt : std::optional<QString>(renderedSummary),
                                commitments.isEmpty() ? std::nullopt : std::optional<QString>(commitmentLines),
                                conversation);
        }
        done = write;
        return note;
    };
    trail.rewrite(build);
    if (done.staleDescription) Log::line(QStringLiteral("removed stale ungrounded description from %1").arg(fileName));
    for (const QString& name : done.evicted) {
        CaptureJournal::append(QStringLiteral("participant-auto-evicted"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("name"), name}});
        Log::line(QStringLiteral("evicted app-authored participant %1 no longer supported on %2").arg(name, fileName));
    }
    if (!done.unapplied.isEmpty())
        Log::line(QStringLiteral("the owner edited the conversation of %1 while it was analysed; not applied: %2")
                      .arg(QFileInfo(trail.path()).fileName(), done.unapplied.join(QStringLiteral("; "))));

    // Named after its title, unless the owner named it, or its title line,
    // while the run worked.
    QString finalPath = trail.path();
    if (!kept.title.isEmpty() && !done.ownerRetitled && !trail.renamedByOwner()) {
        QString title = kept.title;
        for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')}) title.replace(c, QLatin1Char(' '));
        const QString current = trail.path();
        const QString target = QFileInfo(current).dir().filePath(QFileInfo(current).completeBaseName().left(15) +
                                                                 QLatin1Char(' ') + title + QStringLiteral(".md"));
        if (QDir::cleanPath(target) != QDir::cleanPath(current) && !QFileInfo::exists(target) && QFile::rename(current, target)) {
            finalPath = target;
            trail.movedTo(target);
            CallCost::noteMoved(target);
        }
    }
    rebuildAnalysisIndex(root, QFileInfo(finalPath).fileName());
    return {finalPath, done.unapplied};
}

}  // namespace CallAnalyzer
