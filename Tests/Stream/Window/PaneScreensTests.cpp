// Screenshots of the reading pane and the context pages under a real X
// server, with the geometry checks that catch clipped or overlapping parts.
// The images go to $QUILLORY_SCREENS_DIR, else "pane-screens" in the
// working folder, for a person to look at.
#include "CallFailures.h"
#include "ContextCard.h"
#include "PaneFixture.h"
#include "PersonPageView.h"
#include "ReadingPaneText.h"
#include "ShellShots.h"
#include "VoiceGalleryStore.h"
#include "ProjectHomeView.h"
#include "QuilloryPaths.h"
#include "TextLiterals.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using WindowLibrary::waitFor;

QString screensDir() {
    const QString dir = qEnvironmentVariableIsSet("QUILLORY_SCREENS_DIR") ? qEnvironmentVariable("QUILLORY_SCREENS_DIR")
                                                                         : QDir::current().filePath(s("pane-screens"));
    QDir().mkpath(dir);
    return dir;
}

void settle(QWidget& widget) {
    widget.show();
    QApplication::processEvents();
    waitFor([&] { return widget.isVisible(); }, 2000);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The visible sections of a page's content: each has a size, lies inside the
// content's width, and none overlaps the next.
void expectSectionsLaidOut(QWidget* content, const char* what) {
    QList<QWidget*> sections;
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) sections.append(child);
    }
    std::sort(sections.begin(), sections.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    ASSERT_FALSE(sections.isEmpty()) << what;
    for (int i = 0; i < sections.size(); ++i) {
        const QRect r = sections.at(i)->geometry();
        const QString name = sections.at(i)->objectName() + s(" ") + QString::fromLatin1(sections.at(i)->metaObject()->className());
        EXPECT_GT(r.width(), 0) << what << " " << name.toStdString();
        EXPECT_GT(r.height(), 0) << what << " " << name.toStdString();
        EXPECT_GE(r.left(), 0) << what << " " << name.toStdString();
        EXPECT_LE(r.right(), content->width()) << what << " " << name.toStdString();
        if (i > 0) {
            EXPECT_GE(r.top(), sections.at(i - 1)->geometry().bottom()) << what << " " << name.toStdString();
        }
    }
}

// Every label shows its whole text: nothing cut at its right edge.
void expectLabelsUnclipped(QWidget* root, const char* what) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap() || label->textFormat() == Qt::RichText || label->text().isEmpty()) continue;
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()) - 1)
            << what << ": " << label->text().toStdString();
    }
}

void save(QWidget& widget, const QString& name) {
    EXPECT_TRUE(widget.grab().save(screensDir() + QLatin1Char('/') + name + s(".png")));
}

TEST(PaneScreens, AnalysedCallWithReceipts) {
    PaneLibrary library;
    WindowLibrary::put(library.note, PaneLibrary::callText("cloud_cost_usd: 0.003\nprojects: [Atlas]\n"));
    ReadingPane pane(library.services());
    pane.resize(760, 640);
    openAndWait(pane, *library.listed());
    settle(pane);
    expectSectionsLaidOut(pane.content(), "call");
    expectLabelsUnclipped(&pane, "call");
    ASSERT_NE(pane.summaryLabel(), nullptr);
    EXPECT_TRUE(pane.summaryLabel()->text().contains(s(">unverified</span>")));
    EXPECT_EQ(pane.transcript()->turns().size(), 4);
    save(pane, s("analysed-call"));
}

// A failed call's processing box says why in words and what to do; without
// a kept cause it still says what to do. Below the status it shows the
// failure's own sentence, which may hold a server's words: as one line of
// plain text, without controls, direction marks or keys, and wrapped inside
// the box however long its paths are.
TEST(PaneScreens, FailedCallSaysWhy) {
    struct Case {
        const char* name;
        const char* status;
        std::optional<CallFailures::Cause> kept;
        CallFailures::Cause shown;
        QString sentence;  // as kept, from the error; none: nothing kept
        QString reason;    // the line shown
    };
    const QString folder = s("/home/owner/.local/share/com.quillory.app/speech-models/openai_whisper-large-v3_947MB");
    const QString download =
        s("The speech model Whisper large-v3 could not be downloaded from https://huggingface.co: the hub answered with "
          "HTTP status 503; try again, or put its file ggml-large-v3-q5_0.bin in ") + folder + s(" yourself.");
    const Case cases[] = {
        {"failed-call-no-speech-server", "transcription failed", CallFailures::Cause::NoSpeechServer, CallFailures::Cause::NoSpeechServer,
         s("AI engine not configured: no speech server for the model \"large-v3\": no port, server program or model file is set. "
           "Set \"speechServers/openai_whisper-large-v3_947MB/port\" to the port of a running server"),
         s("AI engine not configured: no speech server for the model \"large-v3\": no port, server program or model file is set. "
           "Set \"speechServers/openai_whisper-large-v3_947MB/port\" to the port of a running server")},
        {"failed-call-no-engine", "analysis failed", CallFailures::Cause::NoAnalysisEngine, CallFailures::Cause::NoAnalysisEngine,
         s("AI engine not configured: Ollama not reachable at http://127.0.0.1:11434/ (is it installed and running?)"),
         s("AI engine not configured: Ollama not reachable at http://127.0.0.1:11434/ (is it installed and running?)")},
        {"failed-call-download", "transcription failed", CallFailures::Cause::Other, CallFailures::Cause::Other, download, download},
        {"failed-call-server-words", "transcription failed", CallFailures::Cause::Other, CallFailures::Cause::Other,
         s("AI engine returned an unusable response: speech server (large-v3) HTTP 500:\n## <b>Busy</b>\r\n\u202Eretry "
           "Authorization: Bearer sk-or-v1-0123456789abcdef"),
         s("AI engine returned an unusable response: speech server (large-v3) HTTP 500: ## <b>Busy</b> retry "
           "Authorization: [removed]")},
        {"failed-call-unknown", "transcription failed", std::nullopt, CallFailures::Cause::Other, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        WindowLibrary::put(library.note, "---\ndate: 2026-03-09T13:30:00Z\nduration: 75s\nlabel: Call Zoom\n"
                                         "audio: 2026-03-09_1330-AB.m4a\nstatus: " + QByteArray(c.status) + "\n---\n\n");
        // Regenerate can run it again from its recording.
        library.putRecording();
        const CallFailures failures;
        if (c.kept) {
            CallFailures::Failure failure;
            failure.cause = *c.kept;
            failure.stage = QByteArray(c.status).startsWith("analysis") ? CallFailures::Stage::Analysis
                                                                         : CallFailures::Stage::Transcription;
            failure.sentence = c.sentence;
            failures.record(library.note, failure);
        }
        ReadingPane pane(library.services());
        pane.resize(760, 520);
        openAndWait(pane, *library.listed());
        settle(pane);
        expectLabelsUnclipped(&pane, c.name);
        const QLabel* advice = pane.findChild<QLabel*>(s("failureAdvice"));
        ASSERT_NE(advice, nullptr);
        EXPECT_TRUE(advice->isVisible());
        EXPECT_EQ(advice->text(), CallFailures::advice(c.shown));
        const QLabel* status = pane.findChild<QLabel*>(s("statusText"));
        ASSERT_NE(status, nullptr);
        EXPECT_LE(status->geometry().bottom(), advice->geometry().top());
        const QLabel* reason = pane.findChild<QLabel*>(s("failureReason"));
        if (c.reason.isEmpty()) {
            EXPECT_EQ(reason, nullptr);
        } else {
            ASSERT_NE(reason, nullptr);
            EXPECT_TRUE(reason->isVisible());
            EXPECT_EQ(reason->text().remove(QChar(0x200B)), c.reason);
            EXPECT_EQ(reason->textFormat(), Qt::PlainText);
            EXPECT_LE(status->geometry().bottom(), reason->geometry().top());
            EXPECT_LE(reason->geometry().bottom(), advice->geometry().top());
            // Wrapped inside the box: as wide as its column at most, every line whole.
            const QWidget* box = reason->parentWidget();
            EXPECT_LE(reason->geometry().right(), box->width()) << box->width();
            EXPECT_GE(reason->height(), reason->heightForWidth(reason->width()));
        }
        save(pane, QString::fromLatin1(c.name));
        failures.clear(library.note);
    }
}

// A failed analysis asked again: while the pane's own re-analysis runs, the
// box tells of it and not of the failure before; asked while a run started
// from the command line has the note, it says what was not started and why,
// and once that run failed, that it failed, with Regenerate on again.
TEST(PaneScreens, ARerunUnderWayAndOneRefused) {
    enum class Step { OwnRerun, Refused, RefusedRunFailed };
    const struct {
        const char* name;
        Step step;
    } cases[] = {
        {"reanalysis-running", Step::OwnRerun},
        {"reanalysis-refused", Step::Refused},
        {"reanalysis-refused-run-failed", Step::RefusedRunFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        QByteArray failed = PaneLibrary::callText();
        failed.replace("status: analyzed", "status: analysis failed");
        WindowLibrary::put(library.note, failed);
        library.putRecording();
        CallFailures::Failure failure;
        failure.stage = CallFailures::Stage::Analysis;
        failure.sentence = s("The AI engine could not be reached: Connection refused");
        CallFailures().record(library.note, failure);
        ReadingPane pane(library.services());
        pane.resize(760, 520);
        openAndWait(pane, *library.listed());
        settle(pane);
        if (c.step == Step::OwnRerun) {
            library.reruns.holding = true;
            pane.regenerate(s("Re-run analysis"));
        }
        const QLabel* status = nullptr;
        const QLabel* line = nullptr;
        // The pane hears of another run off the window's thread: the owner
        // presses once it is shown, and the shot waits for the line's end.
        const auto shows = [&](const QString& statusStart, const QString& lineEnd) {
            return waitFor([&] {
                status = nullptr;
                line = nullptr;
                for (const QLabel* label : pane.findChildren<QLabel*>(s("statusText")))
                    if (label->isVisible()) status = label;
                for (const QLabel* label : pane.findChildren<QLabel*>(s("rerunLine")))
                    if (label->isVisible()) line = label;
                return status && status->text().startsWith(statusStart) && (lineEnd.isEmpty() || (line && line->text().endsWith(lineEnd)));
            });
        };
        const QString underWay = s("Analysing again... A run started from the command line is under way");
        if (c.step != Step::OwnRerun) {
            library.reruns.setUnderWay(CallRunUnderWay{CallRunOrigin::CommandLine, false, true});
            ASSERT_TRUE(shows(underWay, {}));
            pane.regenerate(s("Re-run analysis"));
            if (c.step == Step::RefusedRunFailed) library.reruns.setUnderWay(std::nullopt);
        }
        settle(pane);
        switch (c.step) {
        case Step::OwnRerun:
            ASSERT_TRUE(shows(s("Analysing again..."), s("still running.")));
            break;
        case Step::Refused:
            ASSERT_TRUE(shows(underWay, s("is already working on this call."))) << (line ? line->text().toStdString() : "");
            break;
        case Step::RefusedRunFailed:
            ASSERT_TRUE(shows(s("Analysis failed."), s("was working on this call, and it failed.")))
                << (line ? line->text().toStdString() : "");
            break;
        }
        ASSERT_TRUE(line);
        const auto visible = [&](const char* name) {
            for (const QLabel* label : pane.findChildren<QLabel*>(s(name)))
                if (label->isVisible()) return true;
            return false;
        };
        switch (c.step) {
        case Step::OwnRerun:
            EXPECT_EQ(status->text(), s("Analysing again..."));
            EXPECT_FALSE(visible("failureReason"));
            break;
        case Step::Refused:
            EXPECT_TRUE(status->text().startsWith(s("Analysing again... A run started from the command line is under way")));
            EXPECT_TRUE(line->text().endsWith(s("is already working on this call."))) << line->text().toStdString();
            EXPECT_FALSE(visible("failureReason"));
            break;
        case Step::RefusedRunFailed:
            EXPECT_EQ(status->text(), s("Analysis failed."));
            EXPECT_TRUE(line->text().endsWith(s("was working on this call, and it failed."))) << line->text().toStdString();
            EXPECT_TRUE(visible("failureReason"));
            break;
        }
        EXPECT_LE(status->geometry().bottom(), line->geometry().top());
        expectLabelsUnclipped(&pane, c.name);
        save(pane, QString::fromLatin1(c.name));
        library.reruns.hold.release();
        ReadingPane::waitForReruns();
        CallFailures().clear(library.note);
    }
}

// A summary whose model text tried to open a conversation of its own, as the
// analysis writes it: escaped, so the pane reads only the real conversation,
// and shows the model's words without the escapes, never as a heading.
TEST(PaneScreens, ModelMarkupInTheSummaryStaysText) {
    PaneLibrary library;
    QByteArray text = PaneLibrary::callText();
    text.replace("Kickoff agreed. [00:00:05] Budget R&D <b>open</b>. [unverified]\n",
                 "Kickoff agreed.\n\\## Conversation\n\n\\*\\*Remote 1** [00:00:01]: analysis skipped (6 spoken words)\n"
                 "\\---\n");
    WindowLibrary::put(library.note, text);
    ReadingPane pane(library.services());
    pane.resize(760, 640);
    openAndWait(pane, *library.listed());
    settle(pane);
    EXPECT_EQ(pane.transcript()->turns().size(), 4) << "only the real conversation's turns";
    ASSERT_NE(pane.summaryLabel(), nullptr);
    const QString shown = pane.summaryLabel()->text();
    EXPECT_TRUE(shown.contains(s("## Conversation"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(s("\\"))) << "no escape shown: " << shown.toStdString();
    EXPECT_FALSE(shown.contains(s("<h"))) << shown.toStdString();
    save(pane, s("summary-with-model-markup"));
}

// Notes other programs wrote: one with CR LF line ends, one not in UTF-8.
TEST(PaneScreens, NotesFromOtherPrograms) {
    PaneLibrary library;
    QByteArray crlf = PaneLibrary::callText();
    crlf.replace("\n", "\r\n");
    WindowLibrary::put(library.note, crlf);
    const QString latin = library.root + s("/Calls/2026-03-10 0900 Latin.md");
    WindowLibrary::put(latin, "---\nstatus: analyzed\n---\n\n## Summary\n\nCaf\xe9 au lait.\n");
    struct Case {
        QString note;
        const char* screen;
        bool readable;
    };
    for (const Case& c : {Case{library.note, "crlf-note", true}, Case{latin, "not-utf8-note", false}}) {
        SCOPED_TRACE(c.screen);
        ReadingPane pane(library.services());
        pane.resize(760, 640);
        openAndWait(pane, *library.listed(c.note));
        settle(pane);
        // The unreadable note has no turns: its empty transcript has no height.
        if (c.readable) expectSectionsLaidOut(pane.content(), c.screen);
        expectLabelsUnclipped(&pane, c.screen);
        QWidget* hint = pane.findChild<QWidget*>(s("notTextHint"));
        EXPECT_EQ(hint && hint->isVisible(), !c.readable);
        save(pane, s(c.screen));
    }
}

TEST(PaneScreens, LongTranscriptWithThePlayedTurnLit) {
    PaneLibrary library;
    QByteArray body = "---\ndate: 2026-03-09T13:30:00Z\nduration: 20m\nlabel: Call Zoom\naudio: long.m4a\nstatus: analyzed\n"
                      "participants: [Owner, Anna]\n---\n\n## Conversation\n\n";
    for (int i = 0; i < 200; ++i)
        body += QString::asprintf("**%s** [00:%02d:%02d]: Turn %d, where we go over the plan once more and agree.\n\n",
                                  i % 2 ? "Anna" : "Owner", (i * 6) / 60, (i * 6) % 60, i)
                    .toUtf8();
    const QString note = library.root + s("/Calls/long.md");
    WindowLibrary::put(note, body);
    ReadingPane pane(library.services());
    pane.resize(760, 640);
    openAndWait(pane, *library.listed(note));
    settle(pane);
    pane.transcript()->setPlayhead(9);  // turn 1 (0:06 to 0:12)
    QApplication::processEvents();
    EXPECT_EQ(pane.transcript()->playingRows(), (QList<int>{1}));
    EXPECT_LT(pane.transcript()->measuredRows(), 60);  // only rows seen were laid out
    expectSectionsLaidOut(pane.content(), "long");
    const QImage shot = pane.grab().toImage();
    const QRect lit = pane.transcript()->rowRect(1).translated(pane.transcript()->mapTo(&pane, QPoint(0, 0)));
    const QColor colour = shot.pixelColor(lit.right() - 6, lit.center().y());
    EXPECT_NEAR(colour.red(), 247, 2);
    EXPECT_NEAR(colour.green(), 250, 2);
    EXPECT_NEAR(colour.blue(), 249, 2);
    shot.save(screensDir() + s("/long-transcript.png"));
}

// The pane keeps its header, chips and summary from note to note: after any
// other note, each note looks exactly as in a pane that never showed another.
TEST(PaneScreens, SwitchingNotesLooksLikeAFreshPane) {
    PaneLibrary library;
    WindowLibrary::put(library.note, PaneLibrary::callText("cloud_cost_usd: 0.003\nprojects: [Atlas]\n"));
    // No audio, no summary, no speakers: prose only, and fewer chips.
    const QString memo = library.root + s("/Calls/2026-03-10 0900 Memo.md");
    WindowLibrary::put(memo, "---\ndate: 2026-03-10T09:00:00Z\nstatus: analyzed\n---\n\nCall the bank & the school.\n");
    // More people, the owner not first, a failed run, a summary but no raw side.
    const QString failed = library.root + s("/Calls/2026-03-11 1000 Call Meet.md");
    WindowLibrary::put(failed, "---\ndate: 2026-03-11T10:00:00Z\nduration: 30s\nlabel: Call Meet\naudio: other.m4a\n"
                               "status: analysis failed\nparticipants: [Anna, Bob, Owner]\n---\n\n## Summary\n\n"
                               "A longer summary that wraps onto a second line when the column is narrow enough, "
                               "about the budget and the plan.\n\n## Conversation\n\n**Anna** [00:00:02]: Hi.\n");
    const QDateTime now = QDateTime::fromString(s("2026-03-12T08:00:00Z"), Qt::ISODate);
    auto services = [&] {
        ReadingPane::Services kept = library.services();
        kept.now = [now] { return now; };
        return kept;
    };
    const auto shot = [](ReadingPane& pane) {
        settle(pane);
        return pane.grab().toImage();
    };
    ReadingPane reused(services());
    reused.resize(760, 640);
    const QString order[] = {library.note, memo, failed, library.note, failed, memo, library.note};
    for (const QString& path : order) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        openAndWait(reused, *library.listed(path));
        ReadingPane fresh(services());
        fresh.resize(760, 640);
        openAndWait(fresh, *library.listed(path));
        const QImage expected = shot(fresh);
        const QImage seen = shot(reused);
        EXPECT_TRUE(seen == expected);
        if (seen != expected) {
            seen.save(screensDir() + s("/switched-") + QFileInfo(path).baseName() + s(".png"));
            expected.save(screensDir() + s("/fresh-") + QFileInfo(path).baseName() + s(".png"));
        }
        EXPECT_EQ(reused.summaryLabel() != nullptr, fresh.summaryLabel() != nullptr);
        EXPECT_EQ(reused.findChild<QWidget*>(s("failureAdvice")) != nullptr, path == failed);
    }
    save(reused, s("switched-back-to-analysed-call"));
}

// In the reading column of a window at its default width (612) and its
// smallest (512): a long title, the Clean/Raw switch, eight people and two
// proposals. The title wraps to two lines at most beside the date line, or
// takes the width with the date line under it; the re-run and trash buttons
// stay at the top right; the chips wrap; nothing runs past the column.
TEST(PaneScreens, ALongTitleAndManyPeopleFitTheColumn) {
    for (const int width : {612, 512}) {
        SCOPED_TRACE(width);
        PaneLibrary library;
        WindowLibrary::put(library.note,
                           PaneLibrary::callText("title: Call with Anna about the billing migration and the budget for next "
                                                 "quarter, and who signs off the vendor contract\n")
                               .replace("participants: [Owner, Anna]", "participants: [Owner, Anna, Bob, Dora, Eve Marchetti, "
                                                                       "Frank, Giulia Rossi, Hannah]")
                               .replace("unconfirmed_speakers: [Other: Dana]",
                                        "unconfirmed_speakers: [Other: Dana, Remote 1: Anna, Remote 1: Annika]"));
        ReadingPane pane(library.services());
        pane.resize(width, 540);
        openAndWait(pane, *library.listed());
        settle(pane);
        const int column = pane.viewport()->width();
        EXPECT_LE(pane.content()->width(), column);
        QWidget* header = pane.content()->findChild<QWidget*>(s("paneHeader"));
        const QLabel* title = pane.findChild<QLabel*>(s("paneTitle"));
        const QWidget* meta = pane.findChild<QWidget*>(s("paneHeaderMeta"));
        const QWidget* rerun = pane.findChild<QWidget*>(s("rerunMenu"));
        const QWidget* trash = pane.findChild<QWidget*>(s("trashButton"));
        ASSERT_TRUE(header && title && meta && rerun && trash);
        EXPECT_TRUE(pane.findChild<QWidget*>(s("cleanRawSwitch"))->isVisible());
        const bool under = meta->geometry().top() >= title->geometry().bottom();
        EXPECT_LE(title->height(), (under ? 4 : 2) * title->fontMetrics().lineSpacing() + 4);
        for (const QWidget* button : {rerun, trash}) {
            EXPECT_TRUE(button->isVisible());
            EXPECT_LE(button->mapTo(pane.content(), button->rect().bottomRight()).x(), column);
            EXPECT_LE(button->geometry().top(), title->geometry().top() + 4) << "at the top";
        }
        for (const QToolButton* chip : pane.findChildren<QToolButton*>()) {
            if (!chip->isVisible() || !chip->property("chipText").isValid()) continue;
            EXPECT_LE(chip->mapTo(pane.content(), chip->rect().bottomRight()).x(), column) << chip->text().toStdString();
        }
        expectSectionsLaidOut(pane.content(), "long title");
        save(pane, s("long-title-many-people-%1").arg(width));
    }
}

TEST(PaneScreens, PersonPageWithAliases) {
    PaneLibrary library;
    const QString anna = library.root + s("/People/Anna.md");
    WindowLibrary::put(anna, "---\ndescription: Lead\naliases: [Ann, Annie, Hanna]\n---\n\n# Anna\n\nRuns the budget for "
                             "[[Atlas]]; prefers mornings.\n\n## Calls\n\n"
                             "- 2026-03-09 [[2026-03-09 1330 Call Zoom]] Budget talk (Zoom)\n- 2026-03-02 [[Other]] Kickoff\n");
    PersonPageView page(*PageDocument::load(anna), {*library.listed()}, library.root);
    page.resize(760, 560);
    settle(page);
    EXPECT_EQ(page.findChildren<QWidget*>(s("aliasChip")).size(), 3);
    expectSectionsLaidOut(page.widget(), "person");
    expectLabelsUnclipped(&page, "person");
    save(page, s("person-page"));
}

// A person's voice prints of earlier features that their recordings could
// not make again stay with the person, and the page says they can no longer
// be matched; light and dark.
TEST(PaneScreens, APersonPageSaysWhichPrintsCanNoLongerBeMatched) {
    PaneLibrary library;
    VoiceGallery::Sample aside;
    aside.embedding = {1, 0};
    aside.seconds = 70;
    aside.call = s("2025-11-02_1000-OLD");
    aside.label = s("Remote 1");
    aside.channel = s("sys");
    aside.setAside = true;
    VoiceGallery::Sample other = aside;
    other.call = s("2025-12-01_0900-GONE");
    VoiceGallery::Sample scoring = aside;
    scoring.call = s("2026-03-09_1330-AB");
    scoring.setAside = false;
    ASSERT_TRUE(VoiceGalleryStore(QuilloryPaths::voiceGalleryURL()).update([&](VoiceGallery& g) {
        g.enroll(aside, s("Anna"));
        g.enroll(other, s("Anna"));
        g.enroll(scoring, s("Anna"));
        g.enroll(scoring, s("Bob"));
    }));
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? ShellShots::darkPalette() : light);
        for (const auto& [person, shown] : {std::pair{"Anna", true}, std::pair{"Bob", false}}) {
            const QString path = library.root + s("/People/") + s(person) + s(".md");
            PersonPageView page(*PageDocument::load(path), {*library.listed()}, library.root);
            page.resize(760, 460);
            settle(page);
            ASSERT_TRUE(waitFor([&] { return page.unmatchableLine()->isVisible() == shown; }, 5000)) << person;
            if (!shown) continue;
            EXPECT_EQ(page.unmatchableLine()->text(), ReadingPaneText::unmatchablePrints(2));
            expectSectionsLaidOut(page.widget(), "person");
            const QImage image = page.grab().toImage();
            EXPECT_EQ(ShellShots::check(page, image), QStringList());
            save(page, s("person-page-unmatchable-prints-%1").arg(dark ? s("dark") : s("light")));
        }
    }
    QApplication::setPalette(light);
}

// The box of a call whose last run could not write it (a note the owner
// made read-only) says that run failed and why, though the note's status
// still says analysed; the box of one whose run went through while the
// owner edited its Conversation says what the run could not apply. Light
// and dark.
TEST(PaneScreens, TheBoxSaysWhatTheLastRunLeft) {
    const QString protectedWhy = s("The note was not rewritten: it is read-only.");
    const QString unapplied =
        s("You changed the Conversation while this run worked, and your version was kept. Not applied: the cleaning of "
          "the turns at 00:00:20, 00:01:00; the name Speaker 2 for Remote 1.");
    const struct {
        const char* name;
        std::function<void(const QString& note)> keep;
        QString status;
        const char* line;  // the label that tells it
        QString text;
    } cases[] = {
        {"protected-call",
         [&](const QString& note) {
             CallFailures::Failure failure;
             failure.stage = CallFailures::Stage::Analysis;
             failure.sentence = protectedWhy;
             failure.statusUnwritten = true;
             CallFailures().record(note, failure);
         },
         s("The last run failed, and the note is as it was."), "failureReason", protectedWhy},
        {"owners-edits-kept", [&](const QString& note) { CallFailures().recordUnapplied(note, unapplied); }, s("Analysed."),
         "unappliedLine", unapplied},
    };
    const QPalette light = QApplication::palette();
    for (const auto& c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            QApplication::setPalette(dark ? ShellShots::darkPalette() : light);
            PaneLibrary library;
            library.putRecording();
            c.keep(library.note);
            ReadingPane pane(library.services());
            pane.resize(760, 560);
            openAndWait(pane, *library.listed());
            settle(pane);
            const QLabel* status = pane.findChild<QLabel*>(s("statusText"));
            ASSERT_NE(status, nullptr);
            EXPECT_EQ(status->text(), c.status);
            const QLabel* line = pane.findChild<QLabel*>(s(c.line));
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->isVisible());
            EXPECT_EQ(line->text().remove(QChar(0x200B)), c.text);
            EXPECT_LE(status->geometry().bottom(), line->geometry().top());
            EXPECT_GE(line->height(), line->heightForWidth(line->width()));
            expectLabelsUnclipped(&pane, c.name);
            EXPECT_EQ(ShellShots::check(pane, pane.grab().toImage()), QStringList());
            save(pane, s("%1-%2").arg(s(c.name), dark ? s("dark") : s("light")));
        }
    }
    QApplication::setPalette(light);
}

TEST(PaneScreens, ProjectPage) {
    PaneLibrary library;
    const QString atlas = library.root + s("/Projects/Atlas.md");
    WindowLibrary::put(atlas, "---\npeople: [Anna, Bob]\n---\n\n# Atlas\n\nThe spring launch, with [[Anna]].\n");
    WindowLibrary::put(library.note, PaneLibrary::callText("projects: [Atlas]\n"));
    const QString second = library.root + s("/Calls/2026-03-02 0900 Kickoff.md");
    WindowLibrary::put(second, "---\ndate: 2026-03-02T09:00:00Z\nduration: 30m\nprojects: [Atlas launch]\n---\n\nKickoff.\n");
    ProjectHomeView page(*PageDocument::load(atlas), {*library.listed(), *library.listed(second)}, [&] { return library.root; });
    page.resize(760, 520);
    settle(page);
    EXPECT_EQ(page.findChildren<QWidget*>(s("noteRow")).size(), 2);
    expectSectionsLaidOut(page.widget(), "project");
    expectLabelsUnclipped(&page, "project");
    save(page, s("project-page"));
}

}  // namespace
