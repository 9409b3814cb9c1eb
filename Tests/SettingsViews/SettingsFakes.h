#pragma once

#include "CalendarStore.h"
#include "CleanupServerControl.h"
#include "DictationControlling.h"
#include "LocalModelsInfo.h"
#include "MemorySecretStore.h"
#include "SecretStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace SettingsFakes {

inline bool waitFor(const std::function<bool()>& done, int ms = 8000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside an event loop deleteLater waits for an explicit turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

class Dictation : public DictationControlling {
public:
    bool hotkeyActive() const override { return false; }
    bool cleanupEnabled() const override { return m_cleanup; }
    void setCleanupEnabled(bool on) override {
        m_cleanup = on;
        emit changed();
    }
    void armHotkey(bool) override {}
    bool m_cleanup = true;
};

class CleanupServer : public CleanupServerControl {
public:
    bool isRunning() const override { return running; }
    QString modelPath() const override { return model; }
    quint16 port() const override { return listenPort; }
    void ensureRunning() override { ++ensureCalls; }
    bool running = false;
    QString model = QStringLiteral("/models/cleanup-0.6b.gguf");
    quint16 listenPort = 0;
    int ensureCalls = 0;
};

class LocalModels : public LocalModelsInfo {
public:
    int physicalGB() const override { return gb; }
    QList<Rung> ladder() const override {
        return {{QStringLiteral("qwen3.8:27b-mlx"), 48}, {QStringLiteral("qwen3.5:9b"), 16}, {QStringLiteral("qwen3.5:4b"), 0}};
    }
    QString automaticModel() const override { return QStringLiteral("qwen3.5:4b"); }
    QString fitLine() const override { return fit; }
    void ensureModels() override { ++ensureCalls; }
    QString runtimeSummary() const override { return runtime; }
    RuntimeTint runtimeTint() const override { return tint; }
    std::optional<Download> download() const override { return pull; }
    QString cleanupModelLine() const override { return cleanupInstalled ? QStringLiteral("installed") : QStringLiteral("not downloaded yet"); }
    bool cleanupModelInstalled() const override { return cleanupInstalled; }
    std::optional<QString> claudeBinary() const override { return claude; }
    std::optional<QString> claudeConfigDir() const override { return std::nullopt; }
    quint16 ollamaPort() const override { return port; }
    void ollamaChecked(bool answered) override { checks.append(answered); }
    QList<bool> checks;
    int gb = 8;
    QString fit;
    int ensureCalls = 0;
    std::optional<QString> claude;
    quint16 port = 1;
    std::optional<Download> pull;
    bool cleanupInstalled = true;
    QString runtime = QStringLiteral("running the copy inside Quillory");
    RuntimeTint tint = RuntimeTint::Good;
};

// Calendars that are readable or not; asking only checks again.
class Calendar : public CalendarStore {
public:
    bool hasFullAccess() const override { return granted; }
    bool requestFullAccess() override {
        ++requests;
        return granted;
    }
    QList<CalendarEvent> events(const QDateTime&, const QDateTime&) const override { return {}; }
    bool granted = false;
    int requests = 0;
};

// A memory store whose reads can be held until released, like a keyring
// waiting for its unlock prompt.
class GatedSecretStore : public SecretStore {
public:
    void write(const QString& service, const QString& account, const QByteArray& secret) override {
        memory.write(service, account, secret);
    }
    std::optional<QByteArray> read(const QString& service, const QString& account) override {
        std::unique_lock lock(m_mutex);
        if (m_holdNext > 0) {
            --m_holdNext;
            m_wake.wait(lock, [this] { return m_released; });
        }
        lock.unlock();
        return memory.read(service, account);
    }
    void remove(const QString& service, const QString& account) override { memory.remove(service, account); }

    void holdReads(int count) {
        std::lock_guard lock(m_mutex);
        m_holdNext = count;
        m_released = false;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }

    MemorySecretStore memory;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_holdNext = 0;
    bool m_released = true;
};

}  // namespace SettingsFakes
