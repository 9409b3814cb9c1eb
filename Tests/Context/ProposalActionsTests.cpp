#include "EditFixture.h"
#include "LibraryFixture.h"
#include "NoteEditor.h"
#include "Owner.h"
#include "ProposalActions.h"
#include "ProposalNotices.h"
#include "Settings.h"
#include "SummaryRegeneration.h"

#include "TextLiterals.h"

#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <mutex>

namespace {


class RecordingPipeline : public SummaryRegeneration {
public:
    struct Request {
        QString notePath, root, owner;
        std::chrono::milliseconds debounce;
        bool operator==(const Request&) const = default;
    };
    void scheduleSummaryRegeneration(const QString& notePath, const QString& root, const QString& ownerName,
                                     std::chrono::milliseconds debounce) override {
        std::lock_guard lock(mutex);
        requests.append({notePath, root, ownerName, debounce});
    }
    std::mutex mutex;
    QList<Request> requests;
};

TEST(ProposalActionsApply, ConfirmQueuesOneRerunDismissAndFailuresNone) {
    struct Case {
        const char* name;
        ProposalDecision decision;
        const char* id;
        const char* proposed;
        bool moveNoteAway;
        bool returns;
        int reruns;
    };
    const Case cases[] = {
        {"confirm", ProposalDecision::Confirm, "Speaker 2", "Anna", false, true, 1},
        {"confirm other", ProposalDecision::Confirm, "Other", "Dana", false, true, 1},
        {"dismiss", ProposalDecision::Dismiss, "Speaker 2", "Anna", false, false, 0},
        {"dismiss last", ProposalDecision::Dismiss, "Speaker 3", "Carl", false, false, 0},
        {"confirm a note moved away", ProposalDecision::Confirm, "Speaker 2", "Anna", true, false, 0},
    };
    for (const Case& c : cases) {
        EditLibrary library;
        if (c.moveNoteAway) QFile::rename(library.note, library.note + s(".moved"));
        QStringList reruns;
        const auto rerun = [&](const QString& path) { reruns.append(path); };
        if (c.moveNoteAway) {
            EXPECT_THROW(ProposalActions::apply(c.decision, library.note, s(c.id), s(c.proposed), library.root, rerun),
                         NoteEditor::EditError);
        } else {
            EXPECT_EQ(ProposalActions::apply(c.decision, library.note, s(c.id), s(c.proposed), library.root, rerun),
                      c.returns)
                << c.name;
        }
        EXPECT_EQ(reruns, QStringList(QList<QString>(c.reruns, library.note))) << c.name;
    }
}

// The default action hands the note to the registered pipeline with the
// library root, the owner's first name and a ten-second debounce; the live
// voice memory hears of the confirmation.
TEST(ProposalActionsApply, DefaultRerunReachesThePipelineOnce) {
    EditLibrary library;
    Settings::standard().set(s("contextRoot"), library.root);
    RecordingPipeline pipeline;
    RecordingVoiceLearning voice;
    SummaryRegeneration::setShared(&pipeline);
    VoiceLearning::setLive(&voice);
    const QString before = LibraryFixture::read(library.note);

    EXPECT_TRUE(ProposalActions::apply(ProposalDecision::Confirm, library.note, s("Speaker 2"), s("Anna"), library.root));
    EXPECT_FALSE(ProposalActions::apply(ProposalDecision::Dismiss, library.note, s("Speaker 3"), s("Carl"), library.root));
    QThreadPool::globalInstance()->waitForDone();
    SummaryRegeneration::setShared(nullptr);
    VoiceLearning::setLive(nullptr);

    EXPECT_EQ(pipeline.requests, QList<RecordingPipeline::Request>(
                                     {{library.note, library.root, Owner::name(), std::chrono::seconds(10)}}));
    ASSERT_EQ(voice.calls.size(), 2);
    EXPECT_EQ(voice.calls[0], (RecordingVoiceLearning::Call{s("named"), library.note, before, s("Speaker 2"), s("Anna"),
                                                            s("owner-confirmed")}));
    EXPECT_EQ(voice.calls[1].kind, s("dismissed"));
}

TEST(ProposalActionsNotice, CarriesTheNotePath) {
    EXPECT_STREQ(ProposalActions::decidedElsewhereName, "com.quillory.app.ProposalDecidedElsewhere");
    QStringList heard;
    const auto connection = QObject::connect(ProposalNotices::instance(), &ProposalNotices::decidedElsewhere,
                                             [&](const QString& path) { heard.append(path); });
    ProposalActions::postDecidedElsewhere(s("/lib/Calls/a.md"));
    QObject::disconnect(connection);
    EXPECT_EQ(heard, QStringList({s("/lib/Calls/a.md")}));
}

}  // namespace
