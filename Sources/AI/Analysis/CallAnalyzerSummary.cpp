#include "CallAnalyzer.h"

#include "AtomicFile.h"
#include "CallPipeline.h"
#include "CaptureJournal.h"
#include "ContextIndexer.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteSections.h"
#include "NoteTrail.h"
#include "OutsideText.h"
#include "Owner.h"
#include "QuilloryError.h"
#include "SummaryReceipts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace CallAnalyzer {

namespace {

QString summaryLibraryIndex(const QString& root) {
    return AtomicFile::readText(QDir(root).filePath(QStringLiteral("INDEX.md"))).value_or(QString());
}

}  // namespace

QString readNote(const QString& notePath) {
    const auto text = AtomicFile::readText(notePath);
    if (!text) throw QuilloryError(QStringLiteral("The note %1 could not be read.").arg(QFileInfo(notePath).fileName()));
    return *text;
}

AnalysisRequest analysisRequest(const QString& notePath, const QString& transcript, const QString& root,
                                const QString& ownerName) {
    const QString note = readNote(notePath);
    return analysisRequest(note, transcript, summaryLibraryIndex(root), root, ownerName,
                           Frontmatter::value(note, QStringLiteral("label")).value_or(QString()));
}

QString replacingSummarySection(const QString& text, const QString& rawSummary) {
    const QString heading = QStringLiteral("## Summary");
    const QString summary = OutsideText::forNote(rawSummary);
    if (const qsizetype at = NoteSections::headingAt(text, heading); at >= 0) {
        const qsizetype from = at + heading.size();
        qsizetype end = text.indexOf(QLatin1String("\n## "), from);
        if (end < 0) end = text.size();
        return text.left(from) + QStringLiteral("\n\n") + summary + QLatin1Char('\n') + text.mid(end);
    }
    const QString section = QStringLiteral("## Summary\n\n") + summary + QStringLiteral("\n\n");
    for (const char* next : {"## Commitments", "## Conversation"}) {
        const qsizetype at = NoteSections::headingAt(text, QString::fromLatin1(next));
        if (at >= 0) return text.left(at) + section + text.mid(at);
    }
    return text.trimmed() + QStringLiteral("\n\n## Summary\n\n") + summary + QLatin1Char('\n');
}

bool regenerateSummary(const QString& notePath, const QString& transcript, const AIEngine& engine, const QString& root,
                       const QString& ownerName) {
    QString note = readNote(notePath);
    const QString turns = turnsOnly(transcript);
    const QString spoken = spokenText(turns);
    const int words = CallPipeline::words(spoken);
    const QString fileName = QFileInfo(notePath).fileName();
    if (words <= 24) {
        CaptureJournal::append(QStringLiteral("summary-regen-skipped"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("words"), words}});
        return false;
    }

    const QString index = summaryLibraryIndex(root);
    AnalysisRequest request = analysisRequest(note, transcript, index, root, ownerName,
                                              Frontmatter::value(note, QStringLiteral("label")).value_or(QString()));
    request.invitees.clear();
    request.eventTitle.clear();
    const CallAnalysis answer = engine.analyze(request);
    // An owner's edit made while the engine worked is kept.
    note = readNote(notePath);

    const QStringList people = peopleNames(index);
    auto dropped = [&fileName](const QString& reason) {
        CaptureJournal::append(QStringLiteral("summary-regen-dropped"),
                               {{QStringLiteral("note"), fileName}, {QStringLiteral("reason"), reason}});
        return false;
    };
    if (answer.summary.isEmpty()) return dropped(QStringLiteral("empty"));
    if (importedSummary(answer.summary, index, QFileInfo(notePath).completeBaseName()))
        return dropped(QStringLiteral("imported"));
    if (const auto name = ungroundedPersonName(answer.summary, people, spoken.toLower(), ownerName,
                                               confirmedNames(note, people), EntityPages::aliasMap(root)))
        return dropped(QStringLiteral("ungrounded: ") + *name);

    // Only the summary and its description are the rewrite's: swapped in
    // over the note as it stands, an editor's save meanwhile built on.
    const QString rendered = SummaryReceipts::rendered(answer.summary, answer.summary_evidence, turns);
    NoteTrail trail(notePath, root);
    trail.rewrite([&](const QString& text) -> std::optional<QString> {
        return Frontmatter::upsert(replacingSummarySection(text, rendered),
                                   {{QStringLiteral("description"), descriptionOf(answer.summary)}});
    });
    CaptureJournal::append(QStringLiteral("summary-regenerated"), {{QStringLiteral("note"), fileName}});
    Log::line(QStringLiteral("regenerated summary after rename for %1").arg(fileName));
    ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
    return true;
}

}  // namespace CallAnalyzer
