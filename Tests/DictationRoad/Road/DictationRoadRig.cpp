#include "DictationRoadRig.h"

#include "AudioFixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>

DictationRoadRig::~DictationRoadRig() {
    if (room) {
        room->kill();
        room->waitForFinished(5000);
    }
    for (QProcess* p : {&program, &target}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->kill();
        p->waitForFinished(5000);
    }
}

bool DictationRoadRig::startAudio(QString* error) { return pulse.start(error); }

void DictationRoadRig::roomTone(double seconds) {
    room = pulse.play(AudioFixtures::sine(dir.filePath(QStringLiteral("room.wav")), 100, 0.001, seconds),
                      QString::fromLatin1(PrivatePulseServer::micFeed));
    spinFor(1500);
}

bool DictationRoadRig::startTarget(QString* error) {
    target.start(QStringLiteral(QUILLORY_PASTE_TARGET), {});
    if (!spinUntil([&] { return targetOutput().contains("READY"); }, 10000)) {
        *error = QStringLiteral("the paste target did not start");
        return false;
    }
    spinFor(300);
    return true;
}

bool DictationRoadRig::startProgram(QString* error, const std::function<bool()>& ready) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUILLORY_TEST_RUN"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.serverString());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    program.setProcessEnvironment(env);
    QObject::connect(&program, &QProcess::readyReadStandardError, [this] { errors += program.readAllStandardError(); });
    program.start(QStringLiteral(QUILLORY_PROGRAM), {});
    if (!program.waitForStarted(10000)) {
        *error = QStringLiteral("the program did not start");
        return false;
    }
    if (!spinUntil([&] { return errors.contains("event tap armed: yes"); }, 20000) ||
        (ready && !spinUntil(ready, 20000))) {
        *error = QStringLiteral("the program did not get ready:\n") + QString::fromUtf8(errors);
        return false;
    }
    return true;
}

bool DictationRoadRig::focusTarget(QString* error) {
    spinFor(1000);
    const qsizetype before = targetOutput().count("FOCUSED");
    target.write("focus\n");
    if (!spinUntil([&] { return targetOutput().count("FOCUSED") > before; }, 5000)) {
        *error = QStringLiteral("the paste target did not take the focus");
        return false;
    }
    spinFor(300);
    return true;
}

void DictationRoadRig::dictate(const QString& voice) {
    keys.down(QStringLiteral("ctrl"));
    keys.down(QStringLiteral("space"));
    // A person speaks once the panel says it listens; on a busy machine the
    // microphone may open well after the press.
    spinUntil([&] { return recordsFrom(program.processId()); }, 20000);
    auto player = pulse.play(voice, QString::fromLatin1(PrivatePulseServer::micFeed));
    spinUntil([&] { return player->state() == QProcess::NotRunning || player->waitForFinished(10); }, 60000);
    spinFor(300);
    keys.up(QStringLiteral("space"));
    keys.up(QStringLiteral("ctrl"));
}

QByteArray DictationRoadRig::targetOutput() {
    m_targetText += target.readAllStandardOutput();
    return m_targetText;
}

QString DictationRoadRig::fieldText() {
    const QByteArray out = targetOutput();
    const qsizetype at = out.lastIndexOf("TEXT ");
    if (at < 0) return {};
    const qsizetype end = out.indexOf('\n', at);
    return QString::fromUtf8(out.mid(at + 5, end < 0 ? -1 : end - at - 5));
}

QStringList DictationRoadRig::streamsOf(const QString& list, const QString& header, qint64 pid) const {
    QString out;
    if (!pulse.pactl({QStringLiteral("list"), list}, &out)) return {};
    QStringList blocks;
    for (const QString& block : out.split(header))
        if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid))) blocks << block;
    return blocks;
}

QString DictationRoadRig::sinkInputOf(qint64 pid) const {
    const QStringList blocks = streamsOf(QStringLiteral("sink-inputs"), QStringLiteral("Sink Input #"), pid);
    return blocks.isEmpty() ? QString() : blocks.first().section(QLatin1Char('\n'), 0, 0).trimmed();
}

bool DictationRoadRig::recordsFrom(qint64 pid) const {
    for (const QString& block : streamsOf(QStringLiteral("source-outputs"), QStringLiteral("Source Output #"), pid))
        if (block.contains(QStringLiteral("Corked: no"))) return true;
    return false;
}

int DictationRoadRig::volumeOf(qint64 pid) const {
    static const QRegularExpression volume(QStringLiteral("Volume: [^\\n]*?(\\d+)%"));
    int level = -1;
    for (const QString& block : streamsOf(QStringLiteral("sink-inputs"), QStringLiteral("Sink Input #"), pid)) {
        const auto match = volume.match(block);
        if (match.hasMatch()) level = match.captured(1).toInt();
    }
    return level;
}

std::vector<DictationRoadRig::HeardRequest> DictationRoadRig::heardRequests(const QString& log) {
    std::vector<HeardRequest> out;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty()) continue;
        out.push_back({o.value(QStringLiteral("samples")).toInteger(), o.value(QStringLiteral("peak")).toDouble(-1),
                       o.value(QStringLiteral("received_ms")).toInteger(), o.value(QStringLiteral("done_ms")).toInteger(),
                       o.value(QStringLiteral("text")).toString()});
    }
    return out;
}

double DictationRoadRig::heardPeak(const QString& log) {
    double peak = -1;
    qint64 longest = 0;
    for (const HeardRequest& request : heardRequests(log)) {
        if (request.samples <= longest) continue;
        longest = request.samples;
        peak = request.peak;
    }
    return peak;
}
