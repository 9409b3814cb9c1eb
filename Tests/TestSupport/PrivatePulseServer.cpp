#include "PrivatePulseServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

namespace {

QByteArray script(const QString& socket) {
    return QStringLiteral(
               "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
               "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
               "sink_properties=device.description=Speakers\n"
               "load-module module-null-sink sink_name=micfeed rate=48000 channels=1 "
               "sink_properties=device.description=MicFeed\n"
               "load-module module-remap-source source_name=virtmic master=micfeed.monitor channels=1 "
               "source_properties=device.description=VirtualMic\n"
               "load-module module-null-sink sink_name=altfeed rate=48000 channels=1 "
               "sink_properties=device.description=AltFeed\n"
               "load-module module-remap-source source_name=altmic master=altfeed.monitor channels=1 "
               "source_properties=device.description=AltMic\n"
               "set-default-sink speakers\n"
               "set-default-source virtmic\n")
        .arg(socket)
        .toUtf8();
}

}  // namespace

PrivatePulseServer::PrivatePulseServer() : m_dir(QDir::tempPath() + QStringLiteral("/quillory-pulse-XXXXXX")) {
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile pa(m_dir.filePath(QStringLiteral("default.pa")));
    if (pa.open(QIODevice::WriteOnly)) pa.write(script(m_dir.filePath(QStringLiteral("native"))));
    QFile client(m_dir.filePath(QStringLiteral("client.conf")));
    if (client.open(QIODevice::WriteOnly)) client.write("autospawn = no\n");

    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_savedServer = qgetenv("PULSE_SERVER");
    m_hadClientConfig = qEnvironmentVariableIsSet("PULSE_CLIENTCONFIG");
    m_savedClientConfig = qgetenv("PULSE_CLIENTCONFIG");
    qputenv("PULSE_SERVER", serverString().toUtf8());
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(m_dir.filePath(QStringLiteral("client.conf"))));
}

PrivatePulseServer::~PrivatePulseServer() {
    stop();
    if (m_hadServer) {
        qputenv("PULSE_SERVER", m_savedServer);
    } else {
        qunsetenv("PULSE_SERVER");
    }
    if (m_hadClientConfig) {
        qputenv("PULSE_CLIENTCONFIG", m_savedClientConfig);
    } else {
        qunsetenv("PULSE_CLIENTCONFIG");
    }
}

QString PrivatePulseServer::serverString() const {
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

QString PrivatePulseServer::log() const {
    return QString::fromUtf8(m_daemon ? m_daemon->errorOutput() : m_lastLog);
}

bool PrivatePulseServer::start(QString* error, std::chrono::milliseconds timeout) {
    if (isRunning()) return true;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // Without a bus address but with a display, libdbus would start a bus of
    // its own through dbus-launch, which outlives the test.
    env.remove(QStringLiteral("DISPLAY"));
    try {
        m_daemon = std::make_unique<ServiceProcess>(
            QStringLiteral("pulseaudio"),
            QStringList{QStringLiteral("-n"), QStringLiteral("-F"), m_dir.filePath(QStringLiteral("default.pa")),
                        QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"),
                        QStringLiteral("--disallow-exit=no"), QStringLiteral("--log-target=stderr")},
            env);
    } catch (const ServiceProcess::Error& e) {
        if (error) *error = e.sentence();
        return false;
    }
    // Ready once it answers on its socket.
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired() && m_daemon->isRunning()) {
        if (QFileInfo::exists(m_dir.filePath(QStringLiteral("native"))) && pactl({QStringLiteral("info")})) return true;
        QThread::msleep(20);
    }
    if (error) *error = QStringLiteral("pulseaudio did not answer:\n") + log();
    stop();
    return false;
}

void PrivatePulseServer::stop(std::chrono::milliseconds grace) {
    if (!m_daemon) return;
    m_daemon->stop(grace);
    m_lastLog = m_daemon->errorOutput();
    m_daemon.reset();
}

void PrivatePulseServer::crash() { stop(std::chrono::milliseconds(0)); }

bool PrivatePulseServer::isRunning() const { return m_daemon && m_daemon->isRunning(); }

qint64 PrivatePulseServer::pid() const { return isRunning() ? m_daemon->pid() : 0; }

bool PrivatePulseServer::pactl(const QStringList& arguments, QString* output) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverString());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::unique_ptr<QProcess> PrivatePulseServer::play(const QString& file, const QString& sink) const {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), serverString());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    process->waitForStarted(5000);
    return process;
}
