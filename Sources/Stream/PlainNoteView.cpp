#include "PlainNoteView.h"

#include "AtomicFile.h"
#include "AudioPlayerBar.h"
#include "QuilloryPaths.h"
#include "WindowPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Everything after the front matter.
QString plainNoteBody(const QString& text) {
    if (!text.startsWith(QStringLiteral("---"))) return text;
    const qsizetype end = text.indexOf(QStringLiteral("\n---"), 3);
    if (end < 0) return text;
    const qsizetype after = text.indexOf(QLatin1Char('\n'), end + 4);
    return after < 0 ? QString() : text.mid(after + 1);
}
}  // namespace

PlainNoteView::PlainNoteView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 22, 28, 18);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    m_title = new QLabel(this);
    QFont titleFont;
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    m_report = new QPushButton(QStringLiteral("Review report..."), this);
    m_report->setAutoDefault(false);
    m_report->hide();
    connect(m_report, &QPushButton::clicked, this, &PlainNoteView::reviewReportRequested);
    header->addWidget(m_report, 0, Qt::AlignTop);
    column->addLayout(header);
    m_date = new QLabel(this);
    QPalette secondary = m_date->palette();
    secondary.setColor(QPalette::WindowText, WindowPalette::ink2());
    m_date->setPalette(secondary);
    m_date->setTextFormat(Qt::PlainText);
    column->addWidget(m_date);
    m_playerSlot = new QVBoxLayout;
    column->addLayout(m_playerSlot);
    m_body = new QPlainTextEdit(this);
    m_body->setReadOnly(true);
    m_body->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_body, 1);
}

void PlainNoteView::setReviewReportOffered(bool offered) { m_report->setVisible(offered); }

void PlainNoteView::setNote(const StreamNote& note, const QString& root) {
    const bool sameAudio = m_note && m_note->audio == note.audio;
    m_note = note;
    m_root = root;
    m_title->setText(note.displayTitle());
    m_date->setText(QLocale().toString(note.date.toLocalTime(), QLocale::LongFormat));
    if (!sameAudio || !m_player) {
        delete m_player;
        m_player = nullptr;
        const std::optional<QString> audio =
            note.audio.isEmpty() ? std::nullopt : QuilloryPaths::audioURL(note.audio, root);
        if (audio) {
            m_player = new AudioPlayerBar(*audio, false, this);
            m_playerSlot->addWidget(m_player);
        }
    }
    reload();
}

void PlainNoteView::reload() {
    if (!m_note) return;
    const std::optional<QString> text = AtomicFile::readText(m_note->url);
    m_body->setPlainText(text ? plainNoteBody(*text) : QString());
}
