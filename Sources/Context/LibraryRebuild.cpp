#include "LibraryRebuild.h"

#include "ContextIndexer.h"
#include "Log.h"

#include <QDateTime>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

LibraryRebuild::~LibraryRebuild() { stop(); }

void LibraryRebuild::start(const QString& root, const QString& owner, std::function<void()> done) {
    if (m_thread.joinable()) return;
    m_thread = std::jthread([this, root, owner, done = std::move(done)](std::stop_token stop) {
        // Behind the interface: on a busy or single core the window would
        // otherwise wait for its share beside a rebuild nobody is waiting on.
        const id_t self = static_cast<id_t>(::gettid());
        ::setpriority(PRIO_PROCESS, self, std::min(19, ::getpriority(PRIO_PROCESS, self) + kNiceness));
        try {
            ContextIndexer::scaffold(root, stop);
            ContextIndexer::regenerate(root, QDateTime::currentDateTime(), owner, stop);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("library index not rebuilt: %1").arg(QString::fromUtf8(error.what())));
        }
        m_finished = true;
        if (done && !stop.stop_requested()) done();
    });
}

void LibraryRebuild::wait() {
    if (m_thread.joinable()) m_thread.join();
}

void LibraryRebuild::stop() {
    m_thread.request_stop();
    wait();
}
