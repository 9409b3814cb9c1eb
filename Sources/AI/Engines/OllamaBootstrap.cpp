#include "OllamaBootstrap.h"

#include "LocalModelFit.h"
#include "Log.h"
#include "OllamaEngine.h"
#include "OllamaPullStatus.h"
#include "OllamaRuntime.h"
#include "HTTPClientError.h"
#include "OllamaServer.h"
#include "ProcessQuit.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace OllamaBootstrap {

namespace {

// An unsigned 64-bit value of a JSON number; nothing for a negative, a
// fraction beyond range or anything else.
std::optional<quint64> pullCount(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0) return std::nullopt;
    return static_cast<quint64>(number);
}

// The background pulls of this process; asked to stop and joined at exit.
struct PullThreads {
    std::mutex mutex;
    std::vector<std::jthread> threads;
    ~PullThreads() {
        std::vector<std::jthread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(threads);
        }
        for (std::jthread& thread : running) thread.request_stop();
    }
};

PullThreads& pullThreads() {
    static PullThreads threads;
    return threads;
}

}  // namespace

bool LineReader::feed(const QByteArray& piece) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = piece.indexOf('\n', start);
        if (end < 0) break;
        bool more;
        if (m_partial.isEmpty()) {
            more = m_onLine(piece.mid(start, end - start));
        } else {
            m_partial.append(piece.constData() + start, end - start);
            more = m_onLine(m_partial);
            m_partial.clear();
        }
        start = end + 1;
        if (!more) return false;
    }
    m_partial.append(piece.constData() + start, piece.size() - start);
    return true;
}

bool LineReader::finish() {
    if (m_partial.isEmpty()) return true;
    const QByteArray last = std::exchange(m_partial, {});
    return m_onLine(last);
}

QString cleanupModel() {
    static const QString model = qEnvironmentVariableIsSet("QUILLORY_CLEANUP_MODEL")
                                     ? qEnvironmentVariable("QUILLORY_CLEANUP_MODEL")
                                     : QStringLiteral("qwen2.5:3b");
    return model;
}

QStringList wantedModels() {
    return {cleanupModel(),
            OllamaEngine::configuredModel(Env::process(), Settings::standard(), LocalModelFit::physicalGB(),
                                          OllamaRuntime::shared().mode().allowsMLXModels())};
}

bool isFailure(const OllamaPullProgress& progress) { return progress.phase == OllamaPullProgress::Phase::Failed; }

bool isInstalled(const QStringList& installed, const QString& wanted) {
    return installed.contains(wanted) || installed.contains(wanted + QStringLiteral(":latest"));
}

OllamaPullProgress fold(const OllamaPullProgress& progress, const QByteArray& line) {
    using Phase = OllamaPullProgress::Phase;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) return progress;
    const QJsonObject object = document.object();
    OllamaPullProgress next = progress;
    if (object.value(QStringLiteral("error")).isString()) {
        next.phase = Phase::Failed;
        next.message = object.value(QStringLiteral("error")).toString();
        return next;
    }
    if (const auto total = pullCount(object.value(QStringLiteral("total"))); total && *total > 0) {
        next.phase = Phase::Downloading;
        next.total = *total;
        next.completed = pullCount(object.value(QStringLiteral("completed"))).value_or(progress.completed);
        return next;
    }
    const QString status = object.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("success")) {
        next.phase = Phase::Done;
        next.completed = progress.total;
    } else if (status.startsWith(QLatin1String("pulling manifest"))) {
        next.phase = Phase::Preparing;
    } else if (!status.isEmpty() && progress.phase != Phase::Done) {
        next.phase = Phase::Finishing;
    }
    return next;
}

std::optional<QStringList> installedModels() { return LocalModelFit::listedNames(QStringLiteral("api/tags")); }

void pull(const QString& model, OllamaPullStatus& status, std::stop_token outerStop) {
    using Clock = std::chrono::steady_clock;
    // The quit ends the pull while the application still runs the request's
    // loop: a server that streams for an hour must not hold the exit.
    const ProcessQuit quitting(std::move(outerStop));
    const std::stop_token stop = quitting.stopToken();
    OllamaPullProgress progress;
    progress.model = model;
    status.update(progress);

    std::optional<Clock::time_point> lastPublished;
    LineReader reader([&](const QByteArray& line) {
        progress = fold(progress, line);
        const auto now = Clock::now();
        if (!progress.isFinal() && lastPublished && now - *lastPublished <= std::chrono::milliseconds(250))
            return !stop.stop_requested();
        lastPublished = now;
        status.update(progress);
        return !progress.isFinal() && !stop.stop_requested();
    });
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("name"), model}, {QStringLiteral("stream"), true}})
                                .toJson(QJsonDocument::Compact);
    HTTPResponse reply;
    try {
        // No limit on the whole download; the network's inactivity limit holds.
        reply = OllamaServer::send("POST", QStringLiteral("api/pull"), body, 0,
                                   [&](const QByteArray& piece) { return reader.feed(piece); }, stop);
    } catch (const OllamaServer::Untrusted&) {
        reply.status = 0;
    } catch (const HTTPClientError& error) {
        if (lastPublished) {  // the stream had begun: the body broke off
            progress.phase = OllamaPullProgress::Phase::Failed;
            progress.message = QString::fromUtf8(error.what());
        }
        reply.status = lastPublished ? 200 : 0;
    }
    if (stop.stop_requested()) {
        Log::line(QStringLiteral("Ollama pull of %1 stopped").arg(model));
        return;
    }
    if (reply.status != 200) {
        Log::line(QStringLiteral("Ollama pull of %1 failed (network)").arg(model));
        OllamaPullProgress failed;
        failed.model = model;
        failed.phase = OllamaPullProgress::Phase::Failed;
        failed.message = QStringLiteral("could not reach Ollama");
        status.update(failed);
        return;
    }
    if (!progress.isFinal()) reader.finish();
    if (!progress.isFinal()) {
        progress.phase = OllamaPullProgress::Phase::Failed;
        progress.message = QStringLiteral("the download ended early");
    }
    Log::line(QStringLiteral("Ollama pull of %1 %2")
                  .arg(model, progress.phase == OllamaPullProgress::Phase::Done ? QStringLiteral("succeeded")
                                                                                : QStringLiteral("did not complete")));
    status.finish(progress);
}

void pullMissing(const QStringList& wanted, OllamaPullStatus& status, std::stop_token stop) {
    const std::optional<QStringList> installed = installedModels();
    if (!installed) return;
    QStringList distinct;
    for (const QString& name : wanted) {
        if (!distinct.contains(name)) distinct << name;
    }
    for (const QString& name : distinct) {
        if (stop.stop_requested() || ProcessQuit::begun()) return;
        if (isInstalled(*installed, name)) continue;
        Log::line(QStringLiteral("Ollama model %1 missing, pulling in the background").arg(name));
        pull(name, status, stop);
    }
}

void ensureModels() {
    LocalModelFit::migrateStoredChoice(
        Settings::standard(), LocalModelFit::automaticModel(LocalModelFit::physicalGB(), LocalModelFit::isAppleSilicon(),
                                                            OllamaRuntime::shared().mode().allowsMLXModels()));
    const QStringList wanted = wantedModels();
    OllamaPullStatus& status = OllamaPullStatus::shared();
    PullThreads& threads = pullThreads();
    std::lock_guard lock(threads.mutex);
    threads.threads.emplace_back([wanted, &status](std::stop_token stop) { pullMissing(wanted, status, stop); });
}

}  // namespace OllamaBootstrap
