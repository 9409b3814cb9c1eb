#include "PromptEditor.h"

#include "EditorHeader.h"
#include "Log.h"
#include "SettingsStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

PromptEditor::PromptEditor(ConfigStore store, QWidget* parent) : QWidget(parent), m_store(std::move(store)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_header = new EditorHeader(QStringLiteral("Cleanup prompt"), QStringLiteral("The built-in default is in use"), false);
    column->addWidget(m_header);
    m_text = new QPlainTextEdit;
    m_text->setFixedHeight(240);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11.5 * 0.75);
    m_text->setFont(mono);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setAccessibleName(QStringLiteral("Cleanup prompt"));
    QPalette p = m_text->palette();
    p.setColor(QPalette::Base, WindowPalette::bgSoft());
    p.setColor(QPalette::Text, WindowPalette::ink());
    m_text->setPalette(p);
    m_text->document()->setDocumentMargin(8);
    column->addWidget(m_text);
    m_reset = new QPushButton(QStringLiteral("Reset to default"));
    m_reset->setFont(SettingsStyle::font(11.5));
    m_reset->setAutoDefault(false);
    column->addWidget(m_reset, 0, Qt::AlignLeft);
    connect(m_text, &QPlainTextEdit::textChanged, this, &PromptEditor::showState);
    connect(m_header, &EditorHeader::saveClicked, this, &PromptEditor::save);
    connect(m_header, &EditorHeader::revertClicked, this, &PromptEditor::load);
    connect(m_reset, &QPushButton::clicked, this, &PromptEditor::reset);
    showState();
}

bool PromptEditor::dirty() const { return m_text->toPlainText() != m_saved; }

void PromptEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded) return;
    m_loaded = true;
    load();
}

void PromptEditor::load() {
    m_saved = m_store.loadPrompt();
    m_overridden = m_store.hasPromptOverride();
    m_header->setProblem(QString());
    m_text->setPlainText(m_saved);
    showState();
}

void PromptEditor::save() {
    try {
        m_store.savePrompt(m_text->toPlainText());
    } catch (const std::exception& e) {
        return failed("save", e);
    }
    load();
}

void PromptEditor::reset() {
    try {
        m_store.resetPrompt();
    } catch (const std::exception& e) {
        return failed("reset", e);
    }
    load();
}

void PromptEditor::failed(const char* what, const std::exception& e) {
    // The edits stay, still dirty, so nothing looks saved that is not.
    const QString reason = QString::fromUtf8(e.what());
    Log::line(QStringLiteral("cleanup prompt %1 failed: %2").arg(QLatin1String(what), reason));
    m_header->setProblem(QStringLiteral("Not saved: ") + reason);
}

void PromptEditor::showState() {
    m_header->setDirty(dirty());
    m_header->setSub(m_overridden ? QStringLiteral("Your own prompt is in use") : QStringLiteral("The built-in default is in use"));
    m_reset->setEnabled(m_overridden);
}

#include "moc_PromptEditor.cpp"
