#pragma once

#include "LoopbackHttpServer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Serves a folder on disk as one revision of a model repository, answering
// the way the hub's API does: its refs, a recursive tree whose files carry an
// "lfs" sha256 oid (a repository that keeps every file in LFS), and each file
// resolved from disk, large ones behind a redirect to a second address.
// Faults can be set per file.
class FakeModelHub {
public:
    struct Fault {
        // The tree states this oid for the file instead of its digest.
        std::optional<QString> oid;
        // The tree lists the file without an "lfs" object, as the hub does
        // for a file kept in git itself.
        bool noOid = false;
        // The file's body stops after this many bytes and the connection
        // closes, with the whole length stated or none.
        std::optional<qsizetype> cutAfter;
        bool statesLength = true;
        // Waited out before the file's reply.
        std::chrono::milliseconds stall{0};
        // The file answers with this status and no content.
        std::optional<int> status;
        // The answer states this Content-Length and sends that many bytes:
        // the file's, then filler.
        std::optional<qint64> statedLength;
        // The answer states no length and never ends: the file's bytes, then
        // filler for as long as the client reads.
        bool endless = false;
        // The body goes out a piece at a time with this pause between
        // pieces (a trickle); the length stated is the file's.
        std::optional<std::chrono::milliseconds> trickle;
        qint64 tricklePiece = 1;

        static Fault wrongOid(const QString& oid);
        static Fault withoutOid();
        static Fault cut(qsizetype after, bool statesLength);
        static Fault stalled(std::chrono::milliseconds wait);
        static Fault failing(int status);
        static Fault statingLength(qint64 length);
        static Fault endlessBody();
        static Fault trickling(std::chrono::milliseconds pause, qint64 piece = 1);
    };

    // Files above this size come through a redirect, as the hub sends large files to its storage.
    static constexpr qint64 lfsThreshold = 1024 * 1024;

    FakeModelHub(const QString& repo, const QString& revision, const QString& folder);
    FakeModelHub(const QString& repo, const QString& revision, const QString& folder,
                 const LoopbackHttpServer::Tls& tls);
    ~FakeModelHub();
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    // "http://127.0.0.1:<port>" ("https" with TLS); stays the same after stop().
    QString endpoint() const { return m_endpoint; }

    void setFault(const QString& path, const Fault& fault);
    void clearFaults();
    // Tag names listed by the refs call (the revision alone until set).
    void setTags(const QStringList& tags);
    // The file list (the tree call) answers only after this wait: a hub that
    // takes the request and goes quiet.
    void setListingStall(std::chrono::milliseconds wait);

    // Requests that reached the file's content (after any redirect).
    int contentRequests(const QString& path) const;
    // Bytes of file answers handed to connections so far (filler included).
    qint64 bytesServed() const;
    int requestCount() const;

    // Closes the hub: later connections are refused.
    void stop();

private:
    std::optional<LoopbackHttpServer::Reply> answer(const LoopbackHttpServer::Request& request);
    std::optional<LoopbackHttpServer::Reply> fileReply(const QString& path, bool viaRedirect);
    QByteArray treeJson() const;

    QString m_repo;
    QString m_revision;
    QString m_folder;
    std::unique_ptr<LoopbackHttpServer> m_server;
    QString m_endpoint;

    mutable std::mutex m_mutex;
    QHash<QString, Fault> m_faults;
    QStringList m_tags;
    std::chrono::milliseconds m_listingStall{0};
    QHash<QString, int> m_contentRequests;
    std::shared_ptr<std::atomic<qint64>> m_served = std::make_shared<std::atomic<qint64>>(0);
    int m_requestsAtStop = 0;
};
