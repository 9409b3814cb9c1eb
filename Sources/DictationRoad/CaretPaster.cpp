#include "CaretPaster.h"

#include "X11Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

CaretPaster& CaretPaster::shared() {
    static CaretPaster* paster = new CaretPaster(X11Clipboard::shared());
    return *paster;
}

CaretPaster::CaretPaster(X11Clipboard& clipboard) : m_x(clipboard), m_watch(new QTimer(this)) {
    m_watch->setTimerType(Qt::PreciseTimer);
    connect(m_watch, &QTimer::timeout, this, &CaretPaster::watchTick);
}

uint64_t CaretPaster::changeCount() { return m_x.changeCount(); }

CaretPaster::Snapshot CaretPaster::read() {
    Snapshot snapshot;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return snapshot;
    for (const QString& format : data->formats()) {
        // Qt's own image form is made from the real ones.
        if (format == QStringLiteral("application/x-qt-image")) continue;
        snapshot.emplace_back(format, data->data(format));
    }
    return snapshot;
}

void CaretPaster::write(const Snapshot& snapshot) {
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : snapshot) data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

void CaretPaster::snapshotNow() { m_early = std::make_pair(changeCount(), read()); }

void CaretPaster::pasteText(const QString& text) {
    const uint64_t countNow = changeCount();
    const bool continues = m_chainActive && countNow == m_countAfterWrite;
    m_chainActive = true;
    if (!continues || !m_chainRoot) {
        if (m_early && m_early->first == countNow)
            m_chainRoot = std::move(m_early->second);
        else
            m_chainRoot = read();
    }
    m_early.reset();
    auto* data = new QMimeData;
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
    m_countAfterWrite = changeCount();
    m_x.sendPasteKeys();
    m_deadline = std::chrono::steady_clock::now() + restoreAfter;
    m_watch->start(pollEvery);
}

void CaretPaster::watchTick() {
    if (changeCount() != m_countAfterWrite) {
        finish(true);
        return;
    }
    if (std::chrono::steady_clock::now() >= m_deadline) finish(false);
}

void CaretPaster::finish(bool changed) {
    m_watch->stop();
    // The watch belongs to the latest paste only: an earlier paste's restore
    // never runs once a newer one started.
    if (!changed && changeCount() == m_countAfterWrite && m_chainRoot && !m_chainRoot->empty()) write(*m_chainRoot);
    m_chainActive = false;
    m_chainRoot.reset();
}

void CaretPaster::restoreNow() {
    if (m_watch->isActive()) finish(changeCount() != m_countAfterWrite);
}

#include "moc_CaretPaster.cpp"
