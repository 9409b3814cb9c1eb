#pragma once

#include "CaptureControlling.h"
#include "NoteActions.h"
#include "QuilloryError.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <tuple>
#include <functional>

// Counts a signal's emissions and keeps the first argument of each, if any.
class SignalCount {
public:
    template <typename Object, typename Sender, typename... Args>
    SignalCount(Object* sender, void (Sender::*signal)(Args...)) {
        m_connection = QObject::connect(sender, signal, [this](Args... args) {
            ++m_count;
            if constexpr (sizeof...(Args) > 0) m_first.append(QVariant::fromValue(std::get<0>(std::tuple<Args...>(args...))));
        });
    }
    ~SignalCount() { QObject::disconnect(m_connection); }
    int count() const { return m_count; }
    QVariant argument(int emission) const { return m_first.value(emission); }

private:
    QMetaObject::Connection m_connection;
    int m_count = 0;
    QVariantList m_first;
};

// Owner edits as the window asks for them: recorded, optionally failing.
class FakeNoteActions : public NoteActions {
public:
    QStringList calls;
    bool fail = false;

    void trash(const QString& noteURL, const QString&) override {
        calls << QStringLiteral("trash ") + QFileInfo(noteURL).fileName();
        if (fail) throw QuilloryError(QStringLiteral("The note could not be moved."));
        QFile::remove(noteURL);
    }
    void confirmProposal(const QString& noteURL, const QString& id, const QString& name, const QString&) override {
        calls << QStringLiteral("confirm %1 %2 %3").arg(QFileInfo(noteURL).fileName(), id, name);
        if (fail) throw QuilloryError(QStringLiteral("The note could not be read."));
    }
    void rejectProposal(const QString& noteURL, const QString& id, const QString& name, const QString&) override {
        calls << QStringLiteral("dismiss %1 %2 %3").arg(QFileInfo(noteURL).fileName(), id, name);
        if (fail) throw QuilloryError(QStringLiteral("The note could not be read."));
    }
    void queueSummaryRerun(const QString& noteURL) override { calls << QStringLiteral("rerun ") + QFileInfo(noteURL).fileName(); }
    QList<ProposalGroup> proposalGroups(const QStringList& proposals) const override {
        QList<ProposalGroup> groups;
        for (const QString& item : proposals) {
            const qsizetype colon = item.indexOf(QLatin1Char(':'));
            if (colon <= 0) continue;
            const QString id = item.left(colon).trimmed();
            const QString name = item.mid(colon + 1).trimmed();
            auto it = std::find_if(groups.begin(), groups.end(), [&](const ProposalGroup& g) { return g.id == id; });
            if (it == groups.end()) groups.append({id, {name}});
            else if (!it->names.contains(name)) it->names.append(name);
        }
        return groups;
    }
};

// Capture state set by the test; actions recorded.
class FakeCapture : public CaptureControlling {
public:
    CaptureStatus current;
    QStringList calls;

    void set(const CaptureStatus& status) {
        current = status;
        emit changed();
    }
    CaptureStatus status() const override { return current; }
    void toggleManual() override { calls << QStringLiteral("toggleManual"); }
    void keepRecordingAfterSilence() override { calls << QStringLiteral("keep"); }
    void discardCurrent() override { calls << QStringLiteral("discard"); }
    void openSystemAudioSettings() override { calls << QStringLiteral("openSettings"); }
    void dismissAudioServerAlert() override { calls << QStringLiteral("dismiss"); }
    void copyAudioServerFix() override { calls << QStringLiteral("copyFix"); }
    void setAutoRecord(bool on) override { calls << QStringLiteral("autoRecord %1").arg(on); }
    void shutdown() override { calls << QStringLiteral("shutdown"); }
};

// A small library on disk: call and dictation notes, People and Projects pages.
namespace WindowLibrary {

inline void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

inline QByteArray callNote(const char* date, const QByteArray& extra = {}, const QByteArray& body = {}) {
    return QByteArray("---\ndate: ") + date + "\nlabel: Call Zoom\n" + extra + "---\n\n" + body;
}

inline void build(const QString& root) {
    put(root + "/Calls/2026-03-09 1330 Call Zoom.md",
        callNote("2026-03-09T13:30:00Z", "participants: [Owner, Anna]\nprojects: [Atlas]\n", "We talked about the budget."));
    put(root + "/Calls/2026-03-08 0915 Review.md", callNote("2026-03-08T09:15:00Z", "title: Review\n"));
    put(root + "/Calls/2026-03-07 1700 Call Teams.md", callNote("2026-03-07T17:00:00Z", "projects: [Atlas]\n"));
    put(root + "/Dictations/2026-03 Dictations.md", "---\ndate: 2026-03-06T08:00:00Z\n---\n\nA dictation.\n");
    put(root + "/Projects/Atlas.md", "---\nname: Atlas\n---\n\nThe Atlas project.\n");
    put(root + "/People/Anna.md", "---\nname: Anna\n---\n\nAnna.\n");
    put(root + "/People/Anna Bob.md", "---\nname: Anna Bob\n---\n\nAnna Bob.\n");
}

// Runs the event loop until `done` holds or 10 s pass.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done()) loop.exec();
    return done();
}

}  // namespace WindowLibrary
