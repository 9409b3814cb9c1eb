#pragma once

#include "Log.h"

#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Collects the "Quillory: " lines and the writers' structured log lines while
// it exists.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard lock(mutex());
        lines().clear();
        Log::setSink([](const QString& line) {
            std::lock_guard lock(mutex());
            lines().append(line);
        });
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            std::lock_guard lock(mutex());
            lines().append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
        });
    }
    ~LogCapture() {
        Log::setSink(nullptr);
        qInstallMessageHandler(m_previous);
    }
    QStringList all() const {
        std::lock_guard lock(mutex());
        return lines();
    }
    int count(const QString& fragment) const {
        int n = 0;
        for (const QString& line : all()) n += line.contains(fragment) ? 1 : 0;
        return n;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    QtMessageHandler m_previous = nullptr;
};
