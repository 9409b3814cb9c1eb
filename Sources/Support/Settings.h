#pragma once

#include "Env.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

// The owner's user defaults (QSettings, native format, "quillory" /
// "com.quillory.app"). Nothing is cached: each read opens the store anew, so a
// change made anywhere shows at the next read. A Settings value is cheap to copy.
class Settings {
public:
    // The standard store of this user.
    static Settings standard();
    // A store in a file of its own (tests, tools).
    static Settings atFile(const QString& path);

    std::optional<QVariant> object(const QString& key) const;
    // A stored string; absent when the key is missing or holds no string.
    std::optional<QString> string(const QString& key) const;
    // A stored string that is not empty.
    std::optional<QString> nonEmptyString(const QString& key) const;
    // The stored Boolean, or the fallback when missing or not a Boolean.
    bool boolean(const QString& key, bool fallback) const;
    std::optional<bool> optionalBoolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> real(const QString& key) const;

    // Each rewrites the whole file. A failed write (a full disk) leaves the
    // file as it was, is logged with its reason and returns false; a window
    // slot can call them without an exception ending the program.
    bool set(const QString& key, const QVariant& value) const;
    bool remove(const QString& key) const;
    bool contains(const QString& key) const;
    // Every stored key under `group` ("speechServers"), with the group, sorted.
    QStringList keysUnder(const QString& group) const;

    // The environment variable when it is set and not empty, else the stored
    // string when present and not empty.
    std::optional<QString> stringWithOverride(const QString& key, const QString& envName,
                                              const Env& env) const;
    // What `recognise` makes of the environment variable, else of the stored
    // string (an optional of any type). A variable that is set but not
    // recognised overrides nothing: the store decides.
    template <typename Recognise>
    auto recognisedWithOverride(const QString& key, const QString& envName, const Env& env,
                                Recognise recognise) const -> decltype(recognise(QString())) {
        if (const auto fromEnv = env.value(envName)) {
            if (auto value = recognise(*fromEnv)) return value;
        }
        if (const auto stored = string(key)) return recognise(*stored);
        return {};
    }

    QString filePath() const;

    // Called on the writing thread after every set and remove in this
    // process, whichever store; answers an id for stopObserving.
    static int observe(std::function<void(const QString& key)> observer);
    static void stopObserving(int id);

private:
    static void notifySettingsObservers(const QString& key);
    explicit Settings(QString path) : m_path(std::move(path)) {}
    QString m_path;  // empty for the standard store
};
