#pragma once

#include "CallReruns.h"
#include "Log.h"
#include "NoteParser.h"
#include "QuilloryPaths.h"
#include "ReadingPane.h"
#include "TempHome.h"
#include "WindowFakes.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QCoreApplication>
#include <atomic>

// The call pipeline's re-runs, recorded; a run can be held until released.
class FakeCallReruns : public CallReruns {
public:
    QMutex mutex;
    QStringList calls;  // "regenerate", "retranscribe -", "retranscribe en", "summary <file>"
    QSet<QString> pending;
    QSemaphore hold{0};
    std::atomic<bool> holding{false};
    std::atomic<int> finished{0};
    QString movedTo;  // where a re-run says the note lies afterwards

    QString regenerate(const QString& notePath, const QString&, const QString&) override {
        record(QStringLiteral("regenerate"));
        return finish(notePath);
    }
    QString retranscribe(const QString& notePath, const QString&, const QString&,
                         const std::optional<QString>& language) override {
        record(QStringLiteral("retranscribe ") + language.value_or(QStringLiteral("-")));
        return finish(notePath);
    }
    void scheduleSummaryRegeneration(const QString& notePath, const QString&, const QString&,
                                     std::chrono::milliseconds debounce) override {
        record(QStringLiteral("summary %1 %2").arg(QFileInfo(notePath).fileName()).arg(debounce.count()));
    }
    bool isSummaryRegenPending(const QString& notePath) override { return pending.contains(notePath); }
    // The run under way it answers with; how often it was asked, and whether
    // once on the window's thread.
    std::optional<CallRunUnderWay> runUnderWay(const QString&, const QString&, QString* left) const override {
        QMutexLocker lock(&askMutex);
        ++asks;
        askedOnWindowThread = askedOnWindowThread || QThread::currentThread() == qApp->thread();
        if (left) *left = underWay ? QString() : leftBy;
        return underWay;
    }
    // From now on, and told as the real runs tell it; with none, the id of
    // the run a killed process left the note in.
    void setUnderWay(std::optional<CallRunUnderWay> run, const QString& left = {}) {
        {
            QMutexLocker lock(&askMutex);
            underWay = run;
            leftBy = left;
        }
        emit runsUnderWayChanged();
    }
    int asked() const {
        QMutexLocker lock(&askMutex);
        return asks;
    }
    bool askedOnTheWindowsThread() const {
        QMutexLocker lock(&askMutex);
        return askedOnWindowThread;
    }
    QStringList recorded() {
        QMutexLocker lock(&mutex);
        return calls;
    }
    int summaries() {
        QMutexLocker lock(&mutex);
        return int(std::count_if(calls.cbegin(), calls.cend(), [](const QString& c) { return c.startsWith("summary"); }));
    }

private:
    mutable QMutex askMutex;
    std::optional<CallRunUnderWay> underWay;
    QString leftBy;
    mutable int asks = 0;
    mutable bool askedOnWindowThread = false;

    void record(const QString& call) {
        QMutexLocker lock(&mutex);
        calls.append(call);
    }
    QString finish(const QString& notePath) {
        if (holding) hold.acquire();
        ++finished;
        return movedTo.isEmpty() ? notePath : movedTo;
    }
};

// Log lines of the process, kept for one test.
struct PaneLog {
    static QStringList& lines() {
        static QStringList kept;
        return kept;
    }
    PaneLog() {
        lines().clear();
        Log::setSink([](const QString& line) {
            if (!line.startsWith(QLatin1String("Quillory: stream scanned"))) lines().append(line);
        });
    }
    ~PaneLog() { Log::setSink(nullptr); }
};

// A library with one analysed call: the owner and Anna, "Remote 1" unnamed,
// a proposal for "Other", a summary with receipts, and People and Projects pages.
struct PaneLibrary {
    TempHome home;
    QString root;
    QString note;
    QString raw;
    FakeCallReruns reruns;

    static QByteArray callText(const QByteArray& extra = {}) {
        return "---\n"
               "date: 2026-03-09T13:30:00Z\n"
               "duration: 75s\n"
               "label: Call Zoom\n"
               "audio: 2026-03-09_1330-AB.m4a\n"
               "status: analyzed\n"
               "participants: [Owner, Anna]\n"
               "unconfirmed_speakers: [Other: Dana]\n" +
               extra +
               "---\n\n"
               "## Summary\n\n"
               "Kickoff agreed. [00:00:05] Budget R&D <b>open</b>. [unverified]\n\n"
               "## Conversation\n\n"
               "**Owner** [00:00:05]: Hello there.\n\n"
               "**Remote 1** [00:00:20]: Hi, budget first.\n\n"
               "**Anna** [00:00:45]: The budget is open.\n\n"
               "**Remote 1** [00:01:00]: Agreed.\n";
    }

    PaneLibrary() : root(home.path() + QStringLiteral("/Library")) {
        note = root + QStringLiteral("/Calls/2026-03-09 1330 Call Zoom.md");
        WindowLibrary::put(note, callText());
        WindowLibrary::put(root + "/People/Anna.md", "---\ndescription:\naliases: [Ann]\n---\n\n# Anna\n");
        WindowLibrary::put(root + "/People/Bob.md", "---\ndescription:\naliases: []\n---\n\n# Bob\n");
        WindowLibrary::put(root + "/Projects/Atlas.md", "---\nstatus: active\n---\n\n# Atlas\n");
        raw = QuilloryPaths::rawTranscriptURL(QStringLiteral("2026-03-09_1330-AB.m4a"));
        WindowLibrary::put(raw, "# Raw transcript of 2026-03-09 1330 Call Zoom.md\n\n**Owner** [00:00:05]: Hello there um.\n\n"
                                "**Remote 1** [00:00:20]: Hi uh budget first.\n");
    }

    ReadingPane::Services services(std::function<NoteBody(const QString&)> reader = {}) {
        ReadingPane::Services s;
        s.reruns = &reruns;
        s.root = [this] { return root; };
        s.owner = QStringLiteral("Owner");
        s.readBody = std::move(reader);
        return s;
    }

    // The call's recording, on disk where its note names it.
    QString putRecording() const {
        const QString path = *QuilloryPaths::audioURL(QStringLiteral("2026-03-09_1330-AB.m4a"), root);
        WindowLibrary::put(path, "not really audio");
        return path;
    }

    std::optional<StreamNote> listed(const QString& path = {}) const {
        return NoteParser::streamNote(path.isEmpty() ? note : path, NoteKind::Call);
    }
    QString text(const QString& path = {}) const {
        QFile file(path.isEmpty() ? note : path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Opens the note in a pane and waits for its body.
inline void openAndWait(ReadingPane& pane, const StreamNote& note) {
    pane.setNote(note);
    WindowLibrary::waitFor([&] { return pane.body().has_value(); });
}
