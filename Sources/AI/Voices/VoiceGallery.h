#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The known voices: for each person the voice prints the owner confirmed as
// that person (samples) and those the owner rejected (negatives). A sample's
// identity is its call and label. After every change no person is empty,
// people are sorted by name, and an enrolled identity belongs to one person.
struct VoiceGallery {
    enum class Via { confirmed, renamed, backfillConfirmed, backfillManual, dismissed };
    static QString rawValue(Via via);
    static std::optional<Via> via(const QString& raw);

    struct Sample {
        std::vector<float> embedding;
        double seconds = 0;
        QString note;
        QString call;
        QString label;
        QString channel;
        Via via = Via::confirmed;
        QString added;
        std::optional<bool> voiceProposed;
        // The voice features that made the print (the diarizer's engine
        // name); absent in files written before it was kept.
        std::optional<QString> engine;
        // A print of earlier features whose voice could not be made again:
        // kept for the record, never scored and never made again.
        bool setAside = false;

        bool isSame(const Sample& other) const;
        // Whether it scores against prints of that engine and length: not set
        // aside, as long, and of that engine. A print that names no engine
        // (written before it was kept) scores only against a query that names
        // none: it may be of other features of the same length.
        bool scoresWith(const QString& otherEngine, int dims) const;
        bool operator==(const Sample&) const = default;
    };

    struct Person {
        QString name;
        std::vector<Sample> samples;
        std::vector<Sample> negatives;
        bool operator==(const Person&) const = default;
    };

    int version = 1;
    QString metric = QStringLiteral("cosine");
    std::vector<Person> people;

    void enroll(const Sample& sample, const QString& person);
    void addNegative(const Sample& sample, const QString& person);
    // The samples of that identity taken out of the person's samples.
    std::vector<Sample> retract(const QString& call, const QString& label, const QString& person);
    int sampleCount() const;
    int negativeCount() const;
    // The first person of that name, or none.
    const Person* person(const QString& name) const;
    // A copy holding only the prints that score against prints of that
    // engine and length; every person stays.
    VoiceGallery scoringWith(const QString& engine, int dims) const;

    // The file's bytes: compact sorted JSON without nulls. Throws
    // VoicePrints::FileError for a number that is not finite.
    QByteArray encode() const;
    // Throws VoicePrints::FileError for anything that is not a gallery.
    static VoiceGallery decode(const QByteArray& bytes);

    bool operator==(const VoiceGallery&) const = default;

private:
    Person* findPerson(const QString& name);
    void tidy();
};
