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
#include "OutsideText.h"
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

QString analyze(const QString& notePath, const QString& transcript, const AIEngine& engine, const QString& root,
                const QString& ownerName) {
    QString note = readNote(notePath);
    const QString turns = turnsOnly(transcript);
    const QString spoken = spokenText(turns);
    const int words = CallPipeline::words(spoken);
    const QString fileName = QFileInfo(notePath).fileName();
    const QString noteName = QFileInfo(notePath).completeBaseName();

    if (words <= 24) {
        AtomicFile::replaceText(notePath, Frontmatter::upsert(note, {{QStringLiteral("status"), QStringLiteral("analyzed")}}));
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
        Log::line(QStringLiteral("analysis skipped for %1 (%2 spoken words)").arg(fileName).arg(words));
        CaptureJournal::append(QStringLiteral("analysis-skipped-empty"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("words"), words}});
        return notePath;
    }

    const QString index = AtomicFile::readText(QDir(root).filePath(QStringLiteral("INDEX.md"))).value_or(QString());
    const QStringList people = peopleNames(index);
    const AliasMap aliases = EntityPages::aliasMap(root);
    const QSet<QString> notNames = EntityPages::notNames(root);
    const QString fullName = Owner::fullName();

    const AnalysisRequest request = analysisRequest(
        note, transcript, index, root, ownerName, Frontmatter::value(note, QStringLiteral("label")).value_or(QString()));
    const CallAnalysis raw = canonicalized(engine.analyze(request), aliases);
    // The owner may have edited the note while the model worked: what is
    // written builds on the note as it is now.
    note = readNote(notePath);
    const QString edited = note;
    const QStringList confirmed = confirmedNames(note, people);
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
    if (const auto description = Frontmatter::value(note, QStringLiteral("description"))) {
        if (importedSummary(*description, index, noteName) ||
            ungroundedPersonName(*description, people, spokenLower, ownerName, confirmed, aliases)) {
            note = Frontmatter::remove(note, {QStringLiteral("description")});
            Log::line(QStringLiteral("removed stale ungrounded description from %1").arg(fileName));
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

    const QStringList existing = NoteParser::listInline(note, QStringLiteral("participants"));
    const ParticipantMerge merge =
        mergedParticipants(kept.participants, existing, NoteParser::listInline(note, QStringLiteral("participants_auto")));
    for (const QString& name : merge.evicted) {
        CaptureJournal::append(QStringLiteral("participant-auto-evicted"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("name"), name}});
        Log::line(QStringLiteral("evicted app-authored participant %1 no longer supported on %2").arg(name, fileName));
    }
    QStringList merged;
    for (const QString& name : merge.participants)
        if (!name.toLower().startsWith(QLatin1String("speaker "))) merged << name;

    QList<Frontmatter::Update> updates{{QStringLiteral("status"), QStringLiteral("analyzed")}};
    if (!merged.isEmpty()) updates.append({QStringLiteral("participants"), Frontmatter::inlineList(merged)});
    QStringList automatic;
    for (const QString& name : kept.participants)
        if (merged.contains(name)) automatic << name;
    if (!automatic.isEmpty()) {
        updates.append({QStringLiteral("participants_auto"), Frontmatter::inlineList(automatic)});
    } else {
        note = Frontmatter::remove(note, {QStringLiteral("participants_auto")});
    }
    const QMap<QString, QString> audit = namedByAudit(raw, kept.speaker_names, ownerName, fullName);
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
    if (!kept.topics.isEmpty()) updates.append({QStringLiteral("tags"), Frontmatter::inlineList(kept.topics)});
    if (!summary.isEmpty()) {
        updates.append({QStringLiteral("description"), descriptionOf(summary)});
    }
    const QStringList currentProjects = NoteParser::listInline(edited, QStringLiteral("projects"));
    if (currentProjects.isEmpty()) {
        const ProjectChoiceInputs inputs{currentProjects, kept.project, kept.topics, merged, demotedNames, turns, ownerName};
        if (const auto project = chosenProject(inputs, projectPages(root), aliases))
            updates.append({QStringLiteral("projects"), Frontmatter::inlineList({*project})});
    }
    note = Frontmatter::upsert(note, updates);

    const auto block = Frontmatter::parse(note);
    if (!kept.title.isEmpty() && block) {
        QString body = note.mid(block->bodyStart);
        // The owner's own sections after the conversation stay after it.
        QString ownSections;
        if (const auto conversation = NoteSections::content(body, u"## Conversation"))
            ownSections = body.mid(conversation->end).trimmed();
        const qsizetype titleAt = body.startsWith(QLatin1String("# ")) ? 0 : body.indexOf(QLatin1String("\n# ")) + 1;
        if (titleAt >= 0 && body.mid(titleAt).startsWith(QLatin1String("# "))) {
            qsizetype end = body.indexOf(QLatin1Char('\n'), titleAt);
            if (end < 0) end = body.size();
            body.replace(titleAt, end - titleAt, QStringLiteral("# ") + kept.title);
        }
        for (const char* heading : {"## Summary", "## Commitments", "## Conversation"}) {
            const qsizetype at = NoteSections::headingAt(body, QString::fromLatin1(heading));
            if (at >= 0) body = body.left(at).trimmed();
        }
        if (!summary.isEmpty())
            body += QStringLiteral("\n\n## Summary\n\n") +
                    OutsideText::forNote(SummaryReceipts::rendered(summary, kept.summary_evidence, turns)) + QLatin1Char('\n');
        const QString commitments =
            CallCommitments::section(report ? report->kept : std::vector<CallCommitments::Kept>{}, kept.speaker_names, ownerName);
        if (!commitments.isEmpty())
            body += (body.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n")) + commitments +
                    QLatin1Char('\n');
        if (!turns.isEmpty())
            body += QStringLiteral("\n## Conversation\n\n") + named(turns, kept, ownerName) + QLatin1Char('\n');
        if (!ownSections.isEmpty()) body += QLatin1Char('\n') + ownSections + QLatin1Char('\n');
        note = note.left(block->bodyStart) + body;
    }
    AtomicFile::replaceText(notePath, note);

    QString finalPath = notePath;
    if (!kept.title.isEmpty()) {
        QString title = kept.title;
        for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')}) title.replace(c, QLatin1Char(' '));
        const QString target = QFileInfo(notePath).dir().filePath(noteName.left(15) + QLatin1Char(' ') + title +
                                                                   QStringLiteral(".md"));
        if (QDir::cleanPath(target) != QDir::cleanPath(notePath) && !QFileInfo::exists(target) && QFile::rename(notePath, target)) {
            finalPath = target;
            CallCost::noteMoved(target);
        }
    }
    rebuildAnalysisIndex(root, QFileInfo(finalPath).fileName());
    return finalPath;
}

}  // namespace CallAnalyzer
