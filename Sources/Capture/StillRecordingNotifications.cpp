#include "StillRecordingNotifications.h"

#include "DesktopNotifications.h"

#include <QLocale>

namespace StillRecordingAlert {

QString body(const std::optional<QString>& label, int silentSeconds, const std::optional<QDateTime>& autoStopAt) {
    QString name = label.value_or(QString());
    if (name.startsWith(QStringLiteral("Call"))) name = name.mid(4);
    // Trim blanks but not line breaks.
    auto blank = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    qsizetype from = 0, to = name.size();
    while (from < to && blank(name.at(from))) ++from;
    while (to > from && blank(name.at(to - 1))) --to;
    name = name.mid(from, to - from);
    const QString subject = name.isEmpty() ? QStringLiteral("this recording") : QStringLiteral("the ") + name + QStringLiteral(" recording");
    const int minutes = std::max(1, silentSeconds / 60);
    QString text = QStringLiteral("Nobody has spoken on ") + subject + QStringLiteral(" for ") + QString::number(minutes) +
                   QStringLiteral(" minutes.");
    if (!autoStopAt) return text + QStringLiteral(" You started it, so it keeps going until you stop it.");
    return text + QStringLiteral(" It stops and saves at ") +
           QLocale().toString(autoStopAt->toLocalTime().time(), QStringLiteral("HH:mm")) +
           QStringLiteral(" unless you keep it.");
}

}  // namespace StillRecordingAlert

StillRecordingNotifications::StillRecordingNotifications(DesktopNotifications& notifications, OnAnswer onAnswer,
                                                         QObject* parent)
    : QObject(parent), m_notifications(notifications), m_onAnswer(std::move(onAnswer)) {
    connect(&m_notifications, &DesktopNotifications::actionInvoked, this,
            [this](const QString& key, const QString& action, const QString& stamp) {
                if (key != QLatin1String(identifier)) return;
                const std::optional<StillRecordingAnswer> given = answer(action);
                if (!given || !m_onAnswer) return;
                m_onAnswer(*given, stamp.isEmpty() ? std::nullopt : std::optional<QString>(stamp));
            });
}

std::optional<StillRecordingAnswer> StillRecordingNotifications::answer(const QString& action) {
    if (action == QLatin1String(stopAction)) return StillRecordingAnswer::stop;
    if (action == QLatin1String(keepAction)) return StillRecordingAnswer::keep;
    return std::nullopt;
}

void StillRecordingNotifications::post(const QString& body, const QString& sessionStamp) {
    DesktopNotifications::Request request;
    request.key = QString::fromLatin1(identifier);
    request.title = QStringLiteral("Still recording?");
    request.body = body;
    request.actions = {QString::fromLatin1(stopAction), QStringLiteral("Stop & save"), QString::fromLatin1(keepAction),
                       QStringLiteral("Keep recording")};
    request.sound = true;
    request.stamp = sessionStamp;
    m_notifications.post(request);
}

void StillRecordingNotifications::withdraw() { m_notifications.withdraw(QString::fromLatin1(identifier)); }

QString StillRecordingNotifications::stamp(const QDateTime& start) {
    return QString::asprintf("%.3f", double(start.toMSecsSinceEpoch()) / 1000.0);
}

#include "moc_StillRecordingNotifications.cpp"
