#include "ScribeProbe.h"

#include "ChannelLoader.h"
#include "ProbeText.h"

#include <QElapsedTimer>

#include <set>

namespace {

QString scribeProbeSpeakers(const std::vector<ScribeWord>& words) {
    std::set<QString> speakers;
    for (const ScribeWord& word : words) {
        if (word.speaker) speakers.insert(*word.speaker);
    }
    QStringList list(speakers.begin(), speakers.end());
    return list.join(u',');
}

}  // namespace

namespace ScribeProbe {

Context Context::standard() {
    Context context;
    context.load = [](const QString& path, int channel) { return ChannelLoader::load(path, channel); };
    return context;
}

ProbeReport run(const QString& audio, int channel, const std::optional<QString>& language, const Context& context) {
    const QString file = ProbeText::recordingName(audio);
    const QString label = channel == 0 ? QStringLiteral("mic") : QStringLiteral("sys");
    const QString model = ScribeTranscriber::model(context.env);
    const QString head = QStringLiteral("SCRIBE-PROBE %1 %2: ").arg(file, label);

    const auto failed = [&](int status, const QString& message) {
        CloudMeter::error(CloudStage::callASR, QStringLiteral("elevenlabs"), model, status, message, context.journal);
        return ProbeReport::failure(head + QStringLiteral("FAILED model=") + model + QStringLiteral(" status=") +
                                    QString::number(status) + u' ' + message);
    };

    std::vector<float> samples;
    ScribeResult result;
    qint64 ms = 0;
    try {
        samples = context.load(audio, channel);
        QElapsedTimer clock;
        clock.start();
        result = context.client.transcribe(samples, channel == 1, language,
                                           context.session ? *context.session : HttpSession::shared());
        ms = clock.elapsed();
    } catch (const ScribeError& error) {
        return failed(error.status(), error.journalMessage());
    } catch (const std::exception& error) {
        return failed(0, QString::fromUtf8(error.what()));
    }

    const double audioSeconds = double(samples.size()) / ChannelLoader::kSampleRate;
    const QString lang = result.language.value_or(QString());
    if (result.words.empty()) {
        CloudMeter::error(CloudStage::callASR, QStringLiteral("elevenlabs"), model, 0,
                          QStringLiteral("no words on the %1 channel").arg(label), context.journal);
        return ProbeReport::finding(head + QStringLiteral("EMPTY model=") + model + QStringLiteral(" lang=") + lang +
                                    QStringLiteral(" audio=%1s ms=%2").arg(qint64(audioSeconds)).arg(ms));
    }
    CloudMeter::call(CloudMeter::callChannelSpeech(model, ms, audioSeconds, file, label), context.journal);
    return ProbeReport::finding(head + QStringLiteral("OK model=") + model + QStringLiteral(" lang=") + lang +
                                QStringLiteral(" words=%1 speakers=").arg(result.words.size()) +
                                scribeProbeSpeakers(result.words) +
                                QStringLiteral(" audio=%1s ms=%2\n").arg(qint64(audioSeconds)).arg(ms) +
                                ProbeText::head(result.text, 400));
}

}  // namespace ScribeProbe
