#include "CallPipeline.h"

#include "NotesChangeNotifier.h"

CallPipeline::CallPipeline() : m_queue(QStringLiteral("com.quillory.call-pipeline")) {}

CallPipeline& CallPipeline::shared() {
    // Never destroyed: work may still be queued while the process ends.
    static CallPipeline* const instance = new CallPipeline;
    return *instance;
}

std::optional<CallPipeline::Attribution> CallPipeline::attribution(const QString& raw) {
    for (Attribution a : {Attribution::reference, Attribution::clean, Attribution::diarized, Attribution::cloud}) {
        if (rawValue(a) == raw) return a;
    }
    return std::nullopt;
}

QString CallPipeline::rawValue(Attribution attribution) {
    switch (attribution) {
    case Attribution::reference: return QStringLiteral("reference");
    case Attribution::clean: return QStringLiteral("clean");
    case Attribution::diarized: return QStringLiteral("diarized");
    case Attribution::cloud: return QStringLiteral("cloud");
    }
    return {};
}

void CallPipeline::signalNotesChanged() { NotesChangeNotifier::shared().post(); }
