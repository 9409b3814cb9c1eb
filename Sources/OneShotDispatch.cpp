#include "OneShotDispatch.h"

#include "CallProcessing.h"
#include "PipelineCallRuns.h"

#include "CallPipelineRuns.h"
#include "ConsoleStream.h"
#include "ContextIndexer.h"
#include "Frontmatter.h"
#include "LaunchMode.h"
#include "Log.h"
#include "NotesChangeNotifier.h"
#include "OneShotJobs.h"
#include "Owner.h"
#include "QuilloryPaths.h"
#include "ShadowCompare.h"
#include "SpeechServers.h"
#include "StoreKeyJob.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Jobs on several threads write to the same two streams: each write goes
// out whole under one lock.
struct DispatchStreams {
    QFile input;
    ConsoleStream output{stdout, ConsoleStream::Lines::Data};
    ConsoleStream errors{stderr, ConsoleStream::Lines::Log};
};

int oneShotCleanTranscript(const OneShotJobs::Request& request, const QString& root, QIODevice& out, QIODevice& err) {
    const QString text = OneShotJobs::noteOperand(request.file).value_or(QString());
    const QString name = QFileInfo(request.file).fileName();
    if (!request.forceClean) {
        if (const auto cleanup = Frontmatter::value(text, QStringLiteral("cleanup"))) {
            OneShotJobs::writeResult(out, QStringLiteral("SKIPPED: ") + name + QStringLiteral(" already cleanup: ") + *cleanup);
            return 0;
        }
    }
    const auto& clean = OneShotServices::shared().cleanTranscript;
    if (!clean) {
        OneShotJobs::writeFailure(err, QStringLiteral("-cleanTranscript: transcript cleanup is not available in this build"));
        return 1;
    }
    const std::optional<OneShotServices::CleanResult> result = clean(request.file, root);
    if (!result) {
        OneShotJobs::writeFailure(err, QStringLiteral("CLEAN-FAILED: no Conversation section or audio field"));
        return 1;
    }
    // Cleaned turns that never reached the note are no cleaning.
    if (!result->notWritten.isEmpty()) {
        OneShotJobs::writeFailure(err, QStringLiteral("CLEAN-FAILED: nothing written to ") + name + QStringLiteral(": ") +
                                           result->notWritten);
        return 1;
    }
    OneShotJobs::writeResult(out, QStringLiteral("CLEANED: %1 %2 turns=%3 cleaned=%4 unchanged=%5 rejected=%6 unavailable=%7 skipped=%8 words=%9->%10")
                  .arg(name, result->status)
                  .arg(result->turns)
                  .arg(result->cleaned)
                  .arg(result->unchanged)
                  .arg(result->rejected)
                  .arg(result->unavailable)
                  .arg(result->skipped)
                  .arg(result->rawWords)
                  .arg(result->cleanWords));
    NotesChangeNotifier::shared().post();
    return 0;
}

int oneShotReport(const OneShotJobs::Request& request, QIODevice& out, QIODevice& err) {
    const auto& services = OneShotServices::shared();
    const OneShotServices::Report report = services.report ? services.report(request.flag) : OneShotServices::Report();
    if (!report) {
        OneShotJobs::writeFailure(err, request.flag + QStringLiteral(": this job is not available in this build"));
        return 1;
    }
    // A report that could not measure must not read as one that did.
    if (request.flag == QLatin1String("-coverageProbe")) {
        bool measured = true;
        for (const QString& target : OneShotJobs::coverageTargets(request.file)) {
            OneShotJobs::Request one = request;
            one.file = target;
            const ProbeReport result = report(one);
            out.write((result.text + u'\n').toUtf8());
            measured = measured && result.measured;
        }
        return measured ? 0 : 1;
    }
    const ProbeReport result = report(request);
    out.write((result.text + u'\n').toUtf8());
    return result.measured ? 0 : 1;
}

int oneShotRun(const OneShotJobs::Request& request, DispatchStreams& streams) {
    const QString root = QuilloryPaths::root();
    if (request.flag == QLatin1String("-analyzeNote")) return OneShotJobs::analyzeNote(request, root, streams.output, streams.errors);
    if (request.flag == QLatin1String("-reanalyzeCall") || request.flag == QLatin1String("-reprocessCall")) {
        const std::unique_ptr<CallProcessing> processing = PipelineCallRuns::liveProcessing();
        PipelineCallRuns runs(*processing);
        const auto job = request.flag == QLatin1String("-reanalyzeCall") ? &OneShotJobs::reanalyzeCall
                                                                          : &OneShotJobs::reprocessCall;
        return job(request, &runs, root, Owner::name(), streams.output, streams.errors);
    }
    if (request.flag == QLatin1String("-cleanTranscript")) return oneShotCleanTranscript(request, root, streams.output, streams.errors);
    return oneShotReport(request, streams.output, streams.errors);
}

}  // namespace

namespace OneShotDispatch {

std::vector<std::function<void()>>& exitStops() {
    static std::vector<std::function<void()>> stops;
    return stops;
}

void addExitStop(std::function<void()> stop) { exitStops().push_back(std::move(stop)); }

[[noreturn]] void endProcess(int status) {
    // The first job to end decides; any other stays blocked here until the process is gone.
    static std::mutex ending;
    ending.lock();
    for (const auto& stop : exitStops()) {
        try {
            stop();
        } catch (...) {
        }
    }
    // A job still writing finishes its line; none starts after this.
    Log::holdStreams();
    ::_exit(status);
}

std::optional<int> run(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!LaunchMode::isOneShot(arguments)) return std::nullopt;
    // The first job to finish ends the process: a background shadow would die mid-request.
    ShadowCompare::setStartsShadows(false);

    QCoreApplication application(argc, argv);
    // Speech servers this run started go with it; adopted ones keep serving.
    addExitStop([] { SpeechServers::shared().stopAll(); });
    QCoreApplication::setOrganizationName(QStringLiteral("quillory"));
    QCoreApplication::setApplicationName(QStringLiteral("com.quillory.app"));

    static DispatchStreams streams;
    if (!streams.input.open(stdin, QIODevice::ReadOnly)) return 1;
    // The key job runs before any other: it always ends the process.
    if (arguments.contains(QStringLiteral("-storeKey")))
        endProcess(StoreKeyJob::run(arguments, streams.input, streams.output, streams.errors));

    const OneShotJobs::Plan plan = OneShotJobs::plan(arguments);
    if (plan.jobs.empty()) {
        // Nothing would ever end this process: say why and stop.
        QString flag = plan.withoutOperands.value(0);
        for (const QString& argument : arguments) {
            if (flag.isEmpty() && LaunchMode::oneShotFlags().contains(argument)) flag = argument;
        }
        OneShotJobs::writeFailure(streams.errors, OneShotJobs::noJobText(flag));
        endProcess(1);
    }

    for (const OneShotJobs::Request& request : plan.jobs) {
        // A written samples file is re-reported inside start-up; it is the plan's last job.
        if (request.samplesFile) endProcess(oneShotRun(request, streams));
        if (request.mainThread) {
            QTimer::singleShot(0, &application, [request] { endProcess(oneShotRun(request, streams)); });
        } else {
            std::thread([request] { endProcess(oneShotRun(request, streams)); }).detach();
        }
    }
    if (!LaunchMode::isTestRun()) {
        const QString root = QuilloryPaths::root();
        try {
            ContextIndexer::scaffold(root);
            ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
        } catch (...) {
        }
    }
    endProcess(QCoreApplication::exec());
}

}  // namespace OneShotDispatch
