// The real program's resident memory while it downloads a Whisper model.
//   build/release/bench/speech_model_download_bench [megabytes, default 1024] [hub answer]
// The hub answer is "honest" (the default: the file, its length stated),
// "claims" (a stated length of 10 GiB, then the file and filler for as long
// as the program reads) or "endless" (no length, the file, then filler
// without end); the program is ended after 30 s or at 8 GB of those two.
// `quillory -reprocessCall` on a call note, in a home of its own, with a
// speech server program set and the calls' model missing: it downloads the
// model from the tests' loopback hub (in this process, reading from disk).
// Reported: the program's resident memory when the hub is first asked for
// the file (its idle for the job), the most seen while the file comes
// (sampled every 10 ms) and the difference; the goal is under 100 MB above
// the idle whatever the hub sends.
#include "FakeModelHub.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

namespace {

qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const QByteArray answer = argc > 2 ? QByteArray(argv[2]) : QByteArray("honest");
    const bool unbounded = answer == "claims" || answer == "endless";
    QTemporaryDir home;
    const QString file = QStringLiteral("ggml-large-v3-q5_0.bin");  // the calls' model
    QTemporaryDir repository;
    {
        QFile model(repository.filePath(file));
        model.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 mb = 0; mb < megabytes; ++mb) {
            for (qsizetype i = 0; i < block.size(); i += 64) block[i] = char(mb * 31 + i);
            model.write(block);
        }
    }
    FakeModelHub hub(QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("main"), repository.path());
    if (answer == "claims") hub.setFault(file, FakeModelHub::Fault::statingLength(qint64(10) << 30));
    if (answer == "endless") hub.setFault(file, FakeModelHub::Fault::endlessBody());

    const QString library = home.path() + QStringLiteral("/Documents/Quillory");
    const QString note = library + QStringLiteral("/Calls/2026-03-09 1330 Call Zoom.md");
    put(note, "---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: transcription failed\nlabel: Call Zoom\n"
              "audio: 2026-03-09_1330-CAFEBABE.wav\nduration: 0:01\n---\n\n# Call Zoom\n");
    put(home.path() + QStringLiteral("/.local/share/Quillory/Audio/2026-03-09_1330-CAFEBABE.wav"), QByteArray(64, '\0'));
    const Settings settings = Settings::atFile(home.path() + QStringLiteral("/.config/quillory/com.quillory.app.conf"));
    settings.set(QStringLiteral("speechModelHub"), hub.endpoint());
    // A program that is there to run the model; it is never asked to.
    settings.set(QStringLiteral("speechServers/openai_whisper-large-v3_947MB/program"), QStringLiteral("/bin/false"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home.path() + QStringLiteral("/Documents"));
    env.remove(QStringLiteral("QUILLORY_TEST_RUN"));
    env.remove(QStringLiteral("FHL_MODEL_HUB_ENDPOINT"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(QUILLORY_PROGRAM), {QStringLiteral("-reprocessCall"), note});
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "quillory did not start\n");
        return 1;
    }
    const qint64 pid = program.processId();
    std::printf("downloading %lld MB (%s) through quillory -reprocessCall\n", static_cast<long long>(megabytes),
                answer.constData());

    qint64 idle = -1, peak = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 started = 0;
    QByteArray output;
    while (program.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        program.waitForFinished(10);
        output += program.readAll();
        const qint64 now = residentKb(pid);
        if (now < 0) continue;
        if (idle < 0 && hub.contentRequests(file) > 0) {
            idle = now;
            started = clock.elapsed();
        }
        if (idle >= 0) peak = std::max(peak, now);
        // What a download that never stops would reach: enough to tell.
        if (unbounded && idle >= 0 && (clock.elapsed() - started > 30000 || now > (qint64(8) << 20))) {
            std::printf("still going after %lld s at %lld MB resident: ended\n",
                        static_cast<long long>((clock.elapsed() - started) / 1000), static_cast<long long>(now / 1024));
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    output += program.readAll();
    if (idle < 0) {
        std::printf("the hub was never asked for the file:\n%s\n", output.constData());
        return 1;
    }
    const double seconds = double(clock.elapsed() - started) / 1000.0;
    std::printf("hub served %lld MB in %.1f s\n", static_cast<long long>(hub.bytesServed() >> 20), seconds);
    std::printf("resident at the download's start %lld MB, most while it came %lld MB, difference %lld MB (goal < 100)\n",
                static_cast<long long>(idle / 1024), static_cast<long long>(peak / 1024),
                static_cast<long long>((peak - idle) / 1024));
    for (const QByteArray& line : output.split('\n'))
        if (line.contains("download") || line.contains("REPROCESS")) std::printf("  %s\n", line.constData());
    return 0;
}
