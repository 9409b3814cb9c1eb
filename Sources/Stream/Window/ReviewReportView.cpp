#include "ReviewReportView.h"

#include "WindowPalette.h"

#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {
}  // namespace

const QList<ReviewReportView::Kind>& ReviewReportView::kinds() {
    static const QList<Kind> list{Kind::Overridden, Kind::UnknownName, Kind::NamedOnce, Kind::Cleanup, Kind::Transcript};
    return list;
}

QString ReviewReportView::label(Kind kind) {
    switch (kind) {
    case Kind::Overridden: return QStringLiteral("model name replaced by you");
    case Kind::UnknownName: return QStringLiteral("participant without a People page");
    case Kind::NamedOnce: return QStringLiteral("model name said once");
    case Kind::Cleanup: return QStringLiteral("cleanup not complete");
    case Kind::Transcript: return QStringLiteral("transcript partial");
    }
    return {};
}

ReviewReportView::ReviewReportView(Compute compute, QString root, QString owner, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Review report"));
    setFixedSize(560, 520);
    setPalette(WindowPalette::lightPalette(palette()));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(WindowPalette::label(QStringLiteral("Review report"), 15, QFont::Bold, WindowPalette::ink()));
    header->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);
    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    column->addLayout(m_body, 1);

    auto* progress = new QProgressBar(this);
    progress->setRange(0, 0);
    progress->setFormat(QStringLiteral("Scanning notes..."));
    progress->setTextVisible(true);
    m_body->addWidget(WindowPalette::label(QStringLiteral("Scanning notes..."), 12, QFont::Normal, WindowPalette::ink2()));
    m_body->addWidget(progress);
    m_body->addStretch(1);

    if (compute) {
        auto* watcher = new QFutureWatcher<Report>(this);
        connect(watcher, &QFutureWatcher<Report>::finished, this, [this, watcher] { showReport(watcher->result()); });
        // A scan still running when the sheet closes ends in the pool; its
        // result goes nowhere.
        watcher->setFuture(QtConcurrent::run([compute, root, owner] { return compute(root, owner); }));
    }
}

void ReviewReportView::showReport(const Report& report) {
    m_report = report;
    while (QLayoutItem* item = m_body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_body->addWidget(WindowPalette::label(QStringLiteral("%1 of %2 call notes carry at least one flag").arg(report.flagged).arg(report.notes),
                                 12, QFont::Normal, WindowPalette::ink2()));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int row = 0;
    for (Kind kind : kinds()) {
        QLabel* count = WindowPalette::label(QString::number(report.counts.value(kind, 0)), 12, QFont::DemiBold, WindowPalette::ink());
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(count, row, 0);
        grid->addWidget(WindowPalette::label(label(kind), 12, QFont::Normal, WindowPalette::ink()), row, 1);
        ++row;
    }
    grid->setColumnStretch(2, 1);
    m_body->addLayout(grid);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    m_body->addWidget(line);
    m_body->addWidget(WindowPalette::label(QStringLiteral("Worst notes"), 11, QFont::Bold, WindowPalette::ink2()));
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget;
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(8);
    for (int i = 0; i < qMin<qsizetype>(25, report.worst.size()); ++i) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(2);
        entry->addWidget(WindowPalette::label(report.worst.at(i).first, 12, QFont::Medium, WindowPalette::ink()));
        for (const QString& flag : report.worst.at(i).second)
            entry->addWidget(WindowPalette::label(flag, 11, QFont::Normal, WindowPalette::ink2()));
        entries->addLayout(entry);
    }
    entries->addStretch(1);
    scroll->setWidget(list);
    m_body->addWidget(scroll, 1);
}

#include "moc_ReviewReportView.cpp"
