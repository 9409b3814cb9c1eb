#pragma once

#include "AtomicFile.h"
#include "AudioFixtures.h"
#include "FakeOllamaFixture.h"
#include "Settings.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// The environment that runs the real program in the private home `h`, with
// no window: its folders, settings and library there.
inline QProcessEnvironment privateHomeEnvironment(const QString& h) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(s("HOME"), h);
    env.insert(s("XDG_CONFIG_HOME"), h + s("/.config"));
    env.insert(s("XDG_DATA_HOME"), h + s("/.local/share"));
    env.insert(s("XDG_STATE_HOME"), h + s("/.local/state"));
    env.insert(s("XDG_CACHE_HOME"), h + s("/.cache"));
    env.insert(s("XDG_DOCUMENTS_DIR"), h + s("/Documents"));
    env.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    return env;
}

// A home for the real program with one filed call: its note, its recording
// (two voices reading a sentence), the fake speech server as the calls'
// speech server and the fake Ollama, already running, as the analysis
// engine; the environment that points the program at all of it.
class CallRunHome {
public:
    static constexpr const char* kNoteName = "2026-03-09 1330 Call Zoom.md";

    explicit CallRunHome(const QJsonObject& speechScript = {{"default", QJsonObject{{"text", "Thank you for calling about the invoice."}}}})
        : CallRunHome(QString(), speechScript) {}
    // In the home `at` rather than a new one: this process's own, say, so
    // that the test's window and the program share one library and one
    // configuration folder.
    explicit CallRunHome(const QString& at,
                         const QJsonObject& speechScript = {{"default", QJsonObject{{"text", "Thank you for calling about the invoice."}}}})
        : h(at.isEmpty() ? home.path() : at) {
        note = h + s("/Documents/Quillory/Calls/") + QString::fromUtf8(kNoteName);
        AtomicFile::write(note, "---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: analyzed\nlabel: Call Zoom\n"
                                "audio: 2026-03-09_1330-CAFEBABE.wav\nduration: 0:06\n---\n\n# Call Zoom\n\n## Conversation\n\n"
                                "**Me** [00:00:01]: Thank you for calling about the invoice for the new office chairs.\n\n"
                                "**Remote 1** [00:00:04]: The chairs arrive on Tuesday and the desks a week later, "
                                "so the invoice covers both of them together.\n");
        recording = h + s("/.local/share/Quillory/Audio/2026-03-09_1330-CAFEBABE.wav");
        QDir().mkpath(QFileInfo(recording).absolutePath());
        setSpeechScript(speechScript);
        const Settings settings = Settings::atFile(h + s("/.config/quillory/com.quillory.app.conf"));
        settings.set(kModelKeys + s("program"), s(QUILLORY_FAKE_SPEECH_SERVER));
        settings.set(kModelKeys + s("model"), speechScriptPath());
        ollama.setScript({{"models", QJsonObject{{"test-model", 1000}}}, {"answer", "{}"}});
        ollama.startExternal();
        env = privateHomeEnvironment(h);
        env.insert(s("QUILLORY_ANALYSIS_ENGINE"), s("ollama"));
        env.insert(s("QUILLORY_OLLAMA_MODEL"), s("test-model"));
    }

    // The call's recording, made once a run from the fixture tools.
    void record() {
        QTemporaryDir voices;
        const AudioFixtures::Format mono{16000, 1, {}};
        const QString words = s("Thank you for calling about the invoice for the new office chairs and the desks.");
        AudioFixtures::twoChannel(recording, AudioFixtures::speech(voices.filePath(s("owner.wav")), words, mono),
                                  AudioFixtures::speech(voices.filePath(s("remote.wav")), words, mono, s("en-gb")));
    }

    QString speechScriptPath() const { return h + s("/speech-server.json"); }
    void setSpeechScript(const QJsonObject& script) const {
        AtomicFile::write(speechScriptPath(), QJsonDocument(script).toJson());
    }
    // The speech server's requests with sound in them.
    int soundRequests() const {
        int count = 0;
        for (const QByteArray& line : AtomicFile::read(speechScriptPath() + s(".log")).value_or(QByteArray()).split('\n'))
            if (!line.isEmpty() && !QJsonDocument::fromJson(line).object().value(s("silent")).toBool(true)) ++count;
        return count;
    }
    QByteArray log() const { return AtomicFile::read(h + s("/.local/state/quillory/quillory.log")).value_or(QByteArray()); }
    // What the program kept of a note's last run, for its box: the failure,
    // or what the owner's edits kept out of a run that went through.
    QJsonObject keptRun(const QString& notePath) const {
        const auto bytes = AtomicFile::read(h + s("/.local/share/com.quillory.app/call-failures.json"));
        return QJsonDocument::fromJson(bytes.value_or(QByteArray())).object().value(notePath).toObject();
    }

    void start(QProcess& process, const QStringList& arguments) const {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLORY_BINARY), arguments);
    }

    QTemporaryDir home;
    const QString h;
    QString note;
    QString recording;
    FakeOllamaFixture ollama;
    QProcessEnvironment env;

private:
    inline static const QString kModelKeys = s("speechServers/openai_whisper-large-v3_947MB/");
};
