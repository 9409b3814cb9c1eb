#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One opened note: its summary paragraph, its speaker turns and its body.
struct NoteBody {
    struct Turn {
        QUuid id;  // new per parse; identity in lists only
        QString speaker;
        QString text;
        std::optional<double> seconds;

        // "hh:mm:ss" (fractions allowed) as seconds; nothing unless exactly
        // three numbers.
        static std::optional<double> parseStamp(const QString& text);
    };

    struct Section {
        QString title;
        QString text;
        std::optional<QString> audio;
        bool operator==(const Section&) const = default;
    };

    std::optional<QString> summary;
    QList<Turn> turns;
    QString rawBody;

    // The "## " sections that hold text or an audio link.
    QList<Section> sections() const;
    // The body without heading lines.
    QString prose() const;
    // The audio name of a "[name.m4a](url)" link line.
    static std::optional<QString> audioLinkName(const QString& line);
};
