#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DesktopNotifications;

enum class StillRecordingAnswer { stop, keep };

// The text of the still-recording question.
namespace StillRecordingAlert {
QString body(const std::optional<QString>& label, int silentSeconds, const std::optional<QDateTime>& autoStopAt);
}

// The "Still recording?" notification with its two buttons, "Stop & save"
// and "Keep recording". A new question replaces the previous one; a button
// press comes back as an answer with the stamp of the recording that asked.
class StillRecordingNotifications : public QObject {
    Q_OBJECT
public:
    using OnAnswer = std::function<void(StillRecordingAnswer, const std::optional<QString>& stamp)>;

    static inline const char* const identifier = "com.quillory.app.still-recording";
    static inline const char* const stopAction = "still-recording.stop";
    static inline const char* const keepAction = "still-recording.keep";

    StillRecordingNotifications(DesktopNotifications& notifications, OnAnswer onAnswer, QObject* parent = nullptr);

    void post(const QString& body, const QString& sessionStamp);
    void withdraw();

    // A recording's start as seconds since 1970 with three decimals.
    static QString stamp(const QDateTime& start);
    static std::optional<StillRecordingAnswer> answer(const QString& action);

private:
    DesktopNotifications& m_notifications;
    OnAnswer m_onAnswer;
};
