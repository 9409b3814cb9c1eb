#pragma once

#include "PrivateDBus.h"
#include "PrivatePulseServer.h"
#include "XKeys.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// The real program on a private audio server, bus and X server, with a
// focused text field as the front application and a voice played into the
// virtual microphone while Control+Space is held: dictations as a person
// makes them. Shared by the dictation road tests and the real-speech bench.
// Each step that can fail returns false with `error` set.
class DictationRoadRig {
public:
    // One request the speech server logged (both test servers write these).
    struct HeardRequest {
        qint64 samples = 0;
        double peak = -1;
        qint64 receivedMs = 0;
        qint64 doneMs = 0;
        QString text;  // what the recogniser answered, when the server logs it
    };

    DictationRoadRig() = default;
    ~DictationRoadRig();
    DictationRoadRig(const DictationRoadRig&) = delete;
    DictationRoadRig& operator=(const DictationRoadRig&) = delete;

    bool startAudio(QString* error);
    // A quiet room into the microphone for `seconds`: the virtual microphone
    // gives audio only while something plays into it.
    void roomTone(double seconds = 120);
    bool startTarget(QString* error);
    // The program, ready once its hot key is armed and `ready` holds.
    bool startProgram(QString* error, const std::function<bool()>& ready = {});
    // The program's window takes the focus at start: give it back.
    bool focusTarget(QString* error);
    // Control+Space held while `voice` plays into the microphone, then released.
    void dictate(const QString& voice);

    // Everything the target printed so far.
    QByteArray targetOutput();
    // The field's text after its last change.
    QString fieldText();
    // The volume of the sink input that process `pid` plays, or -1.
    int volumeOf(qint64 pid) const;
    // Whether process `pid` has a running stream from a source.
    bool recordsFrom(qint64 pid) const;
    // The sink input's index that process `pid` plays, or empty.
    QString sinkInputOf(qint64 pid) const;

    static std::vector<HeardRequest> heardRequests(const QString& log);
    // The peak level of the longest audio in the log (the dictation, not a
    // probe or a warm-up), or -1 when there is none.
    static double heardPeak(const QString& log);

    QTemporaryDir dir;
    QTemporaryDir runtime;
    PrivatePulseServer pulse;
    PrivateDBus bus;
    XKeys keys;
    QProcess program;
    QProcess target;
    std::unique_ptr<QProcess> room;
    QByteArray errors;  // the program's standard error

private:
    // The parts of `pactl list <list>`, split at `header`, that are process `pid`'s streams.
    QStringList streamsOf(const QString& list, const QString& header, qint64 pid) const;
    QByteArray m_targetText;
};
