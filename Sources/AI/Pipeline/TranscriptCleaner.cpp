#include "TranscriptCleaner.h"

#include "AnalysisEngineChoice.h"
#include "AtomicFile.h"
#include "CallPipeline.h"
#include "CaptureJournal.h"
#include "Env.h"
#include "Frontmatter.h"
#include "KnownNames.h"
#include "NoteSections.h"
#include "NoteTrail.h"
#include "OutsideText.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace TranscriptCleaner {

QString Report::status() const {
    if (unavailable == 0) return QStringLiteral("clean");
    if (cleaned + unchanged + rejected >= 1) return QStringLiteral("partial");
    return QStringLiteral("raw");
}

const QSet<QString>& hesitations() {
    static const QSet<QString> words{QStringLiteral("um"),  QStringLiteral("uh"),  QStringLiteral("uhm"),
                                     QStringLiteral("umm"), QStringLiteral("uhh"), QStringLiteral("ah"),
                                     QStringLiteral("er"),  QStringLiteral("erm"), QStringLiteral("hmm"),
                                     QStringLiteral("mm"),  QStringLiteral("mhm"), QStringLiteral("yyy"),
                                     QStringLiteral("eee")};
    return words;
}

std::optional<Line> parseTurn(const QString& line) {
    if (!line.startsWith(QStringLiteral("**")) || line.size() <= 4) return std::nullopt;
    const qsizetype close = line.indexOf(QStringLiteral("**"), 2);
    if (close < 0) return std::nullopt;
    const QString label = line.mid(2, close - 2);
    qsizetype end = close + 2;
    const QString after = line.mid(end);
    const bool bracketed = after.startsWith(QStringLiteral(" ["));
    if (!label.endsWith(QLatin1Char(':')) && !bracketed) return std::nullopt;
    if (bracketed) {
        const qsizetype bracket = line.indexOf(QLatin1Char(']'), end);
        if (bracket >= 0) end = bracket + 1;
    }
    if (end < line.size() && line.at(end) == QLatin1Char(':')) ++end;
    while (end < line.size() && line.at(end) == QLatin1Char(' ')) ++end;
    const QString text = line.mid(end);
    if (text.isEmpty()) return std::nullopt;
    return Line{line.left(end), text};
}

static QString transcriptNorm(const QString& word) {
    QString out;
    for (const QChar c : word.toLower())
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) out += c;
    return out;
}

QString stripFillers(const QString& text) {
    QStringList kept;
    QString lastNorm;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString norm = transcriptNorm(word);
        if (hesitations().contains(norm)) continue;
        if (!norm.isEmpty() && !kept.isEmpty() && norm == lastNorm) {
            kept.last() = word;
            continue;
        }
        kept << word;
        lastNorm = norm;
    }
    return kept.join(QLatin1Char(' '));
}

int wordCount(const QString& text) { return int(text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size()); }

std::pair<QString, Report> clean(const QString& section, const Cleaner& cleaner) {
    Report report;
    QStringList out;
    for (const QString& line : section.split(QLatin1Char('\n'))) {
        const auto turn = parseTurn(line);
        if (!turn) {
            out << line;
            continue;
        }
        ++report.turns;
        report.rawWords += wordCount(turn->text);
        const QString stripped = stripFillers(turn->text);
        QString final = stripped;
        if (wordCount(stripped) > 3) {
            const DictationCleanup::Outcome outcome = cleaner(stripped);
            using K = DictationCleanup::Outcome::Kind;
            switch (outcome.kind) {
            // The model's text stays one turn line, whatever it holds.
            case K::Cleaned: final = OutsideText::oneLine(outcome.text); break;
            case K::Unchanged: ++report.unchanged; break;
            case K::Rejected: ++report.rejected; break;
            case K::Unavailable: ++report.unavailable; break;
            }
            if (final != turn->text) ++report.cleaned;
        } else {
            ++report.skipped;
        }
        report.cleanWords += wordCount(final);
        out << turn->prefix + final;
    }
    return {out.join(QLatin1Char('\n')), report};
}

Cleaner ollamaCleaner(const QStringList& names) {
    return [names](const QString& turn) {
        return DictationCleanup::cleanOutcome(turn, std::optional<std::optional<QString>>(std::optional<QString>()), names,
                                              std::chrono::seconds(45), true, 0.5);
    };
}

Cleaner openrouterCleaner(const QStringList& names) {
    const QString system = DictationCleanup::composedPrompt(QuilloryConfig::cleanupPrompt(), std::nullopt, names);
    const QString model = AnalysisEngineChoice::cleanupModel(Env::process());
    return [system, model](const QString& turn) {
        OpenRouterClient client;
        client.timeout = 60;
        return DictationCleanup::openrouterOutcome(turn, system, CloudStage::transcriptCleanup, model, client, true, 0.5)
            .outcome;
    };
}

Cleaner productionCleaner(const QStringList& names, CleanupEngine::Value engine) {
    return engine == CleanupEngine::OpenRouter ? openrouterCleaner(names) : ollamaCleaner(names);
}

// The note with its conversation section replaced; the owner's sections
// after it stay.
static QString transcriptReplaced(const QString& note, const QString& conversation) {
    static const QString heading = QStringLiteral("## Conversation");
    const qsizetype at = NoteSections::conversationAt(note);
    const qsizetype from = at + heading.size();
    qsizetype end = note.indexOf(QStringLiteral("\n## "), from);
    QString tail;
    if (end >= 0) tail = QStringLiteral("\n") + note.mid(end + 1);
    return note.left(from) + QStringLiteral("\n\n") + conversation + QStringLiteral("\n") + tail;
}

std::optional<Run> run(const QString& notePath, const QString& root, const std::optional<Cleaner>& given) {
    NoteTrail trail(notePath, root);
    const auto note = trail.read();
    if (!note) return std::nullopt;
    const auto conversation = CallPipeline::transcriptSection(*note);
    if (!conversation) return std::nullopt;
    const auto audio = Frontmatter::value(*note, QStringLiteral("audio"));
    if (!audio || audio->isEmpty()) return std::nullopt;
    const QString side = QuilloryPaths::rawTranscriptURL(*audio);
    if (!Frontmatter::value(*note, QStringLiteral("cleanup")) || !QFileInfo::exists(side)) {
        try {
            AtomicFile::writeText(side, QStringLiteral("# Raw transcript of ") + QFileInfo(trail.path()).fileName() +
                                            QStringLiteral("\n\n") + *conversation + QStringLiteral("\n"));
        } catch (const std::exception&) {
        }
    }
    const QStringList names = DictationCleanup::knownNames(root);
    const Cleaner cleaner =
        given ? *given : productionCleaner(names, CleanupEngine::current(Env::process(), Settings::standard()));
    auto [cleaned, report] = clean(*conversation, cleaner);

    // The owner may have renamed speakers, edited or moved the note while the
    // turns were cleaned: the cleaning goes onto the note as it is then.
    Run result{*conversation, report, {}, {}};
    bool held = true;
    try {
        trail.rewrite([&](const QString& text) -> std::optional<QString> {
            const auto current = CallPipeline::transcriptSection(text);
            held = current.has_value();
            if (!current) return std::nullopt;
            const CallPipeline::ConversationMerge merged = CallPipeline::mergedConversation(*conversation, cleaned, *current);
            result = Run{merged.text, report, {}, merged.unapplied};
            QString updated = transcriptReplaced(text, merged.text);
            try {
                updated = Frontmatter::upsert(updated, {{QStringLiteral("cleanup"), report.status()}});
            } catch (const std::exception&) {
            }
            return updated;
        });
    } catch (const AtomicFile::Gone&) {
        return Run{*conversation, report, QStringLiteral("the note was moved or removed meanwhile"), {}};
    } catch (const std::exception& error) {
        const std::optional<QString> now = trail.read();
        result.conversation = (now ? CallPipeline::transcriptSection(*now) : std::nullopt).value_or(*conversation);
        result.notWritten = QString::fromUtf8(error.what());
        result.unapplied.clear();
    }
    if (!held) return Run{*conversation, report, QStringLiteral("the note no longer holds a conversation"), {}};
    CaptureJournal::append(QStringLiteral("transcript-cleaned"),
                           {{QStringLiteral("note"), QFileInfo(trail.path()).fileName()},
                            {QStringLiteral("status"), report.status()},
                            {QStringLiteral("turns"), report.turns},
                            {QStringLiteral("cleaned"), report.cleaned},
                            {QStringLiteral("unchanged"), report.unchanged},
                            {QStringLiteral("rejected"), report.rejected},
                            {QStringLiteral("unavailable"), report.unavailable},
                            {QStringLiteral("skipped"), report.skipped},
                            {QStringLiteral("rawWords"), report.rawWords},
                            {QStringLiteral("cleanWords"), report.cleanWords}});
    return result;
}

}  // namespace TranscriptCleaner
