#include "ReadingPaneText.h"

#include "CallCost.h"
#include "Completeness.h"
#include "CountText.h"
#include "Frontmatter.h"

#include <limits>

namespace ReadingPaneText {

QString statusText(const QString& status, double ageSeconds) {
    if (Completeness::stalled(status, ageSeconds))
        return QStringLiteral("Stopped partway through, and nothing has moved it since. The recording is still on disk: "
                              "Regenerate finishes it from the audio.");
    if (status == QLatin1String("recorded")) return QStringLiteral("Recorded. Transcription has not run yet.");
    if (status == QLatin1String("transcribing")) return QStringLiteral("Transcribing...");
    if (status == QLatin1String("transcribed")) return QStringLiteral("Transcribed. Analysis pending.");
    if (status == QLatin1String("transcription failed")) return QStringLiteral("Transcription failed.");
    if (status == QLatin1String("analysis failed")) return QStringLiteral("Analysis failed.");
    return QStringLiteral("Status: ") + status;
}

namespace {
bool downloadsCallModel(const ProcessingFacts& facts) {
    return facts.downloading && facts.callModel && *facts.downloading == *facts.callModel;
}

// Its own run waits for the speech model's download, and so would a re-run,
// only to transcribe the call a second time after it.
bool waitsForModel(const ProcessingFacts& facts) {
    return facts.status == QLatin1String("recorded") && !Completeness::stalled(facts.status, facts.ageSeconds) &&
           downloadsCallModel(facts);
}

// A run the pane did not start is moving the note.
bool movedElsewhere(const ProcessingFacts& facts) { return facts.underWay && !facts.rerunOfThisNote; }

QString capitalised(QString text) {
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// Where a run under way has the note, by the status it wrote so far; before
// it wrote one, the status of the run before (a failure, say) is no news.
QString runStatusText(const ProcessingFacts& facts, bool transcribes) {
    if (facts.status == QLatin1String("recorded")) return QStringLiteral("Recorded. Its transcription is about to start.");
    if (facts.status == QLatin1String("transcribing")) return QStringLiteral("Transcribing...");
    if (facts.status == QLatin1String("transcribed")) return QStringLiteral("Transcribed. Analysing...");
    return transcribes ? QStringLiteral("Transcribing again...") : QStringLiteral("Analysing again...");
}
}  // namespace

namespace {
bool unfinished(const ProcessingFacts& facts) { return !facts.status.isEmpty() && facts.status != QLatin1String("analyzed"); }
}  // namespace

bool showsProcessingBox(const ProcessingFacts& facts) {
    return unfinished(facts) || movedElsewhere(facts) || facts.refusal || facts.failedUnwritten || facts.unapplied;
}

ProcessingBox processingBox(const ProcessingFacts& facts) {
    ProcessingBox box;
    const bool busy = facts.regenerating || movedElsewhere(facts);
    box.button = busy ? QStringLiteral("Processing...") : QStringLiteral("Regenerate");
    box.regenerate = !busy;
    // "Press Regenerate" is no advice while a run of the note is under way.
    box.advice = !facts.rerunOfThisNote && !facts.underWay;
    box.lastFailure = box.advice;
    box.status = statusText(facts.status, facts.ageSeconds);
    if (box.lastFailure && facts.failedUnwritten && !facts.status.endsWith(QLatin1String(" failed")))
        box.status = QStringLiteral("The last run failed, and the note is as it was.");
    else if (box.lastFailure && facts.unapplied && facts.status == QLatin1String("analyzed"))
        box.status = QStringLiteral("Analysed.");
    box.unapplied = box.lastFailure && facts.unapplied && !facts.failedUnwritten;
    const bool stalled = Completeness::stalled(facts.status, facts.ageSeconds);
    if (facts.rerunOfThisNote) {
        // The pane's own re-run is moving it: the line says where it stands,
        // not that it stopped or failed before.
        box.status = runStatusText(facts, facts.underWay ? facts.underWay->transcribes : facts.rerunTranscribes);
    } else if (movedElsewhere(facts)) {
        // The run under way says where the note stands, whoever started it;
        // nothing here may start a second one.
        const CallRunUnderWay& run = *facts.underWay;
        const bool onTheModel = run.transcribes && downloadsCallModel(facts) &&
                                (facts.status == QLatin1String("recorded") || facts.status == QLatin1String("transcribing"));
        box.status = runStatusText(facts, run.transcribes) + QLatin1Char(' ') +
                     (onTheModel ? QStringLiteral("%1 waits for the speech model %2 to download; Regenerate is off until it ends.")
                                       .arg(capitalised(run.who()), *facts.downloading)
                                 : QStringLiteral("%1 is under way; Regenerate is off until it ends.").arg(capitalised(run.who())));
    } else if (stalled && !facts.recordingOnDisk) {
        static const QString stopped = QStringLiteral("Stopped partway through, and nothing has moved it since. ");
        if (facts.holdsTranscript) {
            box.status = stopped + QStringLiteral("Its recording is not on disk: Regenerate finishes it from the transcript.");
        } else {
            box.status = stopped + QStringLiteral("Its recording is not on disk, so nothing can finish it.");
            box.regenerate = box.advice = false;
        }
    } else if (!facts.recordingOnDisk && !facts.holdsTranscript && !facts.rerunOfThisNote) {
        // Regenerate would transcribe it from a recording that is not there.
        box.status += QStringLiteral(" Its recording is not on disk, so Regenerate is off.");
        box.regenerate = box.advice = false;
    } else if (waitsForModel(facts)) {
        box.status = QStringLiteral("Recorded. Transcription has not run yet: it starts once the speech model %1 has "
                                    "downloaded, and Regenerate is off until then.")
                         .arg(*facts.downloading);
        box.regenerate = false;
    } else if (facts.refusal && !unfinished(facts) && !facts.failedUnwritten && !facts.unapplied) {
        // Open for a refusal's line alone: the note is done.
        box.status.clear();
    }
    return box;
}

RerunMenu rerunMenu(const ProcessingFacts& facts) {
    static const QString whole = QStringLiteral("Regenerate the analysis or the whole transcript");
    RerunMenu menu;
    menu.help = whole;
    const auto off = [&menu](const QString& help) {
        menu.enabled = menu.analysis = menu.transcribe = false;
        menu.help = help;
    };
    if (facts.regenerating) {
        off(whole + QStringLiteral(". Off while a re-run is under way."));
    } else if (facts.underWay) {
        off(whole + QStringLiteral(". Off while %1 is under way.").arg(facts.underWay->who()));
    } else if (!facts.recordingOnDisk && !facts.holdsTranscript) {
        off(QStringLiteral("Off: its recording is not on disk, and it holds no transcript to analyse again."));
    } else if (!facts.recordingOnDisk) {
        // The analysis runs on the transcript; a new transcript needs the recording.
        menu.transcribe = false;
        menu.help = QStringLiteral("Regenerate the analysis. Its recording is not on disk, so the transcript cannot be "
                                   "made again.");
        menu.transcribeHelp = QStringLiteral("Its recording is not on disk.");
    } else if (waitsForModel(facts)) {
        off(QStringLiteral("Off until the speech model %1 has downloaded: the call's transcription starts then.")
                .arg(*facts.downloading));
    }
    return menu;
}

namespace {
// The locale's short time without seconds, with its AM/PM mark where it uses one.
QString paneTextTime(const QDateTime& when, const QLocale& locale) {
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QLatin1String(":ss"));
    return locale.toString(when.toLocalTime().time(), timeFormat);
}
}  // namespace

QString rerunLine(const QString& status, const QDateTime& started, const std::optional<QDateTime>& ended,
                  bool failedBefore, const QLocale& locale) {
    const QString at = paneTextTime(started, locale);
    if (!ended) return QStringLiteral("Started again at %1, still running.").arg(at);
    const qint64 seconds = qMax<qint64>(0, started.secsTo(*ended));
    const QString took = seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : QStringLiteral("%1 min").arg(seconds / 60);
    if (status == QLatin1String("analyzed")) return QStringLiteral("Tried again at %1: done after %2.").arg(at, took);
    if (status.endsWith(QLatin1String(" failed")))
        return (failedBefore ? QStringLiteral("Tried again at %1: it failed again after %2.")
                             : QStringLiteral("Tried again at %1: it failed after %2."))
            .arg(at, took);
    return QStringLiteral("Tried again at %1: it stopped after %2 without finishing.").arg(at, took);
}

QString refusedLine(const Refusal& refusal, bool runEnded, const QString& status, const QLocale& locale) {
    const QString asked = QStringLiteral("%1, asked for at %2, was not started: %3")
                              .arg(refusal.asked, paneTextTime(refusal.at, locale), refusal.run.who());
    if (!runEnded) return asked + QStringLiteral(" is already working on this call.");
    const QString had = asked + QStringLiteral(" was working on this call");
    if (status == QLatin1String("analyzed")) return had + QStringLiteral(", and it has finished it.");
    if (status.endsWith(QLatin1String(" failed"))) return had + QStringLiteral(", and it failed.");
    return had + QStringLiteral(", and it has ended.");
}

QString breakable(const QString& text, int longest) {
    static const QChar gap(0x200B);
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const QStringList words = text.split(QLatin1Char(' '));
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QString& word = words.at(w);
        if (w > 0) out.append(QLatin1Char(' '));
        if (word.size() <= longest) {
            out.append(word);
            continue;
        }
        int run = 0;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            // Never between the halves of a surrogate pair.
            if (run >= longest && !c.isLowSurrogate()) {
                out.append(gap);
                run = 0;
            }
            out.append(c);
            ++run;
            if (c == QLatin1Char('/') && i + 1 < word.size()) {
                out.append(gap);
                run = 0;
            }
        }
    }
    return out;
}

DateLine dateLine(const StreamNote& note, const QLocale& locale) {
    static const QString separator = QStringLiteral(" \u00B7 ");
    DateLine line;
    line.text = locale.toString(note.date.toLocalTime(), QStringLiteral("MMM d, ")) + paneTextTime(note.date, locale);
    // A note without a length (a dictation, an old note) ends at its time.
    if (!note.durationText.isEmpty()) line.text += separator + note.durationText;
    const auto cost = CallCost::display(note.cloudCostUSD.isEmpty() ? std::nullopt : std::optional<QString>(note.cloudCostUSD));
    if (cost) {
        line.text += separator + *cost;
        line.help = QStringLiteral("Cloud spend on this call (analysis and transcription), not counting shadow comparison runs");
    }
    return line;
}

QList<ProsePiece> prosePieces(const QString& prose) {
    QList<ProsePiece> pieces;
    QStringList text;
    const auto flush = [&] {
        const QString joined = text.join(QLatin1Char('\n')).trimmed();
        if (!joined.isEmpty()) pieces.append({joined, std::nullopt});
        text.clear();
    };
    for (QStringView line : Frontmatter::lines(prose)) {
        if (const auto audio = NoteBody::audioLinkName(line.toString())) {
            flush();
            pieces.append({QString(), *audio});
        } else {
            text.append(line.toString());
        }
    }
    flush();
    return pieces;
}

bool isPlaying(const QList<std::optional<double>>& starts, int index, double playhead) {
    if (playhead <= 0 || index < 0 || index >= starts.size() || !starts.at(index)) return false;
    if (*starts.at(index) > playhead) return false;
    double end = std::numeric_limits<double>::infinity();
    for (int later = index + 1; later < starts.size(); ++later) {
        if (starts.at(later)) {
            end = *starts.at(later);
            break;
        }
    }
    return playhead < end;
}

QList<int> playingRows(const QList<std::optional<double>>& starts, double playhead) {
    QList<int> rows;
    if (playhead <= 0) return rows;
    // One pass: each timed turn ends where the next timed turn starts.
    int previous = -1;
    for (int i = 0; i <= starts.size(); ++i) {
        if (i < starts.size() && !starts.at(i)) continue;
        if (previous >= 0) {
            const double end = i < starts.size() ? *starts.at(i) : std::numeric_limits<double>::infinity();
            if (*starts.at(previous) <= playhead && playhead < end) rows.append(previous);
        }
        previous = i;
    }
    return rows;
}

QStringList unassignedSpeakers(const QList<NoteBody::Turn>& turns, const QStringList& participants) {
    QStringList out;
    for (const NoteBody::Turn& turn : turns) {
        if (!participants.contains(turn.speaker) && !out.contains(turn.speaker)) out.append(turn.speaker);
    }
    return out;
}

QStringList renameTargets(const QStringList& participants, const QStringList& unassigned, const QStringList& people,
                          const QString& excluding) {
    QStringList out;
    for (const QStringList* list : {&participants, &unassigned, &people}) {
        for (const QString& name : *list) {
            if (name != excluding && !out.contains(name)) out.append(name);
        }
    }
    return out;
}

QString menuText(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString typedName(const QString& text) {
    return Frontmatter::trimBlanks(Frontmatter::singleLine(Frontmatter::trimBlanks(text)));
}

QString proposalChipText(const QString& id, const QStringList& names) {
    const QString joined = names.join(QLatin1String(" / ")) + QLatin1Char('?');
    return id == QLatin1String("Other") ? joined : id + QLatin1String(": ") + joined;
}

QString proposalHelp(const QString& id, const QStringList& names) {
    if (id == QLatin1String("Other"))
        return QStringLiteral("The analysis thinks this person was on the call, but the transcript never separated their "
                              "voice; confirming adds them as a participant");
    if (names.size() <= 1)
        return QStringLiteral("The analysis suggests this speaker's name but could not prove it; only your click binds it");
    return QStringLiteral("The analysis could not tell which of these %1 is; confirm the right one or dismiss the ones "
                          "it is not")
        .arg(id);
}

QList<ProposalItem> proposalMenu(const QString& id, const QStringList& names) {
    using Kind = ProposalItem::Kind;
    const bool other = id == QLatin1String("Other");
    const bool choice = names.size() > 1;
    QList<ProposalItem> items;
    if (choice)
        items.append({Kind::Title, other ? QStringLiteral("Possibly also on this call:") : id + QLatin1String(" is one of these:"), {}});
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        if (choice && i > 0) items.append({Kind::Divider, {}, {}});
        items.append({Kind::Confirm,
                      other ? QStringLiteral("Confirm: %1 was on this call").arg(name)
                            : QStringLiteral("Confirm: %1 is %2").arg(id, name),
                      name});
        items.append({Kind::Dismiss, choice ? QStringLiteral("Dismiss ") + name : QStringLiteral("Dismiss suggestion"), name});
    }
    return items;
}

QString promptTitle(PromptKind kind, const QString& from) {
    switch (kind) {
    case PromptKind::NewProject: return QStringLiteral("New project");
    case PromptKind::AddPerson: return QStringLiteral("Add person");
    case PromptKind::RenameToNewPerson: return QStringLiteral("Rename %1 to a new person").arg(from);
    }
    return {};
}

QString monthDay(const QDateTime& date, const QLocale& locale) { return locale.toString(date, QStringLiteral("MMM d")); }

QString projectSummary(const QList<StreamNote>& linked, const QLocale& locale) {
    QString text = CountText::of(linked.size(), QStringLiteral("note"), QStringLiteral("notes"));
    if (!linked.isEmpty()) {
        const StreamNote& latest = linked.front();
        text += QStringLiteral(" \u00B7 last ") +
                (latest.kind == NoteKind::Call ? QLatin1String("call") : QLatin1String("note")) + QLatin1Char(' ') +
                monthDay(latest.date, locale);
    }
    return text;
}

QString mergeTitle(const QString& name, const QString& target) {
    return QStringLiteral("Merge %1 into %2?").arg(name, target);
}

QString unmatchablePrints(int count) {
    if (count < 1) return {};
    if (count == 1)
        return QStringLiteral("1 voice print can no longer be matched: it was made by earlier voice features, and its "
                              "recording could not make it again.");
    return QStringLiteral("%1 voice prints can no longer be matched: they were made by earlier voice features, and "
                          "their recordings could not make them again.")
        .arg(count);
}

QString mergeMessage(const QString& name, int noteCount) {
    return QStringLiteral("%1's page is deleted, %2 note%3 renamed.")
        .arg(name)
        .arg(noteCount)
        .arg(noteCount == 1 ? QString() : QStringLiteral("s"));
}

int mergeNoteCount(const QList<StreamNote>& notes, const QString& name) {
    return int(std::count_if(notes.cbegin(), notes.cend(), [&name](const StreamNote& note) {
        return std::any_of(note.participants.cbegin(), note.participants.cend(), [&name](const QString& p) {
            return p.compare(name, Qt::CaseInsensitive) == 0;
        });
    }));
}

QStringList addingAlias(const QStringList& current, const QString& typed) {
    const QString alias = Frontmatter::trimBlanks(typed);
    if (alias.isEmpty()) return current;
    return current + QStringList{alias};
}

QStringList removingAlias(const QStringList& current, const QString& alias) {
    QStringList out;
    for (const QString& entry : current)
        if (entry != alias) out.append(entry);
    return out;
}

}  // namespace ReadingPaneText
