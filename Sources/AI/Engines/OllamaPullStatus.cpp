#include "OllamaPullStatus.h"

#include <QCoreApplication>
#include <QTimer>

OllamaPullStatus::OllamaPullStatus(QObject* parent) : QObject(parent) {}

namespace {

// A status created by whichever thread asks first still belongs to the GUI thread.
OllamaPullStatus& onGuiThread(OllamaPullStatus& status, std::once_flag& moved) {
    std::call_once(moved, [&status] {
        if (QCoreApplication::instance()) status.moveToThread(QCoreApplication::instance()->thread());
    });
    return status;
}

}  // namespace

OllamaPullStatus& OllamaPullStatus::shared() {
    static OllamaPullStatus status;
    static std::once_flag moved;
    return onGuiThread(status, moved);
}

OllamaPullStatus& OllamaPullStatus::speechModels() {
    static OllamaPullStatus status;
    static std::once_flag moved;
    return onGuiThread(status, moved);
}

std::optional<OllamaPullProgress> OllamaPullStatus::current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void OllamaPullStatus::set(std::optional<OllamaPullProgress> progress) {
    {
        std::lock_guard lock(m_mutex);
        m_current = progress;
    }
    if (observer) observer(progress);
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

void OllamaPullStatus::update(const OllamaPullProgress& progress) { set(progress); }

void OllamaPullStatus::finish(const OllamaPullProgress& progress) {
    set(progress);
    if (progress.phase != OllamaPullProgress::Phase::Done) return;
    // The timer runs on the GUI thread, whichever thread finished the pull.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(clearAfter, this, [this] {
                bool cleared = false;
                {
                    std::lock_guard lock(m_mutex);
                    if (m_current && m_current->phase == OllamaPullProgress::Phase::Done) {
                        m_current.reset();
                        cleared = true;
                    }
                }
                if (cleared) emit changed();
            });
        },
        Qt::QueuedConnection);
}

#include "moc_OllamaPullStatus.cpp"
