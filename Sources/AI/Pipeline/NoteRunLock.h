#pragma once

#include "CallRunUnderWay.h"

#include <QString>

#include <optional>

// A call note's run held across processes: an open-file-description lock on
// "<digest>.lock" in the configuration folder's "call-runs", taken when the
// run is asked for and let go when it ends (a killed process lets go with
// it, and the file it leaves goes at the next lock taken). The file tells
// who runs it; looking never takes the lock.
class NoteRunLock {
public:
    // The note as runs know it: its recording (the `audio` value under
    // `root`), which a rename of the note keeps; else the note's own path.
    static QString keyOf(const QString& notePath, const QString& root);
    static QString keyOfRecording(const QString& audioPath);
    // Where the lock files lie.
    static QString folder();

    explicit NoteRunLock(QString key);
    ~NoteRunLock();
    NoteRunLock(const NoteRunLock&) = delete;
    NoteRunLock& operator=(const NoteRunLock&) = delete;

    // Takes the lock without waiting and writes `run` into its file; false
    // while another holds it, or keeps taking and letting go of it. A folder
    // where no lock file can be made, or whose file system cannot lock (NFS
    // without its lock daemon, some FUSE mounts), leaves the run unguarded
    // across processes: true without the lock held, said once in the log.
    bool tryTake(const CallRunUnderWay& run);
    bool held() const { return m_fd >= 0; }
    void release();

    // The run holding the note's lock, in any process (`elsewhere` when not
    // this one); none when nobody does. Then `left`, when given, is the id of
    // the run whose file is there unheld: a killed process left it, since a
    // run that ends removes its file before letting go.
    static std::optional<CallRunUnderWay> holder(const QString& key, QString* left = nullptr);

private:
    QString m_key;
    int m_fd = -1;
};
