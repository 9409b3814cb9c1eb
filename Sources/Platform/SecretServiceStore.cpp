#include "SecretServiceStore.h"

#include <QCoreApplication>
#include <QTimer>
#include <future>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>
#include <utility>

namespace {

std::mutex g_sharedSecretServiceLock;
SecretServiceStore* g_sharedSecretService = nullptr;

void dropSharedSecretService() {
    std::lock_guard lock(g_sharedSecretServiceLock);
    delete g_sharedSecretService;
    g_sharedSecretService = nullptr;
}

// QtKeychain's messages come from the layer below (D-Bus, libsecret); say
// first what they are about.
QString secretServiceFailure(int error, const QString& message) {
    QString what;
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: what = QStringLiteral("the Secret Service is locked or refused access"); break;
    case QKeychain::NoBackendAvailable: what = QStringLiteral("no Secret Service is running"); break;
    default: what = QStringLiteral("the Secret Service could not be used"); break;
    }
    return message.isEmpty() ? what : what + QStringLiteral(": ") + message;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds limit) : m_limit(limit) {
    m_thread.setObjectName(QStringLiteral("secret-service"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SecretServiceStore::~SecretServiceStore() {
    m_thread.quit();
    m_thread.wait();
    delete m_context;  // with any job that never answered
}

SecretServiceStore& SecretServiceStore::shared() {
    std::lock_guard lock(g_sharedSecretServiceLock);
    if (!g_sharedSecretService) {
        g_sharedSecretService = new SecretServiceStore;
        qAddPostRoutine(dropSharedSecretService);
    }
    return *g_sharedSecretService;
}

SecretServiceStore::Outcome SecretServiceStore::run(const std::function<QKeychain::Job*(QObject*)>& make) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> answer = promise->get_future();
    const std::chrono::milliseconds limit = m_limit;
    QObject* context = m_context;
    QMetaObject::invokeMethod(m_context, [make, promise, limit, context] {
        auto settled = std::make_shared<bool>(false);  // touched on this thread only
        QKeychain::Job* job = make(context);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise, settled](QKeychain::Job* finished) {
            if (std::exchange(*settled, true)) return;
            Outcome outcome{int(finished->error()), secretServiceFailure(finished->error(), finished->errorString()), {}};
            if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) outcome.data = reader->binaryData();
            promise->set_value(std::move(outcome));
        });
        // Cancelled with the job when it ends in time.
        QTimer::singleShot(limit, job, [promise, settled, limit] {
            if (std::exchange(*settled, true)) return;
            promise->set_value(Outcome{int(QKeychain::OtherError),
                                       QStringLiteral("the Secret Service did not answer within %1 s")
                                           .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                                       {}});
        });
        job->start();
    });
    return answer.get();
}

void SecretServiceStore::write(const QString& service, const QString& account, const QByteArray& secret) {
    const Outcome outcome = run([&](QObject* owner) {
        auto* job = new QKeychain::WritePasswordJob(service, owner);
        job->setKey(account);
        job->setTextData(QString::fromUtf8(secret));
        return job;
    });
    if (outcome.error != QKeychain::NoError) throw Error(outcome.error, outcome.message);
}

std::optional<QByteArray> SecretServiceStore::read(const QString& service, const QString& account) {
    const Outcome outcome = run([&](QObject* owner) {
        auto* job = new QKeychain::ReadPasswordJob(service, owner);
        job->setKey(account);
        return job;
    });
    if (outcome.error == QKeychain::EntryNotFound) return std::nullopt;
    if (outcome.error != QKeychain::NoError) throw Error(outcome.error, outcome.message);
    return outcome.data;
}

void SecretServiceStore::remove(const QString& service, const QString& account) {
    const Outcome outcome = run([&](QObject* owner) {
        auto* job = new QKeychain::DeletePasswordJob(service, owner);
        job->setKey(account);
        return job;
    });
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
        throw Error(outcome.error, outcome.message);
    }
}
