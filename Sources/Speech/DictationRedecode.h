#pragma once

#include "ASREngineChoice.h"
#include "CloudMeter.h"
#include "Env.h"
#include "ScribeTranscriber.h"
#include "Settings.h"

#include <QJsonObject>
#include <QLocale>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>

// A dictation that came back in a non-Latin script is decoded again with the
// language forced to Polish or English (or the owner's "dictationLanguage"):
// by the cloud service when the owner chose it, else by a Whisper model
// already on this machine. The new text is used only when it is not empty and
// holds no non-Latin letter. Every attempt leaves one "dictation-redecode"
// journal row; a paid attempt is metered like any other cloud call.
namespace DictationRedecode {

struct Result {
    QString text;
    QString engine;  // "scribe", "whisper" or "none"
    QString language;
    qint64 ms = 0;
    bool replaced = false;
    int charsBefore = 0;
    int charsAfter = 0;

    bool operator==(const Result&) const = default;
};

// Decodes samples with the language forced; may stop early when asked.
using ForcedDecode = std::function<QString(std::span<const float> samples, const QString& language, std::stop_token)>;
// Loads the Whisper model of a name (blocking, throwing).
using ForcedLoad = std::function<ForcedDecode(const QString& model)>;

// Keeps one Whisper model loaded and replaces it when another is asked for.
// Re-decodes run one at a time.
class Engine {
public:
    explicit Engine(ForcedLoad load);
    static Engine& shared();

    QString transcribe(std::span<const float> samples, const QString& model, const QString& language,
                       std::stop_token stop = {});

private:
    // Shared with a re-decode still running after its caller gave up.
    struct State {
        ForcedLoad load;
        std::mutex mutex;
        std::condition_variable_any free;
        bool busy = false;
        std::optional<ForcedDecode> pipe;
        QString loadedTag;
    };
    std::shared_ptr<State> m_state;
};

// Runs a re-decode under a limit in seconds; throws when it passes.
using Limited = std::function<QString(double seconds, const std::function<QString(std::stop_token)>& work)>;

// What apply reads and where it writes; the program's own by default.
struct Context {
    Settings defaults = Settings::standard();
    QLocale locale = QLocale::system();
    Env env = Env::process();
    std::optional<QString> cacheDir;
    ScribeTranscriber scribe;
    Engine* engine = nullptr;  // nullptr: Engine::shared()
    Limited limited;           // empty: withTranscriptionTimeout
    CloudMeter::Journal meterJournal = CloudMeter::defaultJournal();
    std::optional<QString> journalPath;  // the event journal file; nothing: the default
};

bool needed(const QString& raw);
Result apply(const QString& raw, std::span<const float> samples, ASREngineChoice::Value asr,
             const Context& context = Context());

// The text without its non-Latin letters, trimmed.
QString latinRemainder(const QString& text);
QString language(const QString& raw, const Settings& defaults, const QLocale& locale);
// QUILLORY_REDECODE_TIMEOUT when it is a finite number above 0 (at most an
// hour), else 30.
double timeout(const Env& env);
// QUILLORY_REDECODE_MODEL, else the best Whisper model folder present.
std::optional<QString> availableLocalModel(const std::optional<QString>& cacheDir, const Env& env);
// "speech-models" in the configuration folder: one folder per model.
QString modelCacheDir();

QJsonObject row(const Result& result);
void journal(const Result& result, const std::optional<QString>& journalPath = std::nullopt);

}  // namespace DictationRedecode
