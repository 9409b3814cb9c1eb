#pragma once

#include "AtomicFile.h"
#include "ReservedPort.h"
#include "ServiceProcess.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

// The fake Ollama server of the tests: its script and request log in a folder
// of their own, a free port, and the variables that point this process (and
// the children it starts) at them. The real program outside a test run
// reaches Ollama on its own port only: a test of it hands that port in.
class FakeOllamaFixture {
public:
    explicit FakeOllamaFixture(quint16 fixedPort = 0) : port(fixedPort ? fixedPort : ReservedPort::take()) {
        qputenv("FAKE_OLLAMA_SCRIPT", QFile::encodeName(scriptPath()));
        qputenv("FAKE_OLLAMA_LOG", QFile::encodeName(logPath()));
        qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(port));
        setScript({});
    }
    ~FakeOllamaFixture() {
        external.reset();
        qunsetenv("FAKE_OLLAMA_SCRIPT");
        qunsetenv("FAKE_OLLAMA_LOG");
        qunsetenv("QUILLORY_OLLAMA_PORT");
    }
    FakeOllamaFixture(const FakeOllamaFixture&) = delete;
    FakeOllamaFixture& operator=(const FakeOllamaFixture&) = delete;

    static QString program() { return QStringLiteral(QUILLORY_FAKE_OLLAMA); }
    QString scriptPath() const { return dir.filePath("script.json"); }
    QString logPath() const { return dir.filePath("requests.jsonl"); }
    void setScript(const QJsonObject& script) const { AtomicFile::write(scriptPath(), QJsonDocument(script).toJson()); }

    // The fake started by the test itself, as a server the owner already runs.
    // `wrapper` runs it through another program (setpriv ...).
    void startExternal(const QStringList& wrapper = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("OLLAMA_HOST", QStringLiteral("127.0.0.1:%1").arg(port));
        QStringList arguments = wrapper;
        arguments << program() << "serve";
        const QString first = arguments.takeFirst();
        external = std::make_unique<ServiceProcess>(first, arguments, env);
        QDeadlineTimer deadline(10000);
        while (portFree() && !deadline.hasExpired()) QThread::msleep(20);
    }
    bool portFree() const {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return !probe.waitForConnected(500);
    }
    // The logged requests (and start rows), in order.
    QList<QJsonObject> log() const {
        QList<QJsonObject> rows;
        for (const QByteArray& line : AtomicFile::read(logPath()).value_or(QByteArray()).split('\n')) {
            if (!line.isEmpty()) rows << QJsonDocument::fromJson(line).object();
        }
        return rows;
    }
    QList<QJsonObject> requestsTo(const QString& path) const {
        QList<QJsonObject> rows;
        for (const QJsonObject& row : log()) {
            if (row.value("path").toString() == path) rows << row;
        }
        return rows;
    }

    QTemporaryDir dir;
    const quint16 port;
    std::unique_ptr<ServiceProcess> external;
};
