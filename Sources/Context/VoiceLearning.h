#pragma once

#include <QString>

// What the voice memory learns from the owner's speaker edits. The note
// editor tells it after each edit, always with the note text from before the
// edit; the voice memory implements this and registers itself at start-up.
// Every call returns nothing and never fails the edit.
class VoiceLearning {
public:
    virtual ~VoiceLearning() = default;

    // `from` was renamed to `to` in the note (a label named, or a person's
    // sample moved or withdrawn).
    virtual void ownerRenamed(const QString& notePath, const QString& before, const QString& from,
                              const QString& to, const QString& root) = 0;
    // The owner named speaker `id` as `name` (`via`: how, e.g. "owner-confirmed").
    virtual void ownerNamed(const QString& notePath, const QString& before, const QString& id,
                            const QString& name, const QString& via, const QString& root) = 0;
    // The owner dismissed the proposal of `name` for speaker `id`.
    virtual void ownerDismissed(const QString& notePath, const QString& before, const QString& id,
                                const QString& name, const QString& root) = 0;

    // The learner the editor uses by default; none until the program registers
    // one (it does not in a test-host run). Not owned.
    static VoiceLearning* live();
    static void setLive(VoiceLearning* learner);
};
