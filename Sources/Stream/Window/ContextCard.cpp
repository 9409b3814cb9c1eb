#include "ContextCard.h"

#include "Log.h"
#include "WindowPalette.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
class ContextPageRow : public QWidget {
public:
    ContextPageRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick) m_onClick();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = WindowPalette::ink3();
        line.setAlphaF(0.2);
        painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), line);
    }

private:
    std::function<void()> m_onClick;
};
}  // namespace

ContextCard::ContextCard(const PageDocument& doc, std::function<QString()> root, QWidget* parent)
    : WindowBox(WindowPalette::bgSoft(), 10, parent), m_doc(doc), m_root(std::move(root)) {
    setObjectName(QStringLiteral("contextCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(capsHeading(QStringLiteral("CONTEXT"), this));
    header->addStretch(1);
    m_button = new QPushButton(this);
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(pageFont(11.5, QFont::DemiBold));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 4px; }")
                                .arg(WindowPalette::accent().name()));
    connect(m_button, &QPushButton::clicked, this, &ContextCard::editOrSave);
    header->addWidget(m_button);
    m_sourceToggle = new QToolButton(this);
    m_sourceToggle->setText(QStringLiteral("MD"));
    m_sourceToggle->setCursor(Qt::PointingHandCursor);
    QFont mono = pageFont(10);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_sourceToggle->setFont(mono);
    connect(m_sourceToggle, &QToolButton::clicked, this, &ContextCard::toggleSource);
    header->addWidget(m_sourceToggle);
    column->addLayout(header);

    m_editor = new QPlainTextEdit(this);
    m_editor->setFont(pageFont(12.5));
    m_editor->setMinimumHeight(80);
    m_editor->setFrameShape(QFrame::NoFrame);
    // On the card's own fill, in the card's ink.
    m_editor->viewport()->setAutoFillBackground(false);
    column->addWidget(m_editor);

    m_source = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::ink2(), true);
    m_source->setFont(mono);
    m_source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_source);
    m_prose = WindowPalette::label(QString(), 13, QFont::Normal, WindowPalette::ink(), true);
    m_prose->setObjectName(QStringLiteral("contextProse"));
    column->addWidget(m_prose);
    m_links = new QWidget(this);
    auto* linkRow = new QHBoxLayout(m_links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(6);
    column->addWidget(m_links);

    auto* noticeRow = new QHBoxLayout;
    m_notice = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::redText(), true);
    m_notice->setObjectName(QStringLiteral("contextNotice"));
    noticeRow->addWidget(m_notice, 1);
    m_reload = new QPushButton(QStringLiteral("Reload"), this);
    connect(m_reload, &QPushButton::clicked, this, &ContextCard::reloadFromDisk);
    noticeRow->addWidget(m_reload);
    column->addLayout(noticeRow);
    say(QString(), false);
    refresh();
}

QLabel* ContextCard::capsHeading(const QString& text, QWidget* parent) {
    QLabel* label = WindowPalette::label(text, 10.5, QFont::Medium, WindowPalette::ink2());
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    label->setParent(parent);
    return label;
}

QFont ContextCard::pageFont(qreal pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

QWidget* ContextCard::clickRow(std::function<void()> onClick, QWidget* parent) {
    return new ContextPageRow(std::move(onClick), parent);
}

QVBoxLayout* ContextCard::pageColumn(QScrollArea* area) {
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setPalette(WindowPalette::lightPalette(area->palette()));
    area->setBackgroundRole(QPalette::Base);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setPalette(WindowPalette::lightPalette(content->palette()));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 22, 30, 22);
    column->setSpacing(0);
    area->setWidget(content);
    return column;
}

QVBoxLayout* ContextCard::listUnder(QVBoxLayout* column, const QString& heading) {
    QLabel* label = capsHeading(heading);
    label->setContentsMargins(0, 0, 0, 6);
    column->addWidget(label);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    column->addLayout(rows);
    column->addStretch(1);
    return rows;
}

bool ContextCard::directlyInside(const QString& path, const QString& root, const QString& folder) {
    const QString parent = QDir::cleanPath(QFileInfo(path).absolutePath());
    return !QFileInfo(path).fileName().isEmpty() && parent == QDir::cleanPath(QDir(root).absoluteFilePath(folder));
}

void ContextCard::setDocument(const PageDocument& doc) {
    m_doc = doc;
    refresh();
}

QString ContextCard::draft() const { return m_editor->toPlainText(); }
void ContextCard::setDraft(const QString& text) { m_editor->setPlainText(text); }

void ContextCard::toggleSource() {
    m_showSource = !m_showSource;
    refresh();
}

void ContextCard::say(const QString& text, bool offerReload) {
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    m_reload->setVisible(offerReload);
}

void ContextCard::editOrSave() {
    if (!m_editing) {
        // The draft starts from the page as it is on disk now.
        const auto fresh = PageDocument::load(m_doc.url);
        if (fresh) m_doc = *fresh;
        m_editBase = m_doc.userBody();
        m_editor->setPlainText(m_editBase);
        m_editing = true;
        say(QString(), false);
        refresh();
        emit documentChanged(m_doc);
        return;
    }
    if (save()) {
        m_editing = false;
        say(QString(), false);
    }
    refresh();
}

bool ContextCard::save() {
    const QString root = m_root();
    if (!directlyInside(m_doc.url, root, QStringLiteral("People")) &&
        !directlyInside(m_doc.url, root, QStringLiteral("Projects"))) {
        Log::line(QStringLiteral("page save failed: %1 is not a People or Projects page").arg(m_doc.url));
        say(QStringLiteral("This page is not a People or Projects page of the library, so it was not saved."), false);
        return false;
    }
    // Another editor of the vault may have changed the prose since "Edit":
    // its text is not overwritten.
    const auto onDisk = PageDocument::load(m_doc.url);
    if (onDisk && onDisk->userBody() != m_editBase) {
        say(QStringLiteral("The page changed on disk since you began editing. Your text is kept here; "
                           "Reload takes the page as it is now."),
            true);
        return false;
    }
    try {
        const PageDocument saved = (onDisk ? *onDisk : m_doc).savingUserBody(draft());
        m_doc = saved;
        m_editBase = saved.userBody();
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("page save failed: %1").arg(QString::fromUtf8(error.what())));
        say(QStringLiteral("The page could not be saved: %1 Your text is kept here.").arg(QString::fromUtf8(error.what())),
            false);
        return false;
    }
    emit documentChanged(m_doc);
    return true;
}

void ContextCard::reloadFromDisk() {
    if (const auto fresh = PageDocument::load(m_doc.url)) {
        m_doc = *fresh;
        m_editBase = m_doc.userBody();
        if (m_editing) m_editor->setPlainText(m_editBase);
        emit documentChanged(m_doc);
    }
    say(QString(), false);
    refresh();
}

void ContextCard::refresh() {
    m_button->setText(m_editing ? QStringLiteral("Save") : QStringLiteral("Edit"));
    const QColor on = WindowPalette::accent();
    // The small monospace letters need the full ink to read; the border says "off".
    const QColor off = WindowPalette::ink();
    QColor offBorder = WindowPalette::ink2();
    offBorder.setAlphaF(0.4);
    m_sourceToggle->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: 1px solid %2; border-radius: 4px; padding: 1px 5px; }")
            .arg((m_showSource ? on : off).name(), (m_showSource ? on : offBorder).name(QColor::HexArgb)));
    m_editor->setVisible(m_editing);
    m_source->setVisible(!m_editing && m_showSource);
    m_source->setText(m_doc.body);
    const bool prose = !m_editing && !m_showSource;
    m_prose->setVisible(prose);
    m_prose->setText(m_doc.prose());
    // One chip per link, in order.
    auto* row = static_cast<QHBoxLayout*>(m_links->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& link : m_doc.links) {
        QLabel* chip = WindowPalette::label(QStringLiteral("\U0001F4C4 ") + link, 11.5, QFont::DemiBold, WindowPalette::accent());
        chip->setObjectName(QStringLiteral("linkChip"));
        WindowPalette::setFill(chip, WindowPalette::accentSoft(), 6, QStringLiteral("3px 9px"));
        row->addWidget(chip);
    }
    row->addStretch(1);
    m_links->setVisible(prose && !m_doc.links.isEmpty());
}

#include "moc_ContextCard.cpp"
