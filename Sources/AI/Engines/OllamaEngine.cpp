#include "OllamaEngine.h"

#include "AIEngineError.h"
#include "AnalysisPrompt.h"
#include "CallAnalysis.h"
#include "JsonWriter.h"
#include "LocalModelFit.h"
#include "Log.h"
#include "OllamaRuntime.h"
#include "OllamaServer.h"
#include "ShownText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include <cmath>

namespace {

bool ollamaResident(const std::optional<QStringList>& loaded, const QString& model) {
    if (!loaded) return false;
    return std::any_of(loaded->cbegin(), loaded->cend(), [&](const QString& name) { return name.startsWith(model); });
}

// How a failure reads in a fallback row: the case and its detail, or the
// error's own sentence.
QString ollamaDiagnostic(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const AIEngineError*>(&error)) {
        const QString kind = engine->kind() == AIEngineError::Kind::NotConfigured ? QStringLiteral("notConfigured")
                                                                                  : QStringLiteral("badResponse");
        return kind + QStringLiteral("(\"") + engine->detail() + QStringLiteral("\")");
    }
    return QString::fromUtf8(error.what());
}

QString ollamaGB(double value) { return QString::number(value, 'f', 0); }

// An error answer as the owner reads it: Ollama's own "error" text, else
// the start of the body; outside text, cleaned before it is cut.
QString ollamaAnswer(const HTTPResponse& reply) {
    const QJsonValue error = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error"));
    const QString said = error.isString() ? ShownText::sentence(error.toString(), 300) : ShownText::excerpt(reply.body, 300);
    const QString status = QStringLiteral("Ollama at %1 answered HTTP %2").arg(OllamaServer::base()).arg(reply.status);
    return said.trimmed().isEmpty() ? status : status + QStringLiteral(": ") + said;
}

}  // namespace

OllamaEngine OllamaEngine::make() {
    OllamaEngine engine;
    engine.model = configuredModel(Env::process(), Settings::standard(), LocalModelFit::physicalGB(),
                                   OllamaRuntime::shared().mode().allowsMLXModels());
    return engine;
}

QString OllamaEngine::automaticModel(int physicalGB, bool allowsMLX) {
    return LocalModelFit::automaticModel(physicalGB, LocalModelFit::isAppleSilicon(), allowsMLX);
}

QString OllamaEngine::configuredModel(const Env& env, const Settings& defaults, int physicalGB, bool allowsMLX) {
    if (const auto fromEnv = env.value(QStringLiteral("QUILLORY_OLLAMA_MODEL"))) return *fromEnv;
    if (const auto stored = defaults.string(QStringLiteral("ollamaModel"))) {
        qsizetype start = 0, end = stored->size();
        const auto blank = [](QChar c) {
            return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x2028) &&
                   c != QChar(0x2029) && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85);
        };
        while (start < end && blank(stored->at(start))) ++start;
        while (end > start && blank(stored->at(end - 1))) --end;
        const QString trimmed = stored->mid(start, end - start);
        if (!trimmed.isEmpty() && trimmed != QLatin1String("auto")) return trimmed;
    }
    return automaticModel(physicalGB, allowsMLX);
}

QJsonObject OllamaEngine::chatBody(const QString& model, const QString& system, const QString& user) {
    return {{QStringLiteral("model"), model},
            {QStringLiteral("stream"), false},
            {QStringLiteral("format"), QStringLiteral("json")},
            {QStringLiteral("think"), false},
            {QStringLiteral("keep_alive"), QStringLiteral("30m")},
            {QStringLiteral("options"), QJsonObject{{QStringLiteral("temperature"), 0.2}, {QStringLiteral("num_ctx"), numCtx}}},
            {QStringLiteral("messages"),
             QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), system}},
                        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), user}}}}};
}

std::optional<quint64> OllamaEngine::available() const {
    return availableNow ? availableNow() : LocalModelFit::availableBytesNow();
}

CallAnalysis OllamaEngine::analyze(const AnalysisRequest& request) const {
    const auto allowsMLX = [] { return OllamaRuntime::shared().mode().allowsMLXModels(); };
    const auto write = [this](const QString& event, const QJsonObject& fields) {
        if (journal) journal(event, fields);
    };
    QString current = model;

    // 1. A model too big for this computer steps down before anything is sent.
    if (const auto size = LocalModelFit::installedSize(current)) {
        const LocalModelFit::Verdict verdict = LocalModelFit::verdict(size, LocalModelFit::physicalBytes());
        const auto smaller = LocalModelFit::fallback(current, LocalModelFit::physicalGB(), allowsMLX());
        if (verdict.kind == LocalModelFit::Verdict::Kind::TooBig && smaller) {
            Log::line(QStringLiteral("%1 needs ~%2 GB, this computer gives %3 GB; analyzing with %4")
                          .arg(current, ollamaGB(verdict.neededGB), ollamaGB(verdict.budgetGB), *smaller));
            write(QStringLiteral("model-fallback"), {{QStringLiteral("from"), current},
                                                     {QStringLiteral("to"), *smaller},
                                                     {QStringLiteral("reason"), QStringLiteral("too-big")}});
            current = *smaller;
        }
    }
    // 2. Memory short right now.
    if (const auto size = LocalModelFit::installedSize(current)) {
        if (const auto smaller = LocalModelFit::fallback(current, LocalModelFit::physicalGB(), allowsMLX())) {
            const bool resident = ollamaResident(LocalModelFit::residentModels(), current);
            if (!LocalModelFit::pressureAllows(LocalModelFit::neededBytes(*size), available(), resident)) {
                Log::line(QStringLiteral("memory too tight right now for %1; analyzing with %2").arg(current, *smaller));
                write(QStringLiteral("model-fallback"), {{QStringLiteral("from"), current},
                                                         {QStringLiteral("to"), *smaller},
                                                         {QStringLiteral("reason"), QStringLiteral("pressure")}});
                current = *smaller;
            }
        }
    }
    // 3. What the run starts with.
    const std::optional<quint64> free = available();
    const bool residentAtStart = ollamaResident(LocalModelFit::residentModels(), current);
    const double availableGB =
        free ? std::round(static_cast<double>(*free >> 20) / 1024.0 * 10.0) / 10.0 : -1.0;
    write(QStringLiteral("analysis-start"), {{QStringLiteral("model"), current},
                                             {QStringLiteral("numCtx"), numCtx},
                                             {QStringLiteral("availableGB"), availableGB},
                                             {QStringLiteral("resident"), residentAtStart}});
    // 4. and 5. The chat, and one retry a rung lower.
    try {
        return chat(request, current);
    } catch (const std::exception& error) {
        const auto smaller = LocalModelFit::fallback(current, LocalModelFit::physicalGB(), allowsMLX());
        if (!smaller) throw;
        const bool evicted = residentAtStart && !ollamaResident(LocalModelFit::residentModels(), current);
        const QString reason = evicted ? QStringLiteral("pressure-evicted") : ollamaDiagnostic(error);
        Log::line(QStringLiteral("%1 failed (%2); retrying with %3").arg(current, reason, *smaller));
        write(QStringLiteral("model-fallback"), {{QStringLiteral("from"), current},
                                                 {QStringLiteral("to"), *smaller},
                                                 {QStringLiteral("reason"), reason},
                                                 {QStringLiteral("numCtx"), numCtx}});
        return chat(request, *smaller);
    }
}

CallAnalysis OllamaEngine::chat(const AnalysisRequest& request, const QString& chatModel) const {
    const QByteArray body =
        JsonWriter::compact(chatBody(chatModel, AnalysisPrompt::system(), AnalysisPrompt::user(request)));
    // A connection that fails (nothing listening, a server that went away)
    // is thrown as it comes; whether that leaves no engine at all is the
    // caller's to judge.
    const HTTPResponse reply = OllamaServer::send("POST", QStringLiteral("api/chat"), body, 1800);
    // A server that answered is there: its status and its own words say
    // what went wrong ("model runner has unexpectedly stopped").
    if (reply.status != 200) throw AIEngineError::badStatus(reply.status, ollamaAnswer(reply));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw AIEngineError::badResponse(QStringLiteral("Ollama chat reply is not JSON: ") + parseError.errorString());
    const QJsonValue content =
        document.object().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    if (!document.isObject() || !document.object().value(QStringLiteral("message")).isObject() || !content.isString())
        throw AIEngineError::badResponse(QStringLiteral("unexpected Ollama chat payload"));
    return AnalysisPrompt::parse(content.toString());
}

namespace {

// The warm-ups still open, and the stop that aborts them.
struct OpenWarmUps {
    std::mutex mutex;
    std::condition_variable ended;
    std::stop_source stop;
    int open = 0;
};

OpenWarmUps& openWarmUps() {
    static auto* warmUps = new OpenWarmUps;  // never destroyed: a pool thread may still touch it at exit
    return *warmUps;
}

}  // namespace

void OllamaEngine::warmUp() {
    const QString warmModel = configuredModel(Env::process(), Settings::standard(), LocalModelFit::physicalGB(),
                                              OllamaRuntime::shared().mode().allowsMLXModels());
    const QByteArray body = JsonWriter::compact(
        QJsonObject{{QStringLiteral("model"), warmModel}, {QStringLiteral("keep_alive"), QStringLiteral("30m")}});
    // The application waits for the global pool when it goes away; the open
    // warm-up is aborted first.
    static std::once_flag cancelAtExit;
    std::call_once(cancelAtExit, [] { qAddPostRoutine(&OllamaEngine::cancelWarmUps); });
    OpenWarmUps& warmUps = openWarmUps();
    std::stop_token stop;
    {
        std::lock_guard<std::mutex> lock(warmUps.mutex);
        stop = warmUps.stop.get_token();
        ++warmUps.open;
    }
    QThreadPool::globalInstance()->start([body, stop] {
        try {
            OllamaServer::send("POST", QStringLiteral("api/generate"), body, 10, {}, stop);
        } catch (const std::exception&) {
            // A warm-up that fails costs the analysis only its head start.
        }
        OpenWarmUps& warmUps = openWarmUps();
        std::lock_guard<std::mutex> lock(warmUps.mutex);
        --warmUps.open;
        warmUps.ended.notify_all();
    });
}

void OllamaEngine::cancelWarmUps() {
    OpenWarmUps& warmUps = openWarmUps();
    std::unique_lock<std::mutex> lock(warmUps.mutex);
    warmUps.stop.request_stop();
    warmUps.stop = std::stop_source();
    warmUps.ended.wait(lock, [&] { return warmUps.open == 0; });
}
